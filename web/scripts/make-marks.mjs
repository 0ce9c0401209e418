// Draws the brand marks and the document icon into public/, and into the desktop program's
// resources its icon (every size Windows asks for at the usual display scales) and the 128 pixel
// picture its tray icon starts from. The output is committed; run this
// again (npm run marks) only when the drawing changes.
//
// The wordmark is the product name set in Poppins SemiBold and turned into outlines, so the
// logo needs no font. The icon's PNGs are rasterised here from the same geometry as the SVG
// mark, so no image library or browser is involved and the output is byte-for-byte stable.
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const require = createRequire(import.meta.url);
const opentype = require('opentype.js');

const here = path.dirname(fileURLToPath(import.meta.url));
const publicDir = path.join(here, '..', 'public');
const programResources = path.join(here, '..', '..', 'src', 'app', 'resources');
const programIcon = path.join(programResources, 'velmora.ico');
const trayIcon = path.join(programResources, 'velmora-tray.png');
// Small icons at 100 to 250 % scale, large ones, and the shell's biggest views.
const PROGRAM_ICON_SIZES = [16, 20, 24, 32, 40, 48, 64, 256];
const TRAY_ICON_SIZE = 128;

const BRAND = '#ff4401';
const WORDMARK_DARK = '#1e1e1e';
const NAME = 'Velmora';

// The mark, in units of its 32 by 32 box.
const MARK = {
  size: 32,
  radius: 8,
  stroke: 3,
  clock: { cx: 12.5, cy: 16, r: 7.5, from: [18.41, 11.38], to: [18.41, 20.62] },
  hand: [
    [12.5, 12.75],
    [12.5, 16],
    [26.25, 16],
  ],
  arrow: [
    [23.25, 13],
    [26.25, 16],
    [23.25, 19],
  ],
};

function polyline(points) {
  return 'M' + points.map(([x, y]) => `${x} ${y}`).join('L');
}

function markShapes() {
  const { clock } = MARK;
  // Large arc, drawn anticlockwise: the long way round, open towards the right.
  const arc = `M${clock.from[0]} ${clock.from[1]}A${clock.r} ${clock.r} 0 1 0 ${clock.to[0]} ${clock.to[1]}`;
  return (
    `<rect width="32" height="32" rx="${MARK.radius}" fill="${BRAND}"/>` +
    `<g fill="none" stroke="#fff" stroke-width="${MARK.stroke}" stroke-linecap="round" stroke-linejoin="round">` +
    `<path d="${arc}"/><path d="${polyline(MARK.hand)}"/><path d="${polyline(MARK.arrow)}"/></g>`
  );
}

function svg({ width, height, viewBox, body }) {
  const size = width ? ` width="${width}" height="${height}"` : '';
  return (
    `<svg xmlns="http://www.w3.org/2000/svg"${size} viewBox="${viewBox}" role="img" aria-label="${NAME}">` +
    `<title>${NAME}</title>${body}</svg>\n`
  );
}

async function wordmarkPath() {
  const fontFile = require.resolve('@fontsource/poppins/files/poppins-latin-600-normal.woff');
  const buffer = await readFile(fontFile);
  const font = opentype.parse(buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.byteLength));
  return font.getPath(NAME, 40, 24.4, 24).toPathData(2);
}

// ---- rasterising the mark

function distanceToSegment(px, py, [ax, ay], [bx, by]) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function distanceToClock(px, py) {
  const { cx, cy, r, from, to } = MARK.clock;
  // The arc covers every angle at least as far from the right as its two ends.
  const openHalfAngle = Math.abs(Math.atan2(from[1] - cy, from[0] - cx));
  const angle = Math.abs(Math.atan2(py - cy, px - cx));
  if (angle >= openHalfAngle) {
    return Math.abs(Math.hypot(px - cx, py - cy) - r);
  }
  return Math.min(Math.hypot(px - from[0], py - from[1]), Math.hypot(px - to[0], py - to[1]));
}

function insideRoundedSquare(x, y) {
  const { size, radius } = MARK;
  if (x < 0 || y < 0 || x > size || y > size) {
    return false;
  }
  const nx = Math.min(Math.max(x, radius), size - radius);
  const ny = Math.min(Math.max(y, radius), size - radius);
  return Math.hypot(x - nx, y - ny) <= radius;
}

