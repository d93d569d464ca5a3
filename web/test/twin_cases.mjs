// The command line's promises about names and files, kept by node web/convert.mjs as well: each
// case runs through `tonemill -q` and through convert.mjs, each in a folder of its own set up
// alike, and the two must agree on the exit status (or the signal that ended the run), standard
// output, standard error and the files left in the folder (names, kinds, link targets, bytes).
//
// Names are bytes: every argument goes through sh and printf, so that a name that is not UTF-8
// reaches both programs as it is.
import { spawn, spawnSync } from 'node:child_process';
import {
  closeSync, constants, lstatSync, mkdirSync, openSync, readFileSync, readSync, readdirSync, readlinkSync, rmSync,
  symlinkSync, writeFileSync,
} from 'node:fs';
import { join } from 'node:path';

import { escapedName } from '../convert.mjs';
import { ayCases, ayFile, changingTune, formatCases, longTune, random } from './support.mjs';

const b = (text) => Buffer.from(text, 'latin1');

const formatCase = (name) => Buffer.from(formatCases().find((c) => c.name === name).bytes);

// A standard PSG file whose first two frames hold more writes than the cap lets through.
const twiceCapped = () => Buffer.from([0x50, 0x53, 0x47, 0x1a, ...new Array(12).fill(0),
  ...Array.from({ length: 40010 }, (_, i) => [i % 14, i & 0xff]).flat(), 0xff]);

// A YM5! file of 150 frames, then its forms that convert with a warning.
const plainYm = () => Buffer.from(formatCases()[0].bytes);
function ymWithSidVoice() {
  const ym = plainYm();
  const frames = 150;
  const at = ym.length - 4 - 16 * frames;
  const reg = (r, f) => ((ym[19] & 1) !== 0 ? at + r * frames + f : at + 16 * f + r);
  for (let f = 0; f < 10; f += 1) {
    ym[reg(1, f)] |= 0x10;  // slot 1 on voice A
    ym[reg(6, f)] |= 0x20;  // its timer's predivisor
    ym[reg(14, f)] = 50;    // and count
  }
  return ym;
}

