'use strict';
// The whole X screen as a PNG, native windows included (WebDriver sees only the page).

const { execFileSync } = require('node:child_process');
const zlib = require('node:zlib');

// Only the true-colour dumps of three or four bytes a pixel that Xvfb produces (with windows of
// several visuals on the screen xwd packs three bytes a pixel into lines still padded to four).
function decodeXwd(xwd) {
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine] =
    [field(0), field(4), field(5), field(7), field(11), field(12)];
  const masks = [field(14), field(15), field(16)];
  const step = bitsPerPixel / 8;
  if (field(2) !== 2 || (step !== 3 && step !== 4) || bytesPerLine < width * step) {
    throw new Error(`unexpected xwd format: ${[...Array(13).keys()].map(field)}`);
  }
  const pixels = headerSize + field(19) * 12;  // after the colour map
  const shift = (mask) => 31 - Math.clz32(mask & -mask);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const at = pixels + y * bytesPerLine + x * step;
      const p = byteOrder === 0 ? xwd.readUIntLE(at, step) : xwd.readUIntBE(at, step);
      masks.forEach((mask, c) => { rgb[(y * width + x) * 3 + c] = (p & mask) >>> shift(mask); });
    }
  }
  return { width, height, rgb };
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(zlib.crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

function encodePng({ width, height, rgb }) {
  const rows = Buffer.alloc(height * (1 + width * 3));  // filter byte 0 before each row
  for (let y = 0; y < height; y++) {
    rgb.copy(rows, y * (1 + width * 3) + 1, y * width * 3, (y + 1) * width * 3);
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);  // 8-bit RGB
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

const dump = (args) => decodeXwd(execFileSync('xwd', ['-silent', ...args],
  { maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'ignore'] }));

function screenPng() {
  return encodePng(dump(['-root']));
}

// The largest top-level window with this title, on its own (GTK also keeps a small unmapped
// window of the same name, which cannot be read back).
function windowPng(title) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' });
  let best = null;
  for (const line of tree.split('\n')) {
    const m = line.match(/^\s*(0x[0-9a-f]+) "(.*)": .* (\d+)x(\d+)\+/);
    if (!m || m[2] !== title) continue;
    const area = Number(m[3]) * Number(m[4]);
    if (!best || area > best.area) best = { id: m[1], area };
  }
  if (!best) throw new Error(`no window titled ${title}`);
  return encodePng(dump(['-id', best.id]));
}

module.exports = { screenPng, windowPng };
