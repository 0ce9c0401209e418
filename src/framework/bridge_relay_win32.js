// The bridge relay on Windows: runs at document creation, with the page
// script, in the app's top frame. WebView2 has no isolated world: the core
// itself checks that each message comes from the app's top document.
(() => {
  'use strict';
  const webview = window.chrome && window.chrome.webview;
  if (window.top !== window || !webview) {
    return;
  }
  const post = webview.postMessage.bind(webview);
  const send = (name, detail) => document.dispatchEvent(new CustomEvent(name, { detail }));

  // "<id> <call>": the call's JSON carries the id too, for the answer to find its way back.
  document.addEventListener('velmora-ipc-call', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') {
      return;
    }
    const space = detail.indexOf(' ');
    if (space <= 0) {
      return;
    }
    post(detail.slice(space + 1));
  });

  // An answer is "<id> <outcome>"; an event delivery is a JSON object.
  webview.addEventListener('message', (event) => {
    const data = event.data;
    if (typeof data !== 'string') {
      return;
    }
    send(data.startsWith('{') ? 'velmora-ipc-event' : 'velmora-ipc-reply', data);
  });
})();
