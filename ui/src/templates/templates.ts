// The template catalogue: read with `get_templates` after every change; a command's failure (a taken name) goes to
// the error report.
import { computed, ref } from 'vue';
import { invoke } from '../frame/ipc';
import { t } from '../frame/i18n';
import { reportError } from '../frame/report';
import { templates } from '../frame/vault';

export interface Template {
  id: string;
  name: string;
  fields: string[];
}

export const templateList = computed(() => templates.value as Template[]);
export const templateManagerOpen = ref(false);

export async function reloadTemplates(): Promise<void> {
  templates.value = await invoke<Template[]>('get_templates');
}

async function change(run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (e) {
    reportError(t('entries.templates.failed'), e);
  }
  try {
    await reloadTemplates();
  } catch (e) {
    reportError(t('entries.templates.loadFailed'), e);
  }
}

export function createTemplate(name: string, fields: string[]): Promise<void> {
  return change(() => invoke('create_template', { name, fields }));
}
export function updateTemplate(id: string, name: string, fields: string[]): Promise<void> {
  return change(() => invoke('update_template', { id, name, fields }));
}
export function deleteTemplate(id: string): Promise<void> {
  return change(() => invoke('delete_template', { id }));
}
