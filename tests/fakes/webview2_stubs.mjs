// Writes Stub<I> for WebView2 interfaces: every method of I and of its bases
// but IUnknown, each answering E_NOTIMPL, taken from the SDK's own header so
// the test doubles override only what the host calls.
// node webview2_stubs.mjs <WebView2.h> <out.h> <interface>...
import { readFileSync, writeFileSync } from 'node:fs';

const [header, out, ...names] = process.argv.slice(2);
const text = readFileSync(header, 'utf8');

const methods = (name) => {
  const start = text.indexOf(`\n    ${name} : public `);
  if (start < 0) throw new Error(`${name} is not in ${header}`);
  const block = text.slice(start, text.indexOf('\n    };', start));
  const base = /: public (\w+)/.exec(block)[1];
  const own = [...block.matchAll(/virtual([^;]*?)= 0;/gs)].map(
    (m) => `  ${m[1].trim()} override { return E_NOTIMPL; }`,
  );
  return base === 'IUnknown' ? own : [...methods(base), ...own];
};

let body = '#pragma once\n// Made by tests/fakes/webview2_stubs.mjs from the SDK header; do not edit.\n';
body += '#include <WebView2.h>\n\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored "-Wunused-parameter"\n\n';
body += 'namespace velmora::fakes::webview2 {\n\ntemplate <class I>\nclass Stub;\n';
for (const name of names) {
  body += `\ntemplate <>\nclass Stub<${name}> : public ${name} {\n public:\n${methods(name).join('\n')}\n};\n`;
}
body += '\n}  // namespace velmora::fakes::webview2\n\n#pragma GCC diagnostic pop\n';
writeFileSync(out, body);