// The cases: args as the user types them (strings are latin1 bytes); files the folder holds first
// (a string value is a link's target, null a FIFO); stdout the folder's file that standard output
// is appended to, terminal for a terminal instead, readerGone for a pipe whose reader has closed
// it; stdin the file standard input reads; feed a FIFO into which in.psg is written, drain one
// that is read from; interrupt a signal sent once a first byte came from drain; blocks a file
// size limit (ulimit -f); expect what the command line's results include, so that the case
// tests what it names.
export function twinCases(tune) {
  const long = Buffer.from(longTune(20));
  const ay = Buffer.from(ayCases()[0].bytes);
  return [
    // A .ay file's songs, as the command line chooses and names them.
    { label: 'a .ay file: its first song', args: ['in.ay'], files: { 'in.ay': ay } },
    { label: 'a .ay song chosen, its length and timing', args: ['--song=1', '--length', '0.5', '--timing', '128k', 'in.ay', 'o.wav'],
      files: { 'in.ay': ay } },
    { label: '--song all, each song and its channel files', args: ['--song', 'all', '--stems', 'in.ay', 'out.wav'],
      files: { 'in.ay': ay } },
    { label: 'a .ay song\'s beeper file among FLAC channel files, 16-bit', args: ['--stems', '--format', 'flac', '--pcm16', '--song', '1', 'in.ay'],
      files: { 'in.ay': ay } },
    { label: 'a .ay song whose beeper never sounds: no beeper file', args: ['--stems', 'in.ay', 'o.wav'],
      files: { 'in.ay': Buffer.from(ayFile({ songs: [changingTune('quiet', 10, 0, 0x20, 0)] })) } },
    { label: '--song all stops at a song whose output would replace a recording', args: ['--song', 'all', 'in.ay', 'out.wav'],
      files: { 'in.ay': ay, 'out-2.wav': tune }, expect: { stderr: 'tonemill: out-2.wav: the output would replace a PSG, YM, VTX or AY file\n' } },
    { label: '--song all to standard output', args: ['--song', 'all', 'in.ay', '-'], files: { 'in.ay': ay }, stdout: 'out' },
    { label: 'a song the file has not', args: ['--song', '3', 'in.ay'], files: { 'in.ay': ay },
      expect: { stderr: 'tonemill: in.ay: there is no song 3: the file has 2 songs\n' } },
    { label: '--song on another file: played as without it', args: ['--song', '2', '--length', '1', 'in.psg'], files: { 'in.psg': tune } },
    { label: 'a missing input whose name forges a line', args: ['forged\n\x1b[31mtonemill: x.psg: done\x1b[0m'] },
    { label: 'a name with control bytes and C1 controls, converted', args: ['\x1b]0;\x07\x7f\xc2\x85.psg'],
      files: { '\x1b]0;\x07\x7f\xc2\x85.psg': tune } },
    { label: 'a name that is not UTF-8, converted', args: ['\xff\xfe\xc0\x80\xed\xa0\x80.psg'],
      files: { '\xff\xfe\xc0\x80\xed\xa0\x80.psg': tune } },
    { label: 'a name that is not UTF-8 as the output, with its channel files', args: ['--stems', 'in.psg', 'caf\xe9.wav'],
      files: { 'in.psg': tune } },
    { label: 'valid UTF-8 and a backslash as they are', args: ['caf\xc3\xa9\\.psg'], files: { 'caf\xc3\xa9\\.psg': tune } },
    { label: 'a 250-byte name', args: [`${'n'.repeat(246)}.psg`], files: { [`${'n'.repeat(246)}.psg`]: tune } },
    { label: 'a 250-byte name with channel files', args: ['--stems', 'in.psg', `${'m'.repeat(245)}.wav`],
      files: { 'in.psg': tune } },
    { label: 'an output that is a link: written through it', args: ['in.psg', 'link.wav'],
      files: { 'in.psg': tune, 'link.wav': 'old.wav', 'old.wav': b('older bytes') } },
    { label: 'an output that is a link to nothing yet', args: ['in.psg', 'link.wav'],
      files: { 'in.psg': tune, 'link.wav': 'new.wav' } },
    { label: 'a link to the input', args: ['in.psg', 'link.wav'], files: { 'in.psg': tune, 'link.wav': 'in.psg' } },
    { label: 'a link to another recording', args: ['in.psg', 'link.wav'],
      files: { 'in.psg': tune, 'other.psg': tune, 'link.wav': 'other.psg' } },
    { label: 'two outputs through one link', args: ['--stems', 'in.psg', 'x.wav'],
      files: { 'in.psg': tune, 'x-a.wav': 'x.wav' } },
    { label: '- is standard output', args: ['in.psg', '-'], files: { 'in.psg': tune }, stdout: 'out' },
    { label: '/dev/stdout is standard output', args: ['in.psg', '/dev/stdout'], files: { 'in.psg': tune }, stdout: 'out' },
    { label: 'standard output a terminal', args: ['in.psg', '-'], files: { 'in.psg': tune }, terminal: true,
      expect: { stdout: 'tonemill: standard output: is a terminal; redirect the WAV to a file or a pipe (tonemill song.psg - > song.wav)\n' } },
    { label: 'standard output a terminal by its name', args: ['in.psg', '/dev/stdout'], files: { 'in.psg': tune }, terminal: true,
      expect: { stdout: 'tonemill: /dev/stdout: is a terminal' } },
    // A file size limit stops the WAV part way: standard output, a file, gets its old size back.
    { label: 'standard output that fills up', args: ['in.psg', '-'], files: { 'in.psg': tune, out: b('older\n') },
      stdout: 'out', blocks: 20, expect: { stderr: 'tonemill: standard output: File too large\n' } },
    { label: 'a FIFO as the input', args: ['pipe.psg', 'out.wav'], files: { 'pipe.psg': null, 'in.psg': tune }, feed: 'pipe.psg' },
    { label: '- as the input is standard input', args: ['-', 'out.wav'], files: { 'in.psg': tune }, stdin: 'in.psg' },
    { label: '- to -', args: ['-', '-'], files: { 'in.psg': tune }, stdin: 'in.psg', stdout: 'out' },
    { label: 'a reader of standard output that has gone', args: ['in.psg', '-'], files: { 'in.psg': tune }, readerGone: true,
      expect: { signal: 'SIGPIPE' } },
    { label: 'standard output holding a recording', args: ['in.psg', '-'], files: { 'in.psg': tune, 'held.psg': tune },
      stdout: 'held.psg' },
    { label: 'standard output that is the input', args: ['in.psg', '-'], files: { 'in.psg': tune }, stdout: 'in.psg' },
    { label: 'channel files beside standard output', args: ['--stems', 'in.psg', '-'], files: { 'in.psg': tune }, stdout: 'out' },
    { label: 'channel files beside a device', args: ['--stems', 'in.psg', '/dev/null'], files: { 'in.psg': tune } },
    { label: 'a FIFO as the output', args: ['in.psg', 'pipe.wav'], files: { 'in.psg': tune, 'pipe.wav': null }, drain: 'pipe.wav' },
    { label: 'an endless input: read to the limit and one byte', args: ['/dev/zero', 'z.wav'] },
    { label: 'a folder as the input', args: ['.', 'z.wav'] },
    { label: 'a YM file that ends without its End! marker: converted with a warning', args: ['cut.ym'],
      files: { 'cut.ym': plainYm().subarray(0, -2) } },
    { label: 'a YM file with a SID voice: converted, its effect played', args: ['sid.ym'], files: { 'sid.ym': ymWithSidVoice() } },
    // Named on standard error in the reader's own words: the module's refusal() gives them.
    { label: 'two frames ended by the write cap', args: ['cap.psg'], files: { 'cap.psg': twiceCapped() } },
    { label: 'the write cap with the WAV on standard output', args: ['cap.psg', '-'], files: { 'cap.psg': twiceCapped() },
      stdout: 'out' },
    { label: 'a PSG file cut inside its last record', args: ['cut.psg'], files: { 'cut.psg': Buffer.concat([tune, b('\x07')]) } },
    { label: 'a YM file cut short in its text', args: ['text.ym'], files: { 'text.ym': plainYm().subarray(0, 40) } },
    { label: 'a YM file whose frame rate is out of bounds', args: ['fast.ym'], files: { 'fast.ym': formatCase('bad-frame-rate.ym') } },
    { label: 'a YM4! file', args: ['four.ym'], files: { 'four.ym': formatCase('version-four.ym') } },
    // FLAC: chosen by --format or by a .flac name, tagged with a YM file's fields; as a pipe
    // takes it (no MD5 signature) on standard output and into a FIFO.
    { label: 'a .flac name: a tagged FLAC', args: ['song.ym', 'out.flac'], files: { 'song.ym': plainYm() } },
    { label: '--format flac derives .flac names, with the channel files', args: ['--format', 'flac', '--stems', 'song.ym'],
      files: { 'song.ym': plainYm() } },
    { label: '--flac-level 8 and 16-bit samples', args: ['--pcm16', '--flac-level', '8', 'in.psg', 'x.FLAC'],
      files: { 'in.psg': tune } },
    { label: '--flac-level=0 with the channel files', args: ['--flac-level=0', '--stems', 'in.psg', 'x.flac'],
      files: { 'in.psg': tune } },
    { label: 'a FLAC under a .wav name: warned', args: ['--format=flac', 'in.psg', 'x.wav'], files: { 'in.psg': tune },
      expect: { stderr: 'warning: the file is a FLAC, whatever its extension says' } },
    { label: 'a WAV under a .flac name: warned', args: ['--format', 'wav', 'in.psg', 'x.flac'], files: { 'in.psg': tune },
      expect: { stderr: 'warning: the file is a WAV, whatever its extension says' } },
    { label: 'a recording named .wav, --format flac: a.flac', args: ['--format', 'flac', 'a.wav'], files: { 'a.wav': tune } },
    { label: 'a recording named .flac, --format flac: its own output', args: ['--format', 'flac', 'a.flac'],
      files: { 'a.flac': tune }, expect: { status: 1 } },
    { label: 'a FLAC on standard output', args: ['--format', 'flac', 'in.psg', '-'], files: { 'in.psg': tune, out: b('older\n') },
      stdout: 'out' },
    { label: 'a FLAC into a FIFO', args: ['song.ym', 'pipe.flac'], files: { 'song.ym': plainYm(), 'pipe.flac': null }, drain: 'pipe.flac' },
    { label: '--info of a FLAC names its WAV size', args: ['--info', '--format', 'flac', 'song.ym'], files: { 'song.ym': plainYm() },
      expect: { stdout: 'as a WAV; the FLAC\'s size is known only once encoded' } },
    ...['SIGINT', 'SIGTERM', 'SIGHUP'].map((signal) => ({
      label: `${signal} while the channel files are written`, args: ['--stems', 'long.psg', 'x.wav'],
      files: { 'long.psg': long, 'x-a.wav': null }, interrupt: signal, drain: 'x-a.wav' })),
  ];
}

