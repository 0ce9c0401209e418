// Writes Stub<I> for WebView2 interfaces: every method of I and of its bases
// but IUnknown, each answering E_NOTIMPL and noting its name, taken from the
// SDK's own header so the test doubles override only what the host calls.
// A call the doubles do not model is a call no test has checked against the
// runtime's documented behaviour: the cases fail on any.
// node webview2_stubs.mjs <WebView2.h> <out.h> <interface>...
import { readFileSync, writeFileSync } from 'node:fs';

const [header, out, ...names] = process.argv.slice(2);
const text = readFileSync(header, 'utf8');

const methods = (name) => {
  const start = text.indexOf(`\n    ${name} : public `);
  if (start < 0) throw new Error(`${name} is not in ${header}`);
  const block = text.slice(start, text.indexOf('\n    };', start));
  const base = /: public (\w+)/.exec(block)[1];
  const own = [...block.matchAll(/virtual([^;]*?)= 0;/gs)].map((m) => {
    const signature = m[1].trim();
    const method = /STDMETHODCALLTYPE\s+(\w+)/.exec(signature)[1];
    return `  ${signature} override { return not_modelled("${name}::${method}"); }`;
  });
  return base === 'IUnknown' ? own : [...methods(base), ...own];
};

let body = '#pragma once\n// Made by tests/fakes/webview2_stubs.mjs from the SDK header; do not edit.\n';
body += '#include <WebView2.h>\n\n#include <string>\n#include <vector>\n\n#pragma GCC diagnostic push\n#pragma GCC diagnostic ignored "-Wunused-parameter"\n\n';
body += 'namespace velmora::fakes::webview2 {\n\n';
body += '// The methods called that no double models, in this module.\n';
body += 'inline std::vector<std::string>& unmodelled_calls() {\n  static std::vector<std::string> calls;\n  return calls;\n}\n';
body += 'inline HRESULT not_modelled(const char* method) {\n  unmodelled_calls().emplace_back(method);\n  return E_NOTIMPL;\n}\n\n';
body += 'template <class I>\nclass Stub;\n';
for (const name of names) {
  body += `\ntemplate <>\nclass Stub<${name}> : public ${name} {\n public:\n${methods(name).join('\n')}\n};\n`;
}
body += '\n}  // namespace velmora::fakes::webview2\n\n#pragma GCC diagnostic pop\n';
writeFileSync(out, body);