function onStroke(x, y) {
  const half = MARK.stroke / 2;
  const segments = [
    [MARK.hand[0], MARK.hand[1]],
    [MARK.hand[1], MARK.hand[2]],
    [MARK.arrow[0], MARK.arrow[1]],
    [MARK.arrow[1], MARK.arrow[2]],
  ];
  return distanceToClock(x, y) <= half || segments.some(([a, b]) => distanceToSegment(x, y, a, b) <= half);
}

/** RGBA pixels of the mark at `pixels` square, 8 by 8 samples a pixel. */
export function rasterMark(pixels) {
  const samples = 8;
  const unit = MARK.size / pixels;
  const brand = [0xff, 0x44, 0x01];
  const rgba = new Uint8Array(pixels * pixels * 4);
  for (let py = 0; py < pixels; py++) {
    for (let px = 0; px < pixels; px++) {
      let covered = 0;
      let white = 0;
      for (let sy = 0; sy < samples; sy++) {
        for (let sx = 0; sx < samples; sx++) {
          const x = (px + (sx + 0.5) / samples) * unit;
          const y = (py + (sy + 0.5) / samples) * unit;
          if (insideRoundedSquare(x, y)) {
            covered++;
            if (onStroke(x, y)) {
              white++;
            }
          }
        }
      }
      const o = (py * pixels + px) * 4;
      if (covered > 0) {
        const w = white / covered;
        for (let c = 0; c < 3; c++) {
          rgba[o + c] = Math.round(brand[c] * (1 - w) + 255 * w);
        }
        rgba[o + 3] = Math.round((covered / (samples * samples)) * 255);
      }
    }
  }
  return rgba;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) {
    c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  }
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) {
    c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  }
  return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(width, height, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  const rows = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) {
    rows[y * (width * 4 + 1)] = 0; // no filter
    Buffer.from(rgba.buffer, y * width * 4, width * 4).copy(rows, y * (width * 4 + 1) + 1);
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', header),
    pngChunk('IDAT', deflateSync(rows, { level: 9 })),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

/** An icon file whose images are PNGs, as every current system reads them. */
export function encodeIco(images) {
  const header = Buffer.alloc(6 + 16 * images.length);
  header.writeUInt16LE(0, 0);
  header.writeUInt16LE(1, 2);
  header.writeUInt16LE(images.length, 4);
  let offset = header.length;
  images.forEach(({ size, png }, i) => {
    const e = 6 + 16 * i;
    header[e] = size >= 256 ? 0 : size;
    header[e + 1] = size >= 256 ? 0 : size;
    header.writeUInt16LE(1, e + 4); // planes
    header.writeUInt16LE(32, e + 6); // bits per pixel
    header.writeUInt32LE(png.length, e + 8);
    header.writeUInt32LE(offset, e + 12);
    offset += png.length;
  });
  return Buffer.concat([header, ...images.map((i) => i.png)]);
}

async function main() {
  const brandDir = path.join(publicDir, 'brand');
  await mkdir(brandDir, { recursive: true });
  const word = await wordmarkPath();
  const logo = (fill) =>
    svg({ width: 144, height: 32, viewBox: '0 0 144 32', body: markShapes() + `<path fill="${fill}" d="${word}"/>` });

  const files = {
    'brand/velmora-mark.svg': svg({ width: 32, height: 32, viewBox: '0 0 32 32', body: markShapes() }),
    'brand/favicon.svg': svg({ viewBox: '0 0 32 32', body: markShapes() }),
    'brand/velmora-logo.svg': logo(WORDMARK_DARK),
    'brand/velmora-logo-white.svg': logo('#fff'),
    'favicon.ico': encodeIco([16, 32, 48].map((size) => ({ size, png: encodePng(size, size, rasterMark(size)) }))),
  };
  for (const [name, content] of Object.entries(files)) {
    await writeFile(path.join(publicDir, name), content);
    console.log(`wrote public/${name}`);
  }
  const icon = encodeIco(PROGRAM_ICON_SIZES.map((size) => ({ size, png: encodePng(size, size, rasterMark(size)) })));
  await mkdir(programResources, { recursive: true });
  await writeFile(programIcon, icon);
  console.log('wrote src/app/resources/velmora.ico');
  await writeFile(trayIcon, encodePng(TRAY_ICON_SIZE, TRAY_ICON_SIZE, rasterMark(TRAY_ICON_SIZE)));
  console.log('wrote src/app/resources/velmora-tray.png');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((error) => {
    console.error(`make-marks: ${error.message}`);
    process.exit(1);
  });
}
