// The bridge relay: runs at document start in the app's top frame, in an
// isolated world that the page cannot see. Only this world has the message
// handler, so no other frame and no other page can reach the core.
(() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (window.top !== window || !handlers || !handlers.velmora) {
    return;
  }
  const handler = handlers.velmora;
  const send = (name, detail) => document.dispatchEvent(new CustomEvent(name, { detail }));

  document.addEventListener('velmora-ipc-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') {
      return;
    }
    const space = detail.indexOf(' ');
    if (space <= 0) {
      return;
    }
    const id = detail.slice(0, space);
    handler.postMessage(detail.slice(space + 1)).then(
      (reply) => send('velmora-ipc-reply', id + ' ' + String(reply)),
      (error) => send('velmora-ipc-reply', id + ' ' + JSON.stringify([false, String(error && error.message ? error.message : error)])),
    );
  });

  // Called by the core with one event for one listener.
  globalThis.__velmoraDeliver = (text) => send('velmora-ipc-event', text);
})();
