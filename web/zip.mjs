// A ZIP archive of stored (uncompressed) files, made as a Blob of parts: the headers written
// here and each file's own Blob behind its header, so the bytes of the files are never copied
// into this page's memory (the browser keeps large Blobs on disk). WAV samples hardly compress,
// so storing them costs little. Sizes and offsets beyond 32 bits get ZIP64 records, so an
// archive may be larger than 4 GB.

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = (c & 1) !== 0 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// The CRC-32 of ZIP (and PNG, gzip): crc32(bytes) or, in pieces, crc32(b, crc32(a)).
export function crc32(bytes, crc = 0) {
  let c = (crc ^ 0xffffffff) >>> 0;
  for (let i = 0; i < bytes.length; i += 1) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const MAX32 = 0xffffffff;
const encoder = new TextEncoder();

// A little-endian record of [width in bytes, value] fields.
function record(fields) {
  const size = fields.reduce((sum, [width]) => sum + width, 0);
  const view = new DataView(new ArrayBuffer(size));
  let at = 0;
  for (const [width, value] of fields) {
    if (width === 2) view.setUint16(at, value, true);
    else if (width === 4) view.setUint32(at, value, true);
    else view.setBigUint64(at, BigInt(value), true);
    at += width;
  }
  return new Uint8Array(view.buffer);
}

// DOS time and date of a Date (the local time, as unzip shows it).
function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((Math.max(1980, date.getFullYear()) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return [time, day];
}

// Builds the archive: add(name, blob, crc) for each file in turn, then finish() gives the Blob.
export class ZipWriter {
  #parts = [];
  #central = [];
  #offset = 0;
  #count = 0;
  #date;

  constructor(date = new Date()) {
    this.#date = dosTime(date);
  }

  add(name, blob, crc) {
    const nameBytes = encoder.encode(name);
    const size = blob.size;
    const big = size >= MAX32 || this.#offset >= MAX32;
    const version = big ? 45 : 20;
    // Bit 11: the name is UTF-8.
    const flags = 0x0800;
    const [time, day] = this.#date;
    const localExtra = big ? record([[2, 0x0001], [2, 16], [8, size], [8, size]]) : new Uint8Array(0);
    const local = record([[4, 0x04034b50], [2, version], [2, flags], [2, 0], [2, time], [2, day], [4, crc],
      [4, big ? MAX32 : size], [4, big ? MAX32 : size], [2, nameBytes.length], [2, localExtra.length]]);
    this.#parts.push(local, nameBytes, localExtra, blob);

    const centralExtra = big ? record([[2, 0x0001], [2, 24], [8, size], [8, size], [8, this.#offset]])
      : new Uint8Array(0);
    this.#central.push(record([[4, 0x02014b50], [2, version], [2, version], [2, flags], [2, 0], [2, time],
      [2, day], [4, crc], [4, big ? MAX32 : size], [4, big ? MAX32 : size], [2, nameBytes.length],
      [2, centralExtra.length], [2, 0], [2, 0], [2, 0], [4, 0], [4, big ? MAX32 : this.#offset]]), nameBytes, centralExtra);
    this.#offset += local.length + nameBytes.length + localExtra.length + size;
    this.#count += 1;
  }

  finish() {
    const start = this.#offset;
    const centralSize = this.#central.reduce((sum, part) => sum + part.length, 0);
    const tail = [];
    const big = start + centralSize >= MAX32 || this.#count >= 0xffff;
    if (big) {
      const zip64End = start + centralSize;
      tail.push(record([[4, 0x06064b50], [8, 44], [2, 45], [2, 45], [4, 0], [4, 0], [8, this.#count],
        [8, this.#count], [8, centralSize], [8, start]]));
      tail.push(record([[4, 0x07064b50], [4, 0], [8, zip64End], [4, 1]]));
    }
    const count16 = Math.min(this.#count, 0xffff);
    tail.push(record([[4, 0x06054b50], [2, 0], [2, 0], [2, count16], [2, count16],
      [4, big ? MAX32 : centralSize], [4, big ? MAX32 : start], [2, 0]]));
    return new Blob([...this.#parts, ...this.#central, ...tail], { type: 'application/zip' });
  }
}
