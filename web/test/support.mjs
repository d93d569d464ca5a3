// What the page's two tests share: the native binary, the recordings to try, and small
// recordings made here for the edge cases of the format.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');

// Real recordings that sit beside the project (never inside it); REAL_PSG_DIR names another folder.
export const REAL_PSG_DIR = process.env.REAL_PSG_DIR ?? resolve(REPO, '..', 'shared', 'real-psg');

export function nativeBinary() {
  const binary = resolve(process.argv[2] ?? join(REPO, 'build', 'tonemill'));
  if (!existsSync(binary)) {
    console.error(`${binary}: no native binary (build it with \`make\`, or name it as the argument)`);
    process.exit(1);
  }
  return binary;
}

export function runNative(binary, args, cwd) {
  const result = spawnSync(binary, args, { cwd, encoding: 'buffer' });
  return { status: result.status, stdout: result.stdout.toString('latin1'), stderr: result.stderr.toString() };
}

export function scratchFolder(label) {
  return mkdtempSync(join(tmpdir(), `tonemill-web-${label}-`));
}

// The bundled examples and, when the folder is there, the real recordings: [{ name, path }].
export function recordings() {
  const list = readdirSync(join(REPO, 'examples'))
    .filter((name) => name.endsWith('.psg'))
    .map((name) => ({ name, path: join(REPO, 'examples', name) }));
  if (existsSync(REAL_PSG_DIR)) {
    for (const name of readdirSync(REAL_PSG_DIR).sort()) {
      if (name.endsWith('.psg')) list.push({ name, path: join(REAL_PSG_DIR, name) });
    }
  } else {
    console.log(`note: ${REAL_PSG_DIR} is not there; only the examples are compared`);
  }
  return list;
}

