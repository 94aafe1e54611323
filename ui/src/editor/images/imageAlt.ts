// The alt text of a note image holds its scale with two decimals and its alignment: "1.00,center".
export type ImageAlign = 'left' | 'center' | 'right';

export function readImageAlt(alt: string): { scale: number; align: ImageAlign } {
  const [scaleText = '', alignText = ''] = alt.split(',');
  const scale = Number(scaleText.trim());
  const align = alignText.trim();
  return {
    scale: scaleText.trim() !== '' && Number.isFinite(scale) && scale > 0 ? scale : 1,
    align: align === 'left' || align === 'right' || align === 'center' ? align : 'center',
  };
}

export function writeImageAlt(scale: number, align: ImageAlign): string {
  return `${scale.toFixed(2)},${align}`;
}
