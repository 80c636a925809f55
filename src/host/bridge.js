// The page side of the shell, injected before any script of an application page runs
// (and into no other page). Its global is how the web client knows it runs inside the
// shell. The names between @ signs are filled in from config/bridge.json by the build.
(() => {
  'use strict';
  const GLOBAL = '@bridgeGlobal@';
  const IPC = '@ipcOrigin@';
  const DRAG = '@dragRegionAttribute@';
  if (Object.prototype.hasOwnProperty.call(window, GLOBAL)) return;

  // Kept before any page script can replace them.
  const fetchFn = window.fetch.bind(window);
  const HeadersCtor = window.Headers;
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  // --- commands ---------------------------------------------------------------------
  // invoke(name, args, { headers }) answers the command's JSON value, or rejects with the
  // failure's message (a string). Bytes (Uint8Array, ArrayBuffer or another view) travel
  // as the raw request body together with `headers`; anything else as JSON.
  async function invoke(command, args, options) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const headers = new HeadersCtor((options && options.headers) || {});
    headers.set('content-type', raw ? 'application/octet-stream' : 'application/json');
    let response;
    try {
      response = await fetchFn(IPC + '/' + encodeURIComponent(command), {
        method: 'POST',
        headers,
        body: raw ? args : stringify(args === undefined ? {} : args),
        cache: 'no-store',
      });
    } catch (error) {
      throw String((error && error.message) || error);
    }
    const text = await response.text();
    if (!response.ok) throw text;
    return text === '' ? null : parse(text);
  }

  // --- channels: ordered messages from a running command -----------------------------
  const channels = new Map();
  // Ids start at a random point, so that messages of a command started by an earlier
  // page can never reach a channel of the page that replaced it.
  let nextChannel = Math.floor(Math.random() * 2 ** 48) + 1;
  class Channel {
    constructor(onmessage) {
      const id = nextChannel++;
      let handler = typeof onmessage === 'function' ? onmessage : null;
      Object.defineProperties(this, {
        id: { value: id, enumerable: true },
        onmessage: { get: () => handler, set: (f) => { handler = typeof f === 'function' ? f : null; } },
      });
      channels.set(id, (message) => { if (handler) handler(message); });
    }
    // Sent inside the arguments, a channel is this object; the shell finds it by its id.
    toJSON() { return { __corvaneChannel: this.id }; }
    close() { channels.delete(this.id); }
  }
  function deliver(id, message) {
    const to = channels.get(id);
    if (to) to(message);
  }

  // --- events from the shell (window resizes) and from the page itself ----------------
  const listeners = new Map();
  let nextListener = 1;
  function unlisten(event, id) {
    const set = listeners.get(event);
    if (set) set.delete(id);
  }
  // Answers a promise of the function that removes the listener.
  function listen(event, handler) {
    const id = nextListener++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => unlisten(event, id));
  }
  function dispatchEvent(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  }
  function emit(event, payload) {
    return invoke('event.emit', { event, payload });
  }

  // --- drag regions ------------------------------------------------------------------
  // A primary press (click count 1 or 2) walks from the pressed element up, through
  // shadow roots, and the first element that settles it decides: an interactive element
  // without the attribute (no drag), `false` (no drag), `deep` (drag), empty or `true`
  // (drag only when it is the pressed element itself).
  const INTERACTIVE_TAGS = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const INTERACTIVE_ROLES = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  function interactive(element) {
    if (INTERACTIVE_TAGS.has(element.tagName)) return true;
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    if (typeof element.tabIndex === 'number' && element.tabIndex !== -1) return true;
    const role = element.getAttribute('role');
    return role !== null && role.split(/\s+/).some((r) => INTERACTIVE_ROLES.has(r));
  }
  function isDragRegion(event) {
    const path = event.composedPath();
    const pressed = path[0];
    for (const node of path) {
      if (!(node instanceof Element)) continue;
      const value = node.getAttribute(DRAG);
      if (value === 'false') return false;
      if (value === 'deep') return true;
      if (value === '' || value === 'true') return node === pressed;
      if (interactive(node)) return false;
    }
    return false;
  }
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDragRegion(event)) return;
    event.preventDefault();
    event.stopPropagation();
    const command = event.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging';
    invoke(command).catch(() => {});
  }, true);

  const bridge = Object.freeze({
    invoke,
    Channel,
    listen,
    unlisten: (event, id) => unlisten(event, id),
    emit,
    // Called by the shell.
    __deliver: deliver,
    __event: dispatchEvent,
  });
  Object.defineProperty(window, GLOBAL, { value: bridge, writable: false, enumerable: false, configurable: false });
})();
