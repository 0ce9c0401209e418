// Turns a web build output folder into a C++ source that holds it as an asset
// table: every file as a raw brotli stream, the sorted script hashes for the
// content security policy, the hashes of each document's inline scripts and a
// collision-free index over the paths.
//
// Usage: node embed.mjs <input folder> <output .cpp> <qualified function name>
//
// A missing input folder gives an empty table, so the program still builds
// without the web build. The output is written only when its text changes.
import { createHash } from 'node:crypto';
import { existsSync } from 'node:fs';
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

/**
 * The index's hash: FNV-1a over the path's bytes, seeded, then mixed so that the low bits (the
 * slot) depend on every bit; the C++ side computes the same.
 */
export function pathHash(seed, bytes) {
  let h = (2166136261 ^ seed) >>> 0;
  for (const b of bytes) {
    h = Math.imul((h ^ b) >>> 0, 16777619) >>> 0;
  }
  h = Math.imul((h ^ (h >>> 16)) >>> 0, 0x85ebca6b) >>> 0;
  h = Math.imul((h ^ (h >>> 13)) >>> 0, 0xc2b2ae35) >>> 0;
  return (h ^ (h >>> 16)) >>> 0;
}

/**
 * Slots (a power of two, at least four per path) and a seed that puts every path in a slot of its
 * own. When no seed of a batch does, the slots double, so many paths still find one quickly.
 */
export function buildIndex(paths) {
  if (paths.length === 0) {
    return { seed: 0, slots: [] };
  }
  const bytes = paths.map((p) => Buffer.from(p, 'utf8'));
  let size = 1;
  while (size < paths.length * 4) size *= 2;
  for (; size <= 1 << 16; size *= 2) {
    for (let seed = 0; seed < 4096; seed++) {
      const slots = new Array(size).fill(0xffff);
      let ok = true;
      for (let i = 0; i < bytes.length && ok; i++) {
        const s = pathHash(seed, bytes[i]) & (size - 1);
        if (slots[s] !== 0xffff) ok = false;
        else slots[s] = i;
      }
      if (ok) return { seed, slots };
    }
  }
  throw new Error('no seed separates the paths');
}

export function scriptHash(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

/** The bytes between the tags of every inline script element that has content. */
export function inlineScripts(htmlBytes) {
  // latin1 keeps one character per byte, so the slices are the file's exact bytes.
  const text = htmlBytes.toString('latin1');
  const out = [];
  for (const m of text.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\bsrc\s*=/i.test(m[1]) || m[2].length === 0) continue;
    out.push(Buffer.from(m[2], 'latin1'));
  }
  return out;
}

/** Every file under the folder as "/"-separated paths with a leading "/". */
export async function listFiles(root, dir = root) {
  const out = [];
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      out.push(...(await listFiles(root, full)));
    } else if (entry.isFile()) {
      out.push('/' + path.relative(root, full).split(path.sep).join('/'));
    }
  }
  return out;
}

function compress(bytes) {
  return zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

const cString = (s) => JSON.stringify(s); // the paths and hashes are ASCII-safe in a C++ literal

function byteArray(name, bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 24) {
    lines.push('  ' + Array.from(bytes.subarray(i, i + 24)).join(','));
  }
  return `alignas(4) const unsigned char ${name}[] = {\n${lines.join(',\n')}\n};\n`;
}

