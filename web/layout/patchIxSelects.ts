// Makes every design-system select box that is not marked `editable` behave as a
// pure pick list (its text input cannot be typed into, and a click anywhere on the
// field opens it), and gives every select box a translated list header.
import { i18n } from '../i18n';

type SelectElement = HTMLElement & { i18nSelectListHeader?: string; disabled?: boolean; readonly?: boolean };

const SELECT_TAG = 'IX-SELECT';

function isSelect(node: Element | null | undefined): node is SelectElement {
  return !!node && node.tagName === SELECT_TAG;
}

/** The select that contains `node`, directly or through the hosts of the shadow roots on the way up. */
export function enclosingSelect(node: EventTarget | null): SelectElement | null {
  let current: Node | null = node instanceof Node ? node : null;
  while (current) {
    if (current instanceof Element) {
      const select = current.closest('ix-select');
      if (isSelect(select)) return select;
    }
    const root = current.getRootNode();
    current = root instanceof ShadowRoot ? root.host : null;
  }
  return null;
}

function isEditable(select: Element): boolean {
  return select.hasAttribute('editable');
}

export function adjustSelect(select: SelectElement): void {
  const header = i18n.t('common.selectOption');
  if (select.i18nSelectListHeader !== header) select.i18nSelectListHeader = header;
  if (isEditable(select)) return;
  const input = select.shadowRoot?.querySelector('input');
  if (input) {
    if (!input.readOnly) input.readOnly = true;
    if (input.style.cursor !== 'pointer') input.style.cursor = 'pointer';
  }
}

function adjustAll(doc: Document): void {
  doc.querySelectorAll<SelectElement>('ix-select').forEach(adjustSelect);
}

/**
 * The box of a pick list that a click on its field should open: the click landed
 * inside the select but outside its box (on the label or the help text under it,
 * which wraps to several lines in a narrow column) and outside its open list.
 * Null where the design system handles the click itself or nothing should open.
 */
export function boxToOpen(path: readonly EventTarget[]): HTMLElement | null {
  const select = enclosingSelect(path[0] ?? null);
  if (!select || isEditable(select) || select.disabled || select.readonly) return null;
  if (select.hasAttribute('disabled') || select.hasAttribute('readonly')) return null;
  const box = select.shadowRoot?.querySelector<HTMLElement>('.select');
  if (!box) return null;
  for (const node of path) {
    if (node === select) break;
    if (node === box || (node instanceof Element && node.tagName === 'IX-DROPDOWN')) return null;
  }
  return box;
}

/** True for the keys that would type into or erase the text of a pick list. */
export function isEditingKey(event: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): boolean {
  if (event.key === 'Backspace' || event.key === 'Delete') return true;
  if (event.ctrlKey || event.metaKey || event.altKey) return false;
  return [...event.key].length === 1 && event.key !== ' ';
}

let installed = false;

/** Installs the adjustment once for the life of the page. */
export function patchIxSelects(doc: Document = document): void {
  if (installed) return;
  installed = true;

  const run = () => adjustAll(doc);
  if (doc.readyState === 'loading') doc.addEventListener('DOMContentLoaded', run, { once: true });
  else run();

  i18n.on('languageChanged', run);
  new MutationObserver(run).observe(doc, { childList: true, subtree: true });

  const adjustTarget = (event: Event) => {
    const select = enclosingSelect(event.composedPath()[0] ?? event.target);
    if (select && !isEditable(select)) adjustSelect(select);
  };
  doc.addEventListener('pointerdown', adjustTarget, true);
  doc.addEventListener('focusin', adjustTarget, true);

  // Bubble phase, so the click has reached everything inside the page; stopping it
  // here keeps the design system's click-outside handler on the window from
  // closing the list that the forwarded click has just opened.
  doc.addEventListener('click', (event: MouseEvent) => {
    const box = boxToOpen(event.composedPath());
    if (!box) return;
    event.stopPropagation();
    box.click();
  });

  doc.addEventListener(
    'keydown',
    (event: KeyboardEvent) => {
      const origin = event.composedPath()[0] ?? event.target;
      if (!(origin instanceof HTMLInputElement)) return;
      const select = enclosingSelect(origin);
      if (!select || isEditable(select) || !isEditingKey(event)) return;
      event.preventDefault();
      event.stopPropagation();
    },
    true,
  );
}
