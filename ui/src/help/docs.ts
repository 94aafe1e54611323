// The help documents of the page's languages, read into topics on first use and kept per language. English is part
// of the main bundle; Russian is loaded with its language. "eo" and any other language show English.
import { computed, shallowRef, watch } from 'vue';
import { i18n } from '../frame/i18n';
import english from './en.md?raw';
import { localizedTopics, parseHelp, shortHelp, type HelpTopic } from './topics';

const loaders: Record<string, () => Promise<string>> = {
  ru: () => import('./ru.md?raw').then((m) => m.default),
};

const parsed = new Map<string, HelpTopic[]>();
let englishTopics: HelpTopic[] | null = null;

function englishHelp(): HelpTopic[] {
  englishTopics ??= parseHelp(english);
  return englishTopics;
}

export async function topicsFor(language: string): Promise<HelpTopic[]> {
  const known = parsed.get(language);
  if (known) return known;
  const load = loaders[language];
  const own = load ? parseHelp(await load()) : null;
  const topics = own ? localizedTopics(englishHelp(), own) : englishHelp();
  parsed.set(language, topics);
  return topics;
}

const locale = computed(() => (i18n.global.locale as unknown as { value: string }).value);
export const currentTopics = shallowRef<HelpTopic[]>([]);

let following = false;
function follow(): void {
  if (following) return;
  following = true;
  currentTopics.value = englishHelp();
  watch(
    locale,
    async (language) => {
      const topics = await topicsFor(language).catch(() => englishHelp());
      if (locale.value === language) currentTopics.value = topics;
    },
    { immediate: true },
  );
}

// The short help of a topic in the current language, for tooltips; null when the topic has none.
export function shortHelpText(id: string): string | null {
  follow();
  return shortHelp(currentTopics.value, id);
}

export function useHelpTopics() {
  follow();
  return currentTopics;
}
