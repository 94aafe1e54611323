// The appearance variables: the CSS custom properties of the page's style sheet that the appearance editor offers,
// each with its default (the dark palette), the kind that picks its editor and its import check, its group and
// subgroup, and its label.

export type VarKind = 'color' | 'text' | 'glyph' | 'number' | 'font-family' | 'font-size' | 'font-weight';

export interface AppearanceVar {
  name: string;
  defaultValue: string;
  kind: VarKind;
  group: string;
  subgroup: string;
  label: string;
}

const TABLE: Array<[string, string, VarKind, string, string, string]> = [
  ["--color-bg-elevated", "#313244", "color", "Backgrounds", "", "Hover states & recessed fields (dropdowns, inputs)"],
  ["--color-bg-popup", "#1e1e2e", "color", "Backgrounds", "", "Popups, dropdowns & modal background"],
  ["--color-button-bg", "#313244", "color", "Buttons & toggles", "", "Filled button background (idle)"],
  ["--color-button-bg-hover", "#45475a", "color", "Buttons & toggles", "", "Button background on hover"],
  ["--color-button-bg-pressed", "color-mix(in srgb, var(--color-accent) 30%, var(--color-bg-elevated))", "color", "Buttons & toggles", "", "Button background while pressed"],
  ["--color-on-accent", "#1e1e2e", "color", "Buttons & toggles", "", "Text/icon color on top of accent-colored surfaces"],
  ["--color-border", "#45475a", "color", "Borders & separators", "", "Borders and dividers"],
  ["--border-width", "1px", "text", "Borders & separators", "", "Panel/popup/modal border thickness"],
  ["--color-accent", "#89b4fa", "color", "Accent", "interactive", "Buttons, links, focus rings"],
  ["--color-text-primary", "#cdd6f4", "color", "Text", "", "Primary text"],
  ["--color-text-muted", "#a6adc8", "color", "Text", "", "Secondary & hint text"],
  ["--color-text-disabled", "#6c7086", "color", "Text", "", "Disabled element text"],
  ["--color-error", "#f38ba8", "color", "Status", "", "Error & danger text"],
  ["--color-success", "#a6e3a1", "color", "Status", "", "Success & confirmation text"],
  ["--color-plan-over", "#fab387", "color", "Status", "", "A plan chip over its plan (warm: direction, not good or bad)"],
  ["--color-plan-under", "#cba6f7", "color", "Status", "", "A plan chip under its plan (cool: direction, not good or bad)"],
  ["--color-bg-toolbar", "#181825", "color", "Main Toolbar", "", "Top toolbar background"],
  ["--splitbar-width", "4px", "text", "Split bar", "", "Split-bar drag handle width"],
  ["--color-splitbar", "#45475a", "color", "Split bar", "", "Split-bar idle color"],
  ["--splitbar-glyph", "''", "glyph", "Split bar", "", "Optional glyph centered on the split bar, e.g. '⋮'"],
  ["--color-chevron", "#a6adc8", "color", "Notes Tree", "", "Tree expand/collapse chevron color"],
  ["--chevron-expanded", "'▾'", "glyph", "Notes Tree", "", "Glyph shown when a note branch is expanded"],
  ["--chevron-collapsed", "'▸'", "glyph", "Notes Tree", "", "Glyph shown when a note branch is collapsed"],
  ["--chevron-size", "0.75rem", "text", "Notes Tree", "", "Size of the expand/collapse chevron"],
  ["--color-bg-tree", "#1e1e2e", "color", "Notes Tree", "", "Notes tree panel background"],
  ["--tree-leaf-indent", "16px", "text", "Notes Tree", "", "Indent per tree depth level"],
  ["--color-tree-leaf-hover", "#313244", "color", "Notes Tree", "", "Tree row background on hover"],
  ["--color-tree-leaf-selected", "#45475a", "color", "Notes Tree", "", "Tree row background when selected"],
  ["--color-tree-leaf-selected-accent", "#89b4fa", "color", "Notes Tree", "", "Tree row left-edge accent bar when selected — a second, stronger signal that survives a note's own leaf-color wash, which paints over the plain background tint above"],
  ["--tree-leaf-padding-x", "8px", "text", "Notes Tree", "", "Tree row horizontal padding"],
  ["--tree-leaf-padding-y", "6px", "text", "Notes Tree", "", "Tree row vertical padding"],
  ["--tree-leaf-gap", "4px", "text", "Notes Tree", "", "Spacing around the tree row's chevron, drag handle, and title"],
  ["--tree-leaf-min-height", "0", "number", "Notes Tree", "", "Minimum tree row height (0 = size to padding)"],
  ["--tree-drag-handle-glyph", "'⠿'", "glyph", "Notes Tree", "", "Glyph shown for the tree row drag handle"],
  ["--tree-leaf-outline-width", "0", "number", "Notes Tree", "", "Tree row outline thickness (0 = none)"],
  ["--color-tree-leaf-outline", "transparent", "color", "Notes Tree", "", "Tree row outline color"],
  ["--tree-leaf-outline-radius", "6px", "text", "Notes Tree", "", "Tree row corner radius (hover/selection background & outline)"],
  ["--color-bg-notes-panel", "#1e1e2e", "color", "Notes Panel", "Body text", "Notes panel chrome background (toolbar, header, appearance panel)"],
  ["--color-bg-rich", "#19191f", "color", "Notes Panel", "Body text", "Rich view background"],
  ["--color-bg-raw", "#19191f", "color", "Notes Panel", "Body text", "Raw (source) view background"],
  ["--color-notes-text", "#cdd6f4", "color", "Notes Panel", "Body text", "Default text color for the note editor"],
  ["--font-editor-body", "inherit", "font-family", "Notes Panel", "Body text", "Editor font family"],
  ["--font-size-editor", "1rem", "font-size", "Notes Panel", "Body text", "Editor font size"],
  ["--font-weight-bold", "700", "font-weight", "Notes Panel", "Body text", "Bold text weight"],
  ["--color-bg-gutter", "#131317", "color", "Notes Panel", "Collapsible sections", "Fold-arrow gutter/margin background"],
  ["--color-fold-arrow", "#a6adc8", "color", "Notes Panel", "Collapsible sections", "Fold-arrow color"],
  ["--font-size-fold-arrow", "16px", "font-size", "Notes Panel", "Collapsible sections", "Fold-arrow icon size"],
  ["--font-size-heading-1", "1.6rem", "font-size", "Notes Panel", "Heading 1", "Heading 1 font size"],
  ["--color-heading-1", "#cdd6f4", "color", "Notes Panel", "Heading 1", "Heading 1 color"],
  ["--font-weight-heading-1", "700", "font-weight", "Notes Panel", "Heading 1", "Heading 1 weight"],
  ["--font-size-heading-2", "1.35rem", "font-size", "Notes Panel", "Heading 2", "Heading 2 font size"],
  ["--color-heading-2", "#cdd6f4", "color", "Notes Panel", "Heading 2", "Heading 2 color"],
  ["--font-weight-heading-2", "700", "font-weight", "Notes Panel", "Heading 2", "Heading 2 weight"],
  ["--font-size-heading-3", "1.15rem", "font-size", "Notes Panel", "Heading 3", "Heading 3 font size"],
  ["--color-heading-3", "#cdd6f4", "color", "Notes Panel", "Heading 3", "Heading 3 color"],
  ["--font-weight-heading-3", "600", "font-weight", "Notes Panel", "Heading 3", "Heading 3 weight"],
  ["--color-heading", "#cdd6f4", "color", "Notes Panel", "Headings 4-6", "Heading 4-6 color"],
  ["--font-family-code", "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, 'Liberation Mono', monospace", "font-family", "Notes Panel", "Inline code", "Inline code font family"],
  ["--color-code-bg", "#181825", "color", "Notes Panel", "Inline code", "Inline code background"],
  ["--color-code-text", "#fab387", "color", "Notes Panel", "Inline code", "Inline code text color"],
  ["--toolbar-icon-size", "16px", "text", "Notes Panel", "Toolbar & header", "Editor toolbar icon size"],
  ["--font-size-header-title", "1.15rem", "font-size", "Notes Panel", "Toolbar & header", "Note title font size"],
  ["--font-size-header-meta", "0.75rem", "font-size", "Notes Panel", "Toolbar & header", "Note timestamps font size"],
];

