// What the forms remember between openings: the when form's last precision.
import { ref } from 'vue';
import type { WhenPrecision } from '../../../values/forms';

export const lastWhenPrecision = ref<WhenPrecision>('time');