// A seeded generator, so that a failure names the seed that reproduces it.
export function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const bytes = (...parts) => Uint8Array.from(parts.flat());
const EXTENDED = (machine) => [0x45, 0x50, 0x53, 0x47, 0x1a, machine, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
const STANDARD = [0x50, 0x53, 0x47, 0x1a, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
const record = (code, value, tstate) => [code, value, tstate & 0xff, (tstate >> 8) & 0xff, (tstate >> 16) & 0xff];

// A tune in extended records: every channel on, tone periods, noise, envelope restarts, writes
// spread over the frame (and some beyond it).
function randomExtended(seed, frames, machine) {
  const next = random(seed);
  const out = [...EXTENDED(machine)];
  for (let f = 0; f < frames; f += 1) {
    const writes = Math.floor(next() * 8);
    for (let w = 0; w < writes; w += 1) {
      out.push(...record(Math.floor(next() * 16), Math.floor(next() * 256), Math.floor(next() * 80000)));
    }
    if (next() < 0.05) out.push(...record(16 + Math.floor(next() * 239), 0, 0));
    out.push(...record(0xff, 0, 0));
  }
  return Uint8Array.from(out);
}

// A standard stream: pairs, frame ends, now and then a pause token or a dense frame.
function randomStandard(seed, frames) {
  const next = random(seed);
  const out = [...STANDARD];
  for (let f = 0; f < frames; f += 1) {
    const writes = next() < 0.1 ? 60 + Math.floor(next() * 40) : Math.floor(next() * 14);
    for (let w = 0; w < writes; w += 1) out.push(Math.floor(next() * 16), Math.floor(next() * 256));
    if (next() < 0.03) out.push(0xfe, 1 + Math.floor(next() * 3));
    else out.push(0xff);
  }
  return Uint8Array.from(out);
}

// A standard stream of the given length in seconds, a random tune (for the times of loading long
// recordings and for seeking in them).
export function longTune(seconds, seed = 2024) {
  const next = random(seed);
  const out = [...STANDARD, 7, 0x30, 8, 15, 9, 12, 10, 0x10];
  for (let f = 0; f < seconds * 50; f += 1) {
    // A new note on some channel every few frames, now and then noise and the envelope.
    if (f % 6 === 0) {
      const k = Math.floor(next() * 3);
      out.push(2 * k, Math.floor(next() * 256), 2 * k + 1, Math.floor(next() * 4));
    }
    if (next() < 0.05) out.push(6, Math.floor(next() * 32), 13, Math.floor(next() * 16));
    out.push(0xff);
  }
  return Uint8Array.from(out);
}

// ---- YM, VTX and LHA files, written field by field ----

const ascii = (text) => [...text].map((c) => c.charCodeAt(0) & 0xff);
const be16 = (v) => [(v >>> 8) & 0xff, v & 0xff];
const be32 = (v) => [...be16(v >>> 16), ...be16(v & 0xffff)];
const le16 = (v) => [v & 0xff, (v >>> 8) & 0xff];
const le32 = (v) => [...le16(v & 0xffff), ...le16(v >>> 16)];
const zeroEnded = (text) => [...ascii(text), 0];

// CRC-16/ARC, bit by bit, as an LHA header stores its member's.
function crc16(data) {
  let crc = 0;
  for (const byte of data) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? (crc >>> 1) ^ 0xa001 : crc >>> 1;
  }
  return crc;
}

// A bare -lh5- stream of literals only: blocks whose code-length table gives every byte value an
// 8-bit code, so each byte is coded as itself (bits most significant first).
function lh5Literals(data) {
  const out = [];
  let current = 0;
  let used = 0;
  const bits = (value, count) => {
    for (let i = count - 1; i >= 0; i -= 1) {
      current = ((current << 1) | ((value >>> i) & 1)) & 0xff;
      used += 1;
      if (used === 8) {
        out.push(current);
        current = 0;
        used = 0;
      }
    }
  };
  for (let at = 0; at < data.length; at += 65535) {
    const n = Math.min(65535, data.length - at);
    bits(n, 16);
    bits(0, 5); // the code-length codes: one code of no bits...
    bits(10, 5); // ...meaning length 8
    bits(256, 9); // 256 code lengths, each that code
    bits(0, 4); // the positions: one code of no bits...
    bits(0, 4); // ...position 0, never used
    for (let i = 0; i < n; i += 1) bits(data[at + i], 8);
  }
  if (used !== 0) bits(0, 8 - used);
  return out;
}

// A level-0 LHA archive of one member stored as it is (-lh0-), with its final zero byte.
function lh0Archive(member, name) {
  const header = [...ascii('-lh0-'), ...le32(member.length), ...le32(member.length), ...le32(0x5a8c3d21), 0x20, 0,
    name.length, ...ascii(name), ...le16(crc16(member))];
  const sum = header.reduce((total, byte) => (total + byte) & 0xff, 0);
  return [header.length, sum, ...header, ...member, 0];
}

// Frames of a little tune as YM and VTX store them, register by register: three voices moving
// through their notes, now and then noise on C, R13 left alone (255) but in frame 0.
// tunePeriods(f): the tone periods of channels A, B and C in frame f.
export const tunePeriods = (f) => [180 + ((f * 37) % 420), 90 + ((f * 11) % 160), 700 + ((f * 53) % 1500)];

function tuneFrames(count, registers) {
  const frames = [];
  for (let f = 0; f < count; f += 1) {
    const [a, b, c] = tunePeriods(f);
    const noisy = f % 16 >= 12;
    frames.push([a & 0xff, a >> 8, b & 0xff, b >> 8, c & 0xff, c >> 8, 7 + (f % 20), noisy ? 0x18 : 0x38,
      15 - (f % 8), 12, noisy ? 11 : 0x10, 0x20, 3, f === 0 ? 10 : 255, 0, 0].slice(0, registers));
  }
  const out = [];
  for (let r = 0; r < registers; r += 1) for (const frame of frames) out.push(frame[r]);
  return out;
}

function ym5({ frames, clock = 2000000, rate = 50, loop = 0, title, author, comment = '', data = tuneFrames(frames, 16), end = 'End!' }) {
  return [...ascii('YM5!LeOnArD!'), ...be32(frames), ...be32(1), ...be16(0), ...be32(clock), ...be16(rate), ...be32(loop),
    ...be16(0), ...zeroEnded(title), ...zeroEnded(author), ...zeroEnded(comment), ...data, ...ascii(end)];
}

// A YM5! file at 2 MHz whose channel B is a bass on the envelope alone (its tone and noise off,
// its volume register 16): a sawtooth (shape 8) of period ENVELOPE_BASS.period in frames 0 to 99,
// then a triangle (shape 10) of the same period, which repeats half as often. Channel A plays a
// tune of three notes with, in two frames of its 200, a very high one (tone period 8).
export const ENVELOPE_BASS = { clock: 2000000, period: 71, triangleFrom: 100, frames: 200, outlierFrames: [37, 137] };
export function envelopeBass() {
  const { clock, period, triangleFrom, frames, outlierFrames } = ENVELOPE_BASS;
  const tune = [284, 253, 225];
  const rows = [];
  for (let f = 0; f < frames; f += 1) {
    const a = outlierFrames.includes(f) ? 8 : tune[Math.floor(f / 10) % 3];
    const shape = f === 0 ? 8 : f === triangleFrom ? 10 : 255;
    rows.push([a & 0xff, a >> 8, 0, 0, 0, 0, 0, 0x3e, 15, 0x10, 0, period & 0xff, period >> 8, shape, 0, 0]);
  }
  const data = [];
  for (let r = 0; r < 16; r += 1) for (const row of rows) data.push(row[r]);
  return Uint8Array.from(ym5({ frames, clock, title: 'Envelope Bass', author: 'Nobody', data }));
}

function vtx({ frames, stereo, clock = 1773400, loop = 0, text }) {
  const data = tuneFrames(frames, 14);
  return [...ascii('ay'), stereo, ...le16(loop), ...le32(clock), 50, ...le16(1991), ...le32(data.length),
    ...text.flatMap(zeroEnded), ...lh5Literals(data)];
}

// The YM and VTX files the page is tried on, as [{ name, bytes, title }], title the page's
// title line for it: an unpacked YM5! at 2 MHz, one in a stored LHA archive at 1 MHz, one at 60
// frames a second that names nobody (a high byte in its comment), a VTX in BAC stereo whose
// frames are a -lh5- stream, one without its End! marker (played, with a warning), and three
// refused: a YM4!, a YM5! of 5000 frames a second and a YM5! cut short in its title.
export function formatCases() {
  return [
    { name: 'plain.ym', title: 'Plain Tune — Nobody',
      bytes: ym5({ frames: 150, title: 'Plain Tune', author: 'Nobody', comment: 'unpacked' }) },
    { name: 'stored.ym', title: 'Stored Tune — Somebody Else',
      bytes: lh0Archive(ym5({ frames: 120, clock: 1000000, loop: 40, title: '  Stored   Tune ', author: 'Somebody Else' }), 'stored.ym') },
    { name: 'sixty.YM', title: 'sixty.YM', bytes: ym5({ frames: 130, rate: 60, title: '', author: '', comment: 'caf\xe9' }) },
    { name: 'packed.vtx', title: 'Packed Tune — Someone',
      bytes: vtx({ frames: 140, stereo: 3, loop: 20, text: ['Packed Tune', 'Someone', 'A program', 'An editor', 'A comment'] }) },
    { name: 'no-end.ym', title: 'Cut Short — Nobody', bytes: ym5({ frames: 60, title: 'Cut Short', author: 'Nobody', end: '' }) },
    { name: 'version-four.ym', bytes: [...ascii('YM4!LeOnArD!'), ...new Array(40).fill(0)] },
    { name: 'bad-frame-rate.ym', bytes: ym5({ frames: 10, rate: 5000, title: 'Too Fast', author: '' }) },
    { name: 'cut-title.ym', bytes: ym5({ frames: 10, title: 'Cut', author: '' }).slice(0, 36) },
  ].map((c) => ({ ...c, bytes: Uint8Array.from(c.bytes) }));
}

// A .ay file (ZXAYEMUL), as tests/ay_file_writer.hpp writes one: the header, the song table,
// each song's name, data, points and blocks, every pointer counted from its own field.
// songs: [{ name, frames, fade, hiReg, loReg, stack, init, interrupt, blocks: [{ address, bytes }] }].
export function ayFile({ author = 'author', misc = 'misc', firstSong = 0, type = 'EMUL', songs }) {
  const out = [];
  const word = (at, value) => { out[at] = (value >> 8) & 0xff; out[at + 1] = value & 0xff; };
  const pointer = (field, target) => word(field, (target - field) & 0xffff);
  const reserve = (n) => { const at = out.length; for (let i = 0; i < n; i += 1) out.push(0); return at; };
  const text = (t) => { const at = out.length; out.push(...ascii(t), 0); return at; };
  reserve(20);
  ascii(`ZXAY${type}`).forEach((c, i) => { out[i] = c; });
  out[9] = 3;
  out[16] = songs.length - 1;
  out[17] = firstSong;
  const table = reserve(4 * songs.length);
  pointer(18, table);
  pointer(12, text(author));
  pointer(14, text(misc));
  songs.forEach((song, k) => {
    pointer(table + 4 * k, text(song.name));
    if (out.length % 2 !== 0) out.push(0);
    const data = reserve(14);
    pointer(table + 4 * k + 2, data);
    out[data + 1] = 1;
    out[data + 2] = 2;
    out[data + 3] = 3;
    word(data + 4, song.frames);
    word(data + 6, song.fade ?? 0);
    out[data + 8] = song.hiReg ?? 0;
    out[data + 9] = song.loReg ?? 0;
    const points = reserve(6);
    pointer(data + 10, points);
    word(points, song.stack ?? 0);
    word(points + 2, song.init);
    word(points + 4, song.interrupt);
    const blocks = reserve(6 * song.blocks.length + 2);
    pointer(data + 12, blocks);
    song.blocks.forEach((block, b) => {
      word(blocks + 6 * b, block.address);
      word(blocks + 6 * b + 2, block.bytes.length);
      const at = out.length;
      out.push(...block.bytes);
      pointer(blocks + 6 * b + 4, at);
    });
  });
  return Uint8Array.from(out);
}

// tests/ay_file_writer.hpp's changing_tune: each frame counts a byte of memory into R0 and
// register B' into R2 and sets the beeper from the count; INIT turns tones A and B on.
export function changingTune(name, frames, fade, start, hiReg) {
  const block = [0x21, 0x00, 0x81, 0x34, 0x7e, 0x5f, 0x01, 0xfd, 0xff, 0x3e, 0x00, 0xed, 0x79, 0x06, 0xbf, 0xed, 0x59,
    0xd9, 0x04, 0x78, 0xd9, 0x5f, 0x06, 0xff, 0x3e, 0x02, 0xed, 0x79, 0x06, 0xbf, 0xed, 0x59, 0x7e, 0xe6, 0x10,
    0xd3, 0xfe, 0xc9];
  while (block.length < 0x40) block.push(0);
  block.push(0x01, 0xfd, 0xff, 0x3e, 0x07, 0xed, 0x79, 0x06, 0xbf, 0x3e, 0x3c, 0xed, 0x79, 0x06, 0xff, 0x3e, 0x08, 0xed,
    0x79, 0x06, 0xbf, 0x3e, 0x0f, 0xed, 0x79, 0x06, 0xff, 0x3e, 0x09, 0xed, 0x79, 0x06, 0xbf, 0x3e, 0x0f, 0xed, 0x79, 0xc9);
  while (block.length < 0x100) block.push(0);
  block.push(start);
  return { name, frames, fade, hiReg, stack: 0xc000, init: 0x8040, interrupt: 0x8000, blocks: [{ address: 0x8000, bytes: block }] };
}

// .ay files as [{ name, bytes, title }]: two songs (the second the file's first, the title line the
// page shows for it), and three refused: cut
// short, of another type than EMUL, a SAM Coupé tune.
export function ayCases() {
  const two = ayFile({ author: 'Composer', misc: '(c) 1987', firstSong: 1,
    songs: [changingTune('first', 40, 10, 0, 0), changingTune('second', 30, 0, 0x80, 0x40)] });
  const saa = { name: 'saa', frames: 10, init: 0x8000, interrupt: 0x8000,
    blocks: [{ address: 0x8000, bytes: [0x01, 0xff, 0x01, 0xed, 0x79, 0xc9] }] };
  return [
    { name: 'two-songs.ay', title: 'second — Composer', bytes: two },
    { name: 'cut.ay', bytes: two.slice(0, 30) },
    { name: 'amad.ay', bytes: ayFile({ type: 'AMAD', songs: [changingTune('x', 10, 0, 0, 0)] }) },
    { name: 'sam-coupe.ay', bytes: ayFile({ songs: [saa] }) },
  ];
}

// Recordings for the format's edge cases, as [{ name, bytes }]: refusals, cut records, pauses,
// the write cap, the input size limit, a stream too long for any WAV, and seeded random tunes.
export function edgeCases() {
  const tone = [...record(7, 0x38, 0), ...record(8, 15, 0), ...record(0, 200, 100), ...record(13, 10, 5000)];
  const frames = (n) => Array.from({ length: n }, () => record(0xff, 0, 0)).flat();
  return [
    { name: 'empty.psg', bytes: bytes() },
    { name: 'not-a-recording.psg', bytes: new TextEncoder().encode('RIFF, but not a recording at all\n') },
    { name: 'standard-header-only.psg', bytes: bytes(0x50, 0x53, 0x47, 0x1a) },
    { name: 'extended-five-bytes.psg', bytes: bytes(0x45, 0x50, 0x53, 0x47, 0x1a) },
    { name: 'extended-header-only.psg', bytes: bytes(EXTENDED(1)) },
    { name: 'unknown-computer.psg', bytes: bytes(EXTENDED(2), frames(3)) },
    { name: 'spectrum.psg', bytes: bytes(EXTENDED(0), tone, frames(20)) },
    { name: 'cut-last-record.psg', bytes: bytes(EXTENDED(1), tone, frames(5), 0xff) },
    { name: 'writes-after-last-frame.psg', bytes: bytes(EXTENDED(1), frames(2), record(8, 15, 0)) },
    { name: 'standard-pauses.psg', bytes: bytes(STANDARD, 0xff, 0xff, 7, 0x38, 8, 15, 0, 50, 0xff, 0xfe, 3, 8, 0, 0xfe, 0, 0xff) },
    { name: 'standard-cut-token.psg', bytes: bytes(STANDARD, 7, 0x38, 9, 15, 0xff, 2) },
    { name: 'write-cap.psg', bytes: bytes(STANDARD, Array.from({ length: 20010 }, (_, i) => [i % 14, i & 0xff]).flat(), 0xff) },
    { name: 'random-extended.psg', bytes: randomExtended(14, 300, 1) },
    { name: 'random-spectrum.psg', bytes: randomExtended(1414, 200, 0) },
    { name: 'random-standard.psg', bytes: randomStandard(140, 300) },
    { name: 'exactly-2MiB.psg', bytes: (() => { const b = new Uint8Array(2097152); b.set(STANDARD); return b; })() },
    { name: 'over-2MiB.psg', bytes: (() => { const b = new Uint8Array(2097153); b.set(STANDARD); return b; })() },
    { name: 'too-long-for-wav.psg', bytes: (() => {
      const b = new Uint8Array(2097152).fill(0xfe);
      b.set(STANDARD);
      b.set([7, 0x38, 0xff], 16);
      for (let i = 20; i < b.length; i += 2) b[i] = 0;
      return b;
    })() },
    ...formatCases(),
    ...ayCases(),
  ];
}

// Writes the edge cases into a folder: [{ name, path }].
export function writeEdgeCases(folder) {
  return edgeCases().map(({ name, bytes: content, title }) => {
    const path = join(folder, name);
    writeFileSync(path, content);
    return { name, path, title };
  });
}

// The index of the first differing byte of two buffers, or -1.
export function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i += 1) if (a[i] !== b[i]) return i;
  return a.length === b.length ? -1 : n;
}
