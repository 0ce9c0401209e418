// The desktop page script: runs at document start in the app's top frame,
// in the page's own world. It holds no power of its own: calls go out as
// DOM events to the bridge relay, which alone can reach the core.
(() => {
  'use strict';
  if (window.top !== window || window.__VELMORA_IPC__) {
    return;
  }

  // Taken now, before any page code can replace them.
  const doc = document;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const MapCtor = Map;

  const pending = new MapCtor();
  const callbacks = new MapCtor();
  let nextCall = 1;
  let nextCallback = 1;

  // "<id> <text>", so that the text is parsed only once and only here.
  const split = (detail) => {
    const space = detail.indexOf(' ');
    return [Number(detail.slice(0, space)), detail.slice(space + 1)];
  };

  listen.call(doc, 'velmora-ipc-reply', (event) => {
    if (typeof event.detail !== 'string') {
      return;
    }
    const [id, text] = split(event.detail);
    const call = pending.get(id);
    if (!call) {
      return;
    }
    pending.delete(id);
    let outcome;
    try {
      outcome = parse(text);
    } catch {
      call.reject('the core sent an answer that is not JSON');
      return;
    }
    if (outcome[0] === true) {
      call.resolve(outcome[1]);
    } else {
      call.reject(outcome[1]);
    }
  });

  listen.call(doc, 'velmora-ipc-event', (event) => {
    if (typeof event.detail !== 'string') {
      return;
    }
    let delivery;
    try {
      delivery = parse(event.detail);
    } catch {
      return;
    }
    const callback = callbacks.get(delivery.handler);
    if (!callback) {
      return;
    }
    if (callback.once) {
      callbacks.delete(delivery.handler);
    }
    callback.fn(delivery.message);
  });

  const invoke = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = nextCall++;
      let text;
      try {
        text = stringify({ id, cmd: String(cmd), args: args ?? {} });
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      pending.set(id, { resolve, reject });
      dispatch.call(doc, new Custom('velmora-ipc-call', { detail: id + ' ' + text }));
    });

  const transformCallback = (fn, once = false) => {
    const id = nextCallback++;
    callbacks.set(id, { fn, once: Boolean(once) });
    return id;
  };

  const unregisterCallback = (id) => {
    callbacks.delete(id);
  };

  Object.defineProperty(window, '__VELMORA_IPC__', {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback }),
    writable: false,
    configurable: false,
  });
  Object.defineProperty(window, '__VELMORA_DESKTOP__', { value: true, writable: false, configurable: false });
})();
