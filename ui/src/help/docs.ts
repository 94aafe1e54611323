// The help documents of the page's languages, read into topics and kept per language. Their reader and the English
// document are a script of their own, read once the page has started so that reading them never holds up the start;
// until then every tooltip shows its own text. Russian is loaded with its language. "eo" and any other language show
// English.
import { computed, shallowRef, watch } from 'vue';
import { booted } from '../frame/boot';
import { i18n } from '../frame/i18n';
import { loadModule } from '../frame/lazy';
import type { HelpTopic } from './topics';

type Reader = typeof import('./topics');

const loaders: Record<string, () => Promise<string>> = {
  ru: () => import('./ru.md?raw').then((m) => m.default),
};

// Set once the reader has loaded: the tooltips read the topics through it.
let reader: Reader | null = null;
let help: Promise<{ read: Reader; english: HelpTopic[] }> | null = null;
const parsed = new Map<string, HelpTopic[]>();

function loadHelp(): Promise<{ read: Reader; english: HelpTopic[] }> {
  if (!help) {
    help = Promise.all([loadModule(() => import('./topics')), loadModule(() => import('./en.md?raw'))]).then(
      ([read, source]) => {
        reader = read;
        return { read, english: read.parseHelp(source.default) };
      },
    );
    // A load that failed is tried again on the next use.
    help.catch(() => (help = null));
  }
  return help;
}

export async function topicsFor(language: string): Promise<HelpTopic[]> {
  const known = parsed.get(language);
  if (known) return known;
  const { read, english } = await loadHelp();
  const load: (() => Promise<string>) | undefined = loaders[language];
  const own = load ? read.parseHelp(await load()) : null;
  const topics = own ? read.localizedTopics(english, own) : english;
  parsed.set(language, topics);
  return topics;
}

const locale = computed(() => (i18n.global.locale as unknown as { value: string }).value);
export const currentTopics = shallowRef<HelpTopic[]>([]);

function whenBooted(run: () => void): void {
  if (booted.value) return run();
  const stop = watch(booted, (done) => {
    if (!done) return;
    stop();
    run();
  });
}

let following = false;
function follow(): void {
  if (following) return;
  following = true;
  whenBooted(() =>
    watch(
      locale,
      async (language) => {
        const topics = await topicsFor(language).catch(() => loadHelp().then((h) => h.english, () => null));
        if (topics && locale.value === language) currentTopics.value = topics;
      },
      { immediate: true },
    ),
  );
}

// The short help of a topic in the current language, for tooltips; null when the topic has none or the help is not
// read yet.
export function shortHelpText(id: string): string | null {
  follow();
  const topics = currentTopics.value;
  return reader ? reader.shortHelp(topics, id) : null;
}

export function useHelpTopics() {
  follow();
  return currentTopics;
}