/** The folder's files as {path, plain}, sorted by path; none when the folder is missing. */
export async function readFiles(root) {
  if (!existsSync(root)) return [];
  const paths = (await listFiles(root)).sort();
  const files = [];
  for (const p of paths) {
    // Printable ASCII only, and nothing a request could not name: the path becomes a C++ literal.
    if (!/^[\x20-\x7e]+$/.test(p) || /["\\?]/.test(p)) {
      throw new Error(`asset path not embeddable: ${p}`);
    }
    files.push({ path: p, plain: await readFile(path.join(root, ...p.split('/'))) });
  }
  return files;
}

/** The table's contents: compressed assets, sorted script hashes, documents' own hashes. */
export function makeTable(files) {
  const assets = [];
  const scripts = [];
  const documents = [];
  for (const { path: p, plain } of files) {
    assets.push({ path: p, plain, packed: compress(plain) });
    if (p.endsWith('.js')) scripts.push(scriptHash(plain));
    if (p.endsWith('.html')) {
      const own = inlineScripts(plain).map(scriptHash);
      if (own.length > 0) documents.push({ path: p, hashes: own });
    }
  }
  // Byte order: the hashes are ASCII, where UTF-16 order is byte order.
  scripts.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return { assets, scripts, documents };
}

export function renderTable({ assets, scripts, documents }, qualifiedName) {
  const cut = qualifiedName.lastIndexOf('::');
  const ns = cut < 0 ? '' : qualifiedName.slice(0, cut);
  const fn = qualifiedName.slice(cut + 2);
  const { seed, slots } = buildIndex(assets.map((a) => a.path));

  let out = '// Generated by tools/web-assets/embed.mjs from the web build. Do not edit.\n';
  out += '#include <cstdint>\n#include <string_view>\n\n#include "framework/assets.h"\n\n';
  out += 'namespace {\n\nusing velmora::framework::assets::Asset;\n';
  out += 'using velmora::framework::assets::DocumentHashes;\n';
  out += 'using velmora::framework::assets::Table;\n\n';
  assets.forEach((a, i) => {
    out += `// ${a.path}: ${a.plain.length} bytes, ${a.packed.length} compressed\n`;
    out += byteArray(`kData${i}`, a.packed);
  });
  const span = (name, count, type) => (count ? `std::span<const ${type}>(${name})` : `std::span<const ${type}>()`);
  if (assets.length) {
    out += '\nconst Asset kAssets[] = {\n';
    assets.forEach((a, i) => {
      out += `  {${cString(a.path)}, kData${i}, sizeof kData${i}, ${a.plain.length}},\n`;
    });
    out += '};\n';
    out += `\nconst std::uint16_t kSlots[] = {${slots.join(',')}};\n`;
  }
  if (scripts.length) {
    out += '\nconst std::string_view kScriptHashes[] = {\n';
    out += scripts.map((h) => `  ${cString(h)},\n`).join('');
    out += '};\n';
  }
  documents.forEach((d, i) => {
    out += `\nconst std::string_view kDocument${i}[] = {${d.hashes.map(cString).join(', ')}};\n`;
  });
  if (documents.length) {
    out += '\nconst DocumentHashes kDocuments[] = {\n';
    documents.forEach((d, i) => {
      out += `  {${cString(d.path)}, std::span<const std::string_view>(kDocument${i})},\n`;
    });
    out += '};\n';
  }
  out += '\nconst Table kTable{\n';
  out += `  ${span('kAssets', assets.length, 'Asset')},\n`;
  out += `  ${span('kSlots', assets.length, 'std::uint16_t')},\n`;
  out += `  ${seed}u,\n`;
  out += `  ${span('kScriptHashes', scripts.length, 'std::string_view')},\n`;
  out += `  ${span('kDocuments', documents.length, 'DocumentHashes')},\n`;
  out += '};\n\n}  // namespace\n\n';
  if (ns) out += `namespace ${ns} {\n\n`;
  out += `const velmora::framework::assets::Table& ${fn}() { return kTable; }\n`;
  if (ns) out += `\n}  // namespace ${ns}\n`;
  return out;
}

// Compressing at the highest quality takes a while, so an unchanged input is recognised by a
// digest of its files and of this script, kept on the output's first line.
async function fingerprint(files, qualifiedName) {
  const h = createHash('sha256');
  h.update(await readFile(fileURLToPath(import.meta.url)));
  h.update(qualifiedName);
  for (const f of files) {
    h.update(`\0${f.path}\0${f.plain.length}\0`);
    h.update(f.plain);
  }
  return `// inputs ${h.digest('hex')}\n`;
}

async function main(input, output, qualifiedName) {
  const files = await readFiles(input);
  if (files.length === 0) {
    console.warn(`embed: no web build in ${input}; the program gets an empty asset table`);
  }
  const stamp = await fingerprint(files, qualifiedName);
  const old = existsSync(output) ? await readFile(output, 'utf8') : null;
  if (old?.startsWith(stamp)) return;
  await mkdir(path.dirname(output), { recursive: true });
  await writeFile(output, stamp + renderTable(makeTable(files), qualifiedName));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [input, output, name] = process.argv.slice(2);
  if (!input || !output || !name) {
    console.error('usage: embed.mjs <input folder> <output .cpp> <qualified function name>');
    process.exit(2);
  }
  main(input, output, name).catch((error) => {
    console.error(`embed: ${error.message}`);
    process.exit(1);
  });
}
