// Runs inside a frame of another origin: looks for every way to the core.
(() => {
  const report = {
    ipc: typeof window.__VELMORA_IPC__,
    desktop: typeof window.__VELMORA_DESKTOP__,
    handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmora),
  };
  document.dispatchEvent(new CustomEvent('velmora-ipc-call', { detail: '1 {"cmd":"stolen","args":{}}' }));
  try {
    top.document.dispatchEvent(new CustomEvent('velmora-ipc-call', { detail: '2 {"cmd":"stolen","args":{}}' }));
    report.top = 'reached';
  } catch {
    report.top = 'blocked';
  }
  parent.postMessage(report, '*');
})();