// Sets the folder up as the case says.
function setUp(dir, files) {
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir);
  for (const [name, content] of Object.entries(files ?? {})) {
    const path = Buffer.concat([b(`${dir}/`), b(name)]);
    if (content === null) spawnSync('mkfifo', [path.toString('latin1')]);
    else if (typeof content === 'string') symlinkSync(b(content), path);
    else writeFileSync(path, content);
  }
}

// What the folder holds, as a line a name: "NAME -> TARGET", "NAME (fifo)" or "NAME BYTES-HEX-DIGEST".
function listing(dir) {
  return readdirSync(dir, { encoding: 'buffer' }).sort(Buffer.compare).map((name) => {
    const path = Buffer.concat([b(`${dir}/`), name]);
    const st = lstatSync(path);
    const shown = JSON.stringify(name.toString('latin1'));
    if (st.isSymbolicLink()) return `${shown} -> ${readlinkSync(path, { encoding: 'buffer' }).toString('latin1')}`;
    if (st.isFIFO()) return `${shown} (fifo)`;
    const bytes = readFileSync(path);
    let sum = 0;
    for (const byte of bytes) sum = (Math.imul(sum, 31) + byte) >>> 0;
    return `${shown} ${bytes.length} bytes, sum ${sum}`;
  }).join('\n');
}

