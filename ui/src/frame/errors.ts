// Global error catching: whatever escapes a view, a promise or an event handler ends as an error report.
import type { App } from 'vue';
import { t } from './i18n';
import { reportError } from './report';

export function catchGlobalErrors(app: App): void {
  app.config.errorHandler = (error, _instance, info) => reportError(info || t('app.applicationError'), error);
}

export function catchWindowErrors(): void {
  window.addEventListener('unhandledrejection', (e) => {
    e.preventDefault();
    reportError(t('app.unexpectedError'), e.reason);
  });
  window.addEventListener('error', (e) => {
    if (e.error === undefined || e.error === null) return;
    e.preventDefault();
    reportError(t('app.unexpectedError'), e.error);
  });
}
