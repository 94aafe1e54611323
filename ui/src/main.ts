import { createApp } from 'vue';
import App from './App.vue';
import { catchGlobalErrors, catchWindowErrors } from './frame/errors';
import { i18n } from './frame/i18n';
import './frame/frame.css';

catchWindowErrors();
const app = createApp(App);
catchGlobalErrors(app);
app.use(i18n);
app.mount('#app');

// Under automation the end-to-end tests reach a few frame parts through a probe of their own. WebKit refuses a
// module import made while the driver's first navigation settles, so the probe is asked for until it loads.
if (navigator.webdriver) {
  const load = (attempt: number): void => {
    import('./frame/probe').then(
      (m) => m.installProbe(),
      () => attempt < 50 && setTimeout(() => load(attempt + 1), 100),
    );
  };
  load(0);
}
