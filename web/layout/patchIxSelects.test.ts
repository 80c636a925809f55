// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { i18n } from '../i18n';
import { patchIxSelects } from './patchIxSelects';

type FakeSelect = HTMLElement & { i18nSelectListHeader?: string };

/** A stand-in for the design system's select: a host with its text input in a shadow root. */
function addSelect(editable: boolean): { select: FakeSelect; input: HTMLInputElement } {
  const select = document.createElement('ix-select') as FakeSelect;
  if (editable) select.setAttribute('editable', '');
  const input = document.createElement('input');
  select.attachShadow({ mode: 'open' }).appendChild(input);
  document.body.appendChild(select);
  return { select, input };
}

function press(target: HTMLElement, key: string, modifiers: Partial<KeyboardEventInit> = {}) {
  let reachedTarget = false;
  const onTarget = () => {
    reachedTarget = true;
  };
  target.addEventListener('keydown', onTarget);
  const event = new KeyboardEvent('keydown', { key, bubbles: true, composed: true, cancelable: true, ...modifiers });
  target.dispatchEvent(event);
  target.removeEventListener('keydown', onTarget);
  return { blocked: event.defaultPrevented && !reachedTarget, reachedTarget };
}

beforeAll(async () => {
  await i18n.changeLanguage('en');
  patchIxSelects(document);
});
afterAll(async () => {
  await i18n.changeLanguage('zh-CN');
});

describe('typing into a select box', () => {
  it.each([
    ['a', {}, true],
    ['Z', { shiftKey: true }, true],
    ['7', {}, true],
    ['中', {}, true],
    ['Backspace', {}, true],
    ['Delete', {}, true],
    ['Backspace', { ctrlKey: true }, true],
    [' ', {}, false],
    ['Tab', {}, false],
    ['ArrowDown', {}, false],
    ['ArrowUp', {}, false],
    ['Enter', {}, false],
    ['Escape', {}, false],
    ['c', { ctrlKey: true }, false],
    ['v', { metaKey: true }, false],
    ['x', { altKey: true }, false],
  ])('%j %o in a pick list: blocked %s', (key, modifiers, blocked) => {
    const { input } = addSelect(false);
    expect(press(input, key, modifiers).blocked).toBe(blocked);
  });

  it('leaves an editable select box alone', () => {
    const { input } = addSelect(true);
    expect(press(input, 'a').reachedTarget).toBe(true);
    expect(press(input, 'Backspace').reachedTarget).toBe(true);
  });

  it('leaves ordinary inputs alone', () => {
    const input = document.createElement('input');
    document.body.appendChild(input);
    expect(press(input, 'a').reachedTarget).toBe(true);
  });
});

describe('adjusting select boxes', () => {
  it('makes a pick list read-only on first touch and keeps editable ones writable', () => {
    const pick = addSelect(false);
    const editable = addSelect(true);
    pick.input.dispatchEvent(new Event('pointerdown', { bubbles: true, composed: true }));
    editable.input.dispatchEvent(new Event('pointerdown', { bubbles: true, composed: true }));
    expect(pick.input.readOnly).toBe(true);
    expect(pick.input.style.cursor).toBe('pointer');
    expect(editable.input.readOnly).toBe(false);
  });

  it('gives every select box the list header of the interface language', async () => {
    const { select } = addSelect(true);
    await new Promise((resolve) => setTimeout(resolve, 0)); // the tree observer runs after the insertion
    expect(select.i18nSelectListHeader).toBe(i18n.t('common.selectOption'));
    const english = select.i18nSelectListHeader;
    await i18n.changeLanguage('zh-CN');
    expect(select.i18nSelectListHeader).toBe(i18n.t('common.selectOption'));
    expect(select.i18nSelectListHeader).not.toBe(english);
    await i18n.changeLanguage('en');
  });
});

/** A stand-in with the parts a click can land on: the box with its input, the help text, the open list. */
function addField(attributes: Record<string, string> = {}) {
  const select = document.createElement('ix-select') as FakeSelect;
  for (const [name, value] of Object.entries(attributes)) select.setAttribute(name, value);
  const root = select.attachShadow({ mode: 'open' });
  const box = document.createElement('div');
  box.className = 'select';
  const input = document.createElement('input');
  box.appendChild(input);
  const help = document.createElement('span');
  help.textContent = 'Runs on this worker only. Its subscription and usage are shown below.';
  const list = document.createElement('ix-dropdown');
  list.appendChild(document.createElement('slot'));
  const header = document.createElement('div');
  list.appendChild(header);
  root.append(box, help, list);
  const item = document.createElement('ix-select-item');
  select.appendChild(item);
  document.body.appendChild(select);
  let boxClicks = 0;
  box.addEventListener('click', () => (boxClicks += 1));
  return { select, box, input, help, header, item, boxClicks: () => boxClicks };
}

describe('clicking a select field', () => {
  type Field = ReturnType<typeof addField>;
  it.each<[string, Record<string, string>, (f: Field) => HTMLElement, number]>([
    ['the help text of a pick list opens it', {}, (f) => f.help, 1],
    ['the host itself (its padding) opens it', {}, (f) => f.select, 1],
    ['the box is left to the design system', {}, (f) => f.input, 1],
    ['an item of the open list is left alone', {}, (f) => f.item, 0],
    ['the list header is left alone', {}, (f) => f.header, 0],
    ['an editable select is left alone', { editable: '' }, (f) => f.help, 0],
    ['a disabled select is left alone', { disabled: '' }, (f) => f.help, 0],
    ['a read-only select is left alone', { readonly: '' }, (f) => f.help, 0],
  ])('%s', (_name, attributes, target, boxClicks) => {
    const field = addField(attributes);
    let windowClicks = 0;
    const onWindow = () => (windowClicks += 1);
    window.addEventListener('click', onWindow);
    target(field).dispatchEvent(new MouseEvent('click', { bubbles: true, composed: true, cancelable: true }));
    window.removeEventListener('click', onWindow);
    expect(field.boxClicks()).toBe(boxClicks);
    // One click reaches the window: a forwarded one as the box's own, never with the original beside it
    // (the design system closes its open lists on a window click outside them).
    expect(windowClicks).toBe(1);
  });
});