export const APPEARANCE_VARS: readonly AppearanceVar[] = TABLE.map(([name, defaultValue, kind, group, subgroup, label]) => ({
  name,
  defaultValue,
  kind,
  group,
  subgroup,
  label,
}));

export const VARS_BY_NAME: ReadonlyMap<string, AppearanceVar> = new Map(APPEARANCE_VARS.map((v) => [v.name, v]));

/** "☀️ Catppuccin Latte": the whole override set it applies. The dark preset is the empty set. */
export const LIGHT_PRESET: Readonly<Record<string, string>> = {
  '--color-bg-elevated': '#ccd0da',
  '--color-bg-popup': '#eff1f5',
  '--color-button-bg': '#ccd0da',
  '--color-button-bg-hover': '#bcc0cc',
  '--color-on-accent': '#eff1f5',
  '--color-border': '#bcc0cc',
  '--color-accent': '#1e66f5',
  '--color-text-primary': '#4c4f69',
  '--color-text-muted': '#5c5f77',
  '--color-text-disabled': '#9ca0b0',
  '--color-error': '#d20f39',
  '--color-success': '#40a02b',
  '--color-plan-over': '#fe640b',
  '--color-plan-under': '#8839ef',
  '--color-bg-toolbar': '#e6e9ef',
  '--color-splitbar': '#bcc0cc',
  '--color-chevron': '#5c5f77',
  '--color-bg-tree': '#eff1f5',
  '--color-tree-leaf-hover': '#ccd0da',
  '--color-tree-leaf-selected': '#bcc0cc',
  '--color-bg-notes-panel': '#eff1f5',
  '--color-bg-rich': '#eff1f5',
  '--color-bg-raw': '#eff1f5',
  '--color-bg-gutter': '#e6e9ef',
  '--color-fold-arrow': '#6c6f85',
  '--color-notes-text': '#4c4f69',
  '--color-heading': '#4c4f69',
  '--color-heading-1': '#4c4f69',
  '--color-heading-2': '#4c4f69',
  '--color-heading-3': '#4c4f69',
  '--color-code-bg': '#e6e9ef',
  '--color-code-text': '#fe640b',
};

export const FONT_FAMILY_PRESETS: ReadonlyArray<{ label: string; value: string }> = [
  { label: 'System UI (inherit)', value: 'inherit' },
  { label: 'Sans-serif', value: "-apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif" },
  { label: 'Serif', value: "Georgia, 'Times New Roman', Times, serif" },
  { label: 'Monospace', value: "ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, 'Liberation Mono', monospace" },
  { label: 'Monospace (Courier)', value: "'Courier New', Courier, monospace" },
  { label: 'Verdana', value: 'Verdana, Geneva, sans-serif' },
];

/** The preset a font-family value is, quotes compared alike; null for "Custom…". */
export function fontFamilyPreset(value: string): string | null {
  const norm = (v: string) => v.replace(/'/g, '"');
  return FONT_FAMILY_PRESETS.find((p) => norm(p.value) === norm(value))?.value ?? null;
}

export const FONT_WEIGHTS = [100, 200, 300, 400, 500, 600, 700, 800, 900] as const;