const octal = (text) => Array.from(b(text), (byte) => `\\${byte.toString(8).padStart(3, '0')}`).join('');
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// Runs command (plain words) and args (bytes) in dir; resolves to { status, signal, stdout, stderr }.
async function run(command, c, dir) {
  const limit = c.blocks !== undefined ? `ulimit -f ${c.blocks}; ` : '';
  const script = `cd '${dir}' && ${limit}exec ${command.map((word) => `'${word}'`).join(' ')} ${c.args.map((a) => `"$(printf '${octal(a)}')"`).join(' ')}`;
  if (c.terminal) return runOnTerminal(script);
  const at = (name) => join(dir, name);
  const stdin = c.stdin !== undefined ? openSync(at(c.stdin), 'r') : 'ignore';
  const stdout = c.stdout !== undefined ? openSync(at(c.stdout), 'a') : 'pipe';
  // A FIFO's reader, open before the run begins: the run writes into it, and a run to interrupt
  // is interrupted once a first byte has come.
  const reader = c.drain !== undefined ? openSync(at(c.drain), constants.O_RDONLY | constants.O_NONBLOCK) : null;
  const child = spawn('sh', ['-c', script], { stdio: [stdin, stdout, 'pipe'] });
  const out = [];
  const err = [];
  if (c.readerGone) child.stdout.destroy();
  else child.stdout?.on('data', (chunk) => out.push(chunk));
  child.stderr.on('data', (chunk) => err.push(chunk));
  const ended = new Promise((resolve) => { child.on('close', (status, signal) => resolve({ status, signal })); });
  let done = false;
  ended.then(() => { done = true; });
  if (c.feed !== undefined) writeFileSync(at(c.feed), readFileSync(at('in.psg')));
  if (reader !== null) {
    const chunk = Buffer.alloc(65536);
    let interrupted = false;
    while (!done) {
      let n = 0;
      try {
        n = readSync(reader, chunk, 0, chunk.length, null);
      } catch (error) {
        if (error.code !== 'EAGAIN') throw error;
      }
      if (n > 0 && c.interrupt !== undefined && !interrupted) {
        interrupted = true;
        child.kill(c.interrupt);
        break;
      }
      if (n === 0) await sleep(5);
    }
  }
  const { status, signal } = await ended;
  if (reader !== null) closeSync(reader);
  for (const fd of [stdin, stdout]) if (typeof fd === 'number') closeSync(fd);
  return {
    status, signal, stdout: Buffer.concat(out).toString('latin1'), stderr: Buffer.concat(err).toString('latin1'),
  };
}

// Runs script with a terminal as its standard streams (script(1)): what the terminal showed.
function runOnTerminal(script) {
  const result = spawnSync('script', ['-qec', 'sh -c "$TWIN_SCRIPT"', '/dev/null'],
    { env: { ...process.env, TWIN_SCRIPT: script }, stdio: ['ignore', 'pipe', 'pipe'] });
  return {
    status: result.status, signal: result.signal, stdout: result.stdout.toString('latin1').replaceAll('\r\n', '\n'),
    stderr: result.stderr.toString('latin1'),
  };
}

