import { createApp } from 'vue';
import BootView from './boot/BootView.vue';
import './boot/boot.css';

createApp(BootView).mount('#app');
