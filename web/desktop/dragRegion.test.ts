// @vitest-environment jsdom
// The shell's page script decides, for every press, whether it moves the window. It is
// loaded here as the shell injects it, and pressed on a table of elements.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import bridgeNames from '../../config/bridge.json';

const ATTR = bridgeNames.dragRegionAttribute;
const sent: string[] = [];

beforeAll(() => {
  const source = readFileSync(resolve(__dirname, '../../src/host/bridge.js'), 'utf8')
    .replaceAll('@bridgeGlobal@', bridgeNames.bridgeGlobal)
    .replaceAll('@ipcOrigin@', bridgeNames.ipcOrigin)
    .replaceAll('@dragRegionAttribute@', ATTR);
  window.fetch = vi.fn(async (url: RequestInfo | URL) => {
    sent.push(decodeURIComponent(String(url).split('/').pop() ?? ''));
    return { ok: true, text: async () => 'null' } as Response;
  });
  new Function(source)();

  document.body.innerHTML = `
    <header id="header" ${ATTR}="deep">
      <div id="title"><span id="title-text">Corvane</span></div>
      <button id="lang" ${ATTR}="false"><span id="lang-icon"></span></button>
      <div id="avatar" ${ATTR}="false"><span id="avatar-inner"></span></div>
      <a id="link" href="#x"><span id="link-text">x</span></a>
      <div id="role-button" role="button"></div>
      <div id="editable" contenteditable="true"></div>
      <div id="not-editable" contenteditable="false"></div>
      <div id="focusable" tabindex="0"></div>
      <div id="unfocusable" tabindex="-1"></div>
      <label id="label">l</label>
      <div id="host"></div>
    </header>
    <div id="strip" ${ATTR}="true"><span id="strip-child"></span></div>
    <div id="empty" ${ATTR}=""></div>
    <div id="plain"><span id="plain-child"></span></div>
    <div id="deep-off" ${ATTR}="deep"><div ${ATTR}="false"><span id="under-false"></span></div></div>`;
  const shadow = document.getElementById('host')!.attachShadow({ mode: 'open' });
  shadow.innerHTML = '<span id="shadow-span"></span><button id="shadow-button"><i id="shadow-icon"></i></button>';
});

function press(target: Element, init: MouseEventInit = {}) {
  sent.length = 0;
  const event = new MouseEvent('mousedown', { button: 0, detail: 1, bubbles: true, cancelable: true, composed: true, ...init });
  target.dispatchEvent(event);
  return { prevented: event.defaultPrevented, command: sent[0] ?? null };
}

const byId = (id: string): Element =>
  document.getElementById(id) ?? document.getElementById('host')!.shadowRoot!.getElementById(id)!;

describe('drag regions', () => {
  it.each([
    ['header background (deep)', 'header', true],
    ['text deep inside the header', 'title-text', true],
    ['language button (false)', 'lang', false],
    ['icon inside the language button', 'lang-icon', false],
    ['inside an element marked false', 'avatar-inner', false],
    ['a link without the attribute', 'link-text', false],
    ['role button', 'role-button', false],
    ['editable element', 'editable', false],
    ['contenteditable=false is not editable', 'not-editable', true],
    ['focusable by tab index', 'focusable', false],
    ['tab index -1', 'unfocusable', true],
    ['label', 'label', false],
    ['strip itself (true)', 'strip', true],
    ['child of the strip (true only for itself)', 'strip-child', false],
    ['empty value', 'empty', true],
    ['outside every region', 'plain-child', false],
    ['false under deep', 'under-false', false],
    ['inside a shadow tree under deep', 'shadow-span', true],
    ['button inside a shadow tree', 'shadow-icon', false],
  ])('%s', (_name, id, drags) => {
    const { prevented, command } = press(byId(id));
    expect(prevented).toBe(drags);
    expect(command).toBe(drags ? 'window.start_dragging' : null);
  });

  it.each<[string, MouseEventInit, string | null]>([
    ['double press toggles maximize', { detail: 2 }, 'window.internal_toggle_maximize'],
    ['triple press does nothing', { detail: 3 }, null],
    ['secondary button does nothing', { button: 2 }, null],
  ])('%s', (_name, init, expected) => {
    expect(press(byId('header'), init).command).toBe(expected);
  });
});