// Runs every case through both; returns the differences found, as lines (none: all agree).
export async function compareTwins(native, convert, scratch, tune, only) {
  const differences = [];
  const cases = twinCases(tune).filter((c) => only === undefined || c.label.includes(only));
  for (const c of cases) {
    const seen = [];
    for (const [runner, command] of [['native', [native, '-q']], ['node', [process.execPath, convert]]]) {
      const dir = join(scratch, runner);
      setUp(dir, c.files);
      const result = await run(command, c, dir);
      seen.push({ runner, ...result, files: listing(dir) });
    }
    const [want, got] = seen;
    // A case proves nothing if the command line did not meet what it is about (a case to
    // interrupt that finished first): expect holds what its results include.
    const expected = { ...c.expect, ...(c.interrupt !== undefined ? { signal: c.interrupt } : {}) };
    for (const [field, value] of Object.entries(expected)) {
      const met = typeof value === 'string' ? String(want[field]).includes(value) : want[field] === value;
      if (!met) differences.push(`${c.label}: tonemill gave ${field} ${JSON.stringify(want[field])}, without ${JSON.stringify(value)}`);
    }
    for (const field of ['status', 'signal', 'stdout', 'stderr', 'files']) {
      if (want[field] !== got[field]) {
        differences.push(`${c.label} (${c.args.map((a) => JSON.stringify(a)).join(' ')}): ${field}:\n`
          + `  tonemill:     ${JSON.stringify(want[field])}\n  convert.mjs:  ${JSON.stringify(got[field])}`);
      }
    }
  }
  return { differences, count: cases.length };
}

// Names of random bytes, weighted to the edges of the rule: control bytes, DEL, C1 controls,
// bytes outside UTF-8, overlong forms, surrogates, code points past U+10FFFF, cut sequences.
function randomNames(count, seed) {
  const next = random(seed);
  const pieces = [[0x01], [0x09], [0x0a], [0x0d], [0x1b], [0x5c], [0x7f], [0x80], [0xff], [0xc0, 0x80], [0xc1, 0xbf],
    [0xc2, 0x80], [0xc2, 0x9f], [0xc2, 0xa0], [0xc3, 0xa9], [0xe0, 0x9f, 0x80], [0xe0, 0xa0, 0x80], [0xed, 0x9f, 0xbf],
    [0xed, 0xa0, 0x80], [0xef, 0xbf, 0xbf], [0xf0, 0x8f, 0x80, 0x80], [0xf0, 0x90, 0x80, 0x80], [0xf4, 0x8f, 0xbf, 0xbf],
    [0xf4, 0x90, 0x80, 0x80], [0xf5, 0x80], [0xe2, 0x82], [0xf0, 0x9f, 0x8e]];
  return Array.from({ length: count }, () => {
    const bytes = [];
    const length = 1 + Math.floor(next() * 8);
    for (let i = 0; i < length; i += 1) {
      if (next() < 0.6) bytes.push(...pieces[Math.floor(next() * pieces.length)]);
      else bytes.push(1 + Math.floor(next() * 255));
    }
    // Never a '/' inside, and an 'x' at the end, which the shell's $(...) would not keep as a newline.
    return Buffer.from([...bytes.map((byte) => (byte === 0x2f ? 0x2e : byte)), 0x78]);
  });
}

// The names' printed forms, convert.mjs's against the command line's (`tonemill --info` names
// each missing file on standard error; scratch is an empty folder): the differences, as lines.
export function compareEscapes(native, scratch, count = 400, seed = 31) {
  const names = randomNames(count, seed);
  const script = `exec '${native}' --info ${names.map((n) => `"$(printf '${octal(n.toString('latin1'))}')"`).join(' ')}`;
  const result = spawnSync('sh', ['-c', script], { cwd: scratch, encoding: 'buffer' });
  const printed = result.stderr.toString('latin1').trimEnd().split('\n')
    .map((line) => /^tonemill: (.*): No such file or directory$/.exec(line)?.[1]);
  return names.map((name, i) => ({ name, want: printed[i], got: escapedName(name) }))
    .filter(({ want, got }) => want !== Buffer.from(got).toString('latin1'))
    .map(({ name, want, got }) => `${name.toString('hex')}: tonemill prints ${JSON.stringify(want)}, convert.mjs ${JSON.stringify(got)}`);
}
