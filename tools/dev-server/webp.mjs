// The size of a WebP image from its headers alone: the RIFF container and the first
// chunk, which is a lossy (VP8), lossless (VP8L) or extended (VP8X) header. No decoding.

/** `{ format, width, height }` of a WebP file, or throws an Error saying what is wrong. */
export function webpInfo(bytes) {
  const bad = (why) => {
    throw new Error(why);
  };
  if (bytes.length < 20 || bytes.toString('latin1', 0, 4) !== 'RIFF' || bytes.toString('latin1', 8, 12) !== 'WEBP') {
    bad('not a RIFF WEBP file');
  }
  if (bytes.readUInt32LE(4) + 8 !== bytes.length) {
    bad('the RIFF size does not match the file');
  }
  const fourcc = bytes.toString('latin1', 12, 16);
  const size = bytes.readUInt32LE(16);
  if (20 + size > bytes.length) {
    bad(`the ${fourcc.trim()} chunk runs past the end`);
  }
  const chunk = bytes.subarray(20, 20 + size);
  switch (fourcc) {
    case 'VP8 ': {
      // Frame tag (3 bytes, bit 0 clear on a key frame), start code, then 14-bit sizes.
      if (chunk.length < 10 || (chunk[0] & 1) !== 0 || chunk[3] !== 0x9d || chunk[4] !== 0x01 || chunk[5] !== 0x2a) {
        bad('not a VP8 key frame');
      }
      const width = chunk.readUInt16LE(6) & 0x3fff;
      const height = chunk.readUInt16LE(8) & 0x3fff;
      return width && height ? { format: 'lossy', width, height } : bad('a VP8 frame without pixels');
    }
    case 'VP8L': {
      if (chunk.length < 5 || chunk[0] !== 0x2f) {
        bad('not a VP8L bitstream');
      }
      const bits = chunk.readUInt32LE(1);
      if (bits >>> 29 !== 0) {
        bad('unknown VP8L version');
      }
      return { format: 'lossless', width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    case 'VP8X': {
      if (size !== 10) {
        bad('a VP8X chunk is 10 bytes');
      }
      return { format: 'extended', width: chunk.readUIntLE(4, 3) + 1, height: chunk.readUIntLE(7, 3) + 1 };
    }
    default:
      return bad(`unknown first chunk ${JSON.stringify(fourcc)}`);
  }
}
