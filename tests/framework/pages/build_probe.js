// Runs before the web build's own scripts: every policy violation and every
// error goes to the test at once, then, once the app shows a screen other
// than its loading one and has painted it, what the page looks like.
(() => {
  const ipc = globalThis.__VELMORA_IPC__;
  const problem = (kind, detail) => ipc.invoke('probe-problem', { kind, detail: String(detail) });

  document.addEventListener('securitypolicyviolation', (e) =>
    problem('csp', `${e.violatedDirective} blocked ${e.blockedURI || '(inline)'} in ${e.sourceFile}:${e.lineNumber}`),
  );
  for (const level of ['error', 'warn']) {
    const original = console[level];
    console[level] = (...args) => {
      problem(`console.${level}`, args.map((a) => (a instanceof Error ? a.stack : String(a))).join(' '));
      original.apply(console, args);
    };
  }
  // Capturing: failed loads of scripts, styles and images fire on their element.
  addEventListener('error', (e) => problem('error', e.message || `failed to load ${e.target.src || e.target.href}`), true);
  addEventListener('unhandledrejection', (e) => problem('rejection', e.reason && (e.reason.stack || JSON.stringify(e.reason))));

  const screen = () => document.querySelector('vl-root > router-outlet ~ :not(vl-loading-page)');
  const ready = () => {
    const shown = screen();
    ipc.invoke('probe-ready', {
      desktop: globalThis.__VELMORA_DESKTOP__,
      mock: typeof globalThis.velmoraMock,
      screen: shown.tagName.toLowerCase(),
      text: shown.textContent.trim().slice(0, 200),
      title: document.title,
    });
  };
  // Fonts are fetched once text needs them: their loads count too.
  const painted = () => document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(ready)));
  addEventListener('load', () => {
    if (screen()) {
      painted();
      return;
    }
    const watch = new MutationObserver(() => {
      if (screen()) {
        watch.disconnect();
        painted();
      }
    });
    watch.observe(document.documentElement, { childList: true, subtree: true });
  });
})();
