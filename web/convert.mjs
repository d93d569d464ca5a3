#!/usr/bin/env node
// Converts a PSG, YM, VTX or .ay file with the page's WebAssembly module, under node:
//
//   node web/convert.mjs [--pcm16] [--stems] [--info] [--format wav|flac] [--flac-level N]
//                        [--song N|all] [--length SECONDS] [--timing format|128k] IN [OUT.wav|OUT.flac]
//
// with the file's own settings (its chip, clock, frame rate and stereo layout), as the command
// line without render options but a .ay file's --song, --length and --timing, run with -q.
// --song all writes song n into OUT-n.wav, each song a run of its own, stopping at the first
// that fails. As the command line, an output name ending in .flac
// gives a FLAC (tagged with the recording's fields) unless --format says otherwise, and
// --format flac derives a .flac name.
//
// The same module and the same JavaScript as the page, so its bytes are the page's bytes; the
// tests compare them with the command line's. The output name, when none is given, is the one
// the command line derives. The module is taken from build-web/site (`make web`), or from the
// folder that TONEMILL_SITE names. Exit status: 0 done, 1 refused or not written, 2 usage; an
// interrupted run ends by its signal.
//
// As the command line, it keeps the user's files: every output is checked before anything is
// written (never the input, never another recording, never two outputs onto one file, never a
// terminal), each regular file is written beside its final name (through a symbolic link, beside
// the file it leads to) and renamed into place once every output is complete, and on any failure
// or SIGINT, SIGTERM or SIGHUP the temporary files go and the older outputs stay as they were.
// "-" is standard input as the input and standard output as the output. Names are bytes, as the
// command line takes them, and are printed escaped as it prints them. A failure prints the
// command line's line on standard output and `tonemill: NAME: reason` on standard error; a
// damaged or partly rendered recording converts with the command line's warnings.
import { randomBytes } from 'node:crypto';
import {
  accessSync, closeSync, constants, fchmodSync, fstatSync, ftruncateSync, lstatSync, openSync, read, readFileSync, readSync,
  readlinkSync, realpathSync, renameSync, statSync, unlinkSync, write, writeSync,
} from 'node:fs';
import { open, readFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { isatty } from 'node:tty';
import { fileURLToPath, pathToFileURL } from 'node:url';

const USAGE = 'use: node web/convert.mjs [--pcm16] [--stems] [--info] [--format wav|flac] [--flac-level N] '
  + '[--song N|all] [--length SECONDS] [--timing format|128k] input.psg|.ym|.vtx|.ay [output.wav|output.flac]';

// The command line's lines.
const CANNOT_OPEN_INPUT = 'Cannot open input file.';
const TOO_LARGE_LINES = ['This version cannot handle data more than 2Mb.',
  'If the limitation is fatal for you, write me a letter please.',
  'Bug reports: see README.md in the tonemill sources for where to send them.'];
const WRITE_CAP_LINES = ['Bad PSG-record. No interrupt marker found.', 'Internal buffer overflow. Generating an interrupt!..'];
const REPLACES_INPUT = 'Output file would replace the input file. Process terminated.';
// A FLAC's limit: the samples its STREAMINFO counts in 36 bits, not a WAV's 4 GB.
const FLAC_MAX_SAMPLES = 2 ** 36 - 1;
const TOO_LONG_FOR_FLAC = 'The output would exceed the 68719476735 samples that a FLAC file can count. Process terminated.';
// --info's size line for a FLAC, whose size is known only once it is encoded: the WAV's, named.
const FLAC_SIZE_LINE = '$1 as a WAV; the FLAC\'s size is known only once encoded';
const TOO_LONG_FOR_FLAC_REASON = 'the output would exceed the 68719476735 (2^36 - 1) samples that a FLAC file can count';
const REPLACES_RECORDING = 'Output file would replace a PSG, YM, VTX or AY file. Process terminated.';
const OUTPUTS_COLLIDE = 'Two of the output files would be one file. Process terminated.';
const CANNOT_WRITE = 'Unable to write specified file.';
const STEMS_NEED_A_FILE = '--stems writes its channel files beside a regular output file, not beside a device, '
  + 'a pipe or standard output';
const IS_A_TERMINAL = 'is a terminal; redirect the WAV to a file or a pipe (tonemill song.psg - > song.wav)';

// What follows the line of an input that cannot be read or an output that cannot be written.
const FATAL_LINES = ['Runtime error.', "If you think that you've started the program correct,",
  'write me a letter with your bug-report please.', TOO_LARGE_LINES[2], '', 'And... I\'m sorry :-('];

const STANDARD_STREAM = '-';
// The signals that remove the temporary files and end the run, as the command line's.
const INTERRUPTS = ['SIGINT', 'SIGTERM', 'SIGHUP'];
// Links followed before giving up, as the kernel does for a path.
const MAX_LINKS = 40;
// The bytes of the final name that the temporary file's name keeps, so that it fits where the
// final name fits.
const TEMP_NAME_KEEP = 120;

// ---- Names: bytes, as the command line takes them ----

// The arguments as the bytes the process was given: node decodes argv as UTF-8 and replaces what
// is not, so they are read from /proc/self/cmdline, whose last entries are the script's
// arguments. Where that is missing or does not match, the decoded arguments are all there is.
function argumentBytes() {
  const given = process.argv.slice(2);
  try {
    const entries = [];
    const all = readFileSync('/proc/self/cmdline');
    for (let at = 0; at < all.length;) {
      const end = all.indexOf(0, at);
      entries.push(all.subarray(at, end === -1 ? all.length : end));
      at = end === -1 ? all.length : end + 1;
    }
    const ours = entries.slice(entries.length - given.length);
    if (ours.length === given.length && ours.every((bytes, i) => bytes.toString() === given[i])) return ours;
  } catch {
    // no /proc
  }
  return given.map((arg) => Buffer.from(arg));
}

const is = (name, text) => name.toString('latin1') === text;

// The length of the valid UTF-8 sequence at bytes[at] (1 for ASCII), or 0 for none: overlong
// forms, surrogates and code points past U+10FFFF are not valid.
function utf8Sequence(bytes, at) {
  const lead = bytes[at];
  let length = 0;
  if (lead < 0x80) length = 1;
  else if (lead >= 0xc2 && lead < 0xe0) length = 2;
  else if (lead >= 0xe0 && lead < 0xf0) length = 3;
  else if (lead >= 0xf0 && lead < 0xf5) length = 4;
  if (length === 0 || at + length > bytes.length) return 0;
  for (let i = 1; i < length; i += 1) if ((bytes[at + i] & 0xc0) !== 0x80) return 0;
  const second = bytes[at + 1];
  if ((lead === 0xe0 && second < 0xa0) || (lead === 0xed && second >= 0xa0)
      || (lead === 0xf0 && second < 0x90) || (lead === 0xf4 && second >= 0x90)) return 0;
  return length;
}

const SHORT_ESCAPES = new Map([[0x0a, '\\n'], [0x09, '\\t'], [0x0d, '\\r'], [0x5c, '\\\\']]);

// A name as the command line's console lines show it: printable ASCII and valid UTF-8 as they
// are; a backslash "\\"; a newline, a tab and a carriage return "\n", "\t", "\r"; every other
// control byte (C0, DEL, each byte of a C1 control) and every byte outside valid UTF-8 "\xHH".
export function escapedName(name) {
  const bytes = typeof name === 'string' ? Buffer.from(name) : name;
  let out = '';
  for (let at = 0; at < bytes.length;) {
    const byte = bytes[at];
    const length = utf8Sequence(bytes, at);
    const sequence = bytes.subarray(at, at + (length === 0 ? 1 : length));
    const c1 = length === 2 && byte === 0xc2 && bytes[at + 1] < 0xa0;
    if (SHORT_ESCAPES.has(byte)) out += SHORT_ESCAPES.get(byte);
    else if (length === 0 || byte < 0x20 || byte === 0x7f || c1) {
      for (const b of sequence) out += `\\x${b.toString(16).padStart(2, '0')}`;
    } else out += sequence.toString();
    at += sequence.length;
  }
  return out;
}

// The module derives names from text: each byte past ASCII goes to it as a code point of its own
// (U+E080 to U+E0FF) and comes back as that byte, so that any name, UTF-8 or not, keeps its bytes.
const toModule = (name) => Array.from(name, (b) => String.fromCharCode(b < 0x80 ? b : 0xe000 + b)).join('');
const fromModule = (text) => Buffer.from(Array.from(text, (c) => c.charCodeAt(0) & 0xff));

const lastSlash = (path) => path.lastIndexOf(0x2f);
const folderPart = (path) => path.subarray(0, lastSlash(path) + 1);
const lastPart = (path) => path.subarray(lastSlash(path) + 1);

// The extension of a name's last component, in small letters, not counting the name's leading
// dots ("" for none): the command line's rule for which format a name asks for.
function extensionOf(name) {
  const last = lastPart(name).toString('latin1');
  const stem = last.replace(/^\.+/, '');
  const dot = stem.lastIndexOf('.');
  return dot === -1 ? '' : stem.slice(dot + 1).replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// The extensions of other audio formats than WAV, under which the command line warns that it
// wrote a WAV (or, for all but .flac, a FLAC).
const OTHER_AUDIO_EXTENSIONS = ['aac', 'aif', 'aifc', 'aiff', 'alac', 'ape', 'au', 'caf', 'flac', 'm4a',
  'mka', 'mp2', 'mp3', 'mpc', 'oga', 'ogg', 'opus', 'w64', 'wma', 'wv'];

function extensionMisnames(name, format) {
  const extension = extensionOf(name);
  if (extension === format) return false;
  return extension === 'wav' || OTHER_AUDIO_EXTENSIONS.includes(extension);
}

// ---- The console ----

const writeLine = (fd, text) => {
  try {
    writeSync(fd, `${text}\n`);
  } catch {
    // a console that cannot be written to does not stop a run
  }
};
const printError = (name, reason) => writeLine(2, `tonemill: ${escapedName(name)}: ${reason}`);

// Seconds from 0 to 3600 with up to three decimals, in milliseconds, as the command line reads
// --length; undefined for anything else.
function parseSeconds(text) {
  const match = /^([0-9]+)(?:\.([0-9]{1,3}))?$/.exec(text);
  if (match === null) return undefined;
  const ms = Number(match[1]) * 1000 + Number((match[2] ?? '').padEnd(3, '0'));
  return ms <= 3600 * 1000 ? ms : undefined;
}

// A .ay file's options, as the command line takes them (value after the option or after "="):
// each sets its field of options.render from the value, or says what it needs.
const SONG_OPTIONS = {
  '--song': { needs: 'a song number from 1 to 256, or all',
    take: (v, o) => {
      if (v === 'all') o.allSongs = true;
      else if (/^[0-9]{1,3}$/.test(v) && Number(v) >= 1 && Number(v) <= 256) Object.assign(o, { allSongs: false, song: Number(v) });
      else return false;
      return true;
    } },
  '--length': { needs: 'seconds from 0 to 3600 (up to three decimals)',
    take: (v, o) => { o.length_ms = parseSeconds(v); return o.length_ms !== undefined; } },
  '--timing': { needs: 'format or 128k',
    take: (v, o) => { o.timing = v === '128k' ? 1 : 0; return v === '128k' || v === 'format'; } },
};

// The command line's warning for a .ay file's options given for another kind of file, after
// its conversion: '' when none was given.
function idleOptionsWarning(render) {
  const given = [['--song', render.song !== undefined || render.allSongs], ['--length', render.length_ms !== undefined],
    ['--timing', render.timing !== undefined]].filter(([, set]) => set).map(([name]) => name);
  if (given.length === 0) return '';
  const listed = given.length === 1 ? given[0] : `${given.slice(0, -1).join(', ')} and ${given.at(-1)}`;
  return `${listed} ${given.length === 1 ? 'applies' : 'apply'} to .ay files only: here ${given.length === 1 ? 'it has' : 'they have'} no effect`;
}

// An option's value: after '=' in the argument, else the next argument (null for none).
function optionValue(args, i, name) {
  const arg = args[i].toString('latin1');
  if (arg.startsWith(`${name}=`)) return { value: arg.slice(name.length + 1), last: i };
  return { value: i + 1 < args.length ? args[i + 1].toString('latin1') : null, last: i + 1 };
}

const takesValue = (arg, name) => is(arg, name) || arg.toString('latin1').startsWith(`${name}=`);

function parse(args) {
  const options = { pcm16: false, stems: false, info: false, format: null, flacLevel: null, names: [], render: {} };
  let optionsEnd = false;
  for (let i = 0; i < args.length; i += 1) {
    const arg = args[i];
    const text = arg.toString('latin1');
    const equals = text.indexOf('=');
    const songOption = SONG_OPTIONS[equals === -1 ? text : text.slice(0, equals)];
    if (!optionsEnd && takesValue(arg, '--format')) {
      const { value, last } = optionValue(args, i, '--format');
      if (value !== 'wav' && value !== 'flac') return { badValue: '--format needs wav or flac' };
      options.format = value;
      i = last;
    } else if (!optionsEnd && takesValue(arg, '--flac-level')) {
      const { value, last } = optionValue(args, i, '--flac-level');
      if (value === null || !/^[0-9]+$/.test(value) || Number(value) > 8) {
        return { badValue: '--flac-level needs a compression level from 0 to 8' };
      }
      options.flacLevel = Number(value);
      i = last;
    } else if (!optionsEnd && is(arg, '--')) optionsEnd = true;
    else if (!optionsEnd && is(arg, '--pcm16')) options.pcm16 = true;
    else if (!optionsEnd && is(arg, '--stems')) options.stems = true;
    else if (!optionsEnd && (is(arg, '--info') || is(arg, '-i'))) options.info = true;
    else if (!optionsEnd && songOption !== undefined) {
      const name = equals === -1 ? text : text.slice(0, equals);
      const { value, last } = optionValue(args, i, name);
      if (value === null || !songOption.take(value, options.render)) return { badValue: `${name} needs ${songOption.needs}` };
      i = last;
    } else if (!optionsEnd && arg[0] === 0x2d && arg.length > 1) return { unknown: arg };
    else options.names.push(arg);
  }
  return options;
}

// The module's options for a .ay file's song (song: 1 for the first), null for none given.
function renderOptions(render, song) {
  const options = { song, length_ms: render.length_ms, timing: render.timing };
  return options.song === undefined && options.length_ms === undefined && options.timing === undefined ? null : options;
}

// A refusal or failure: the command line's line (if any) on the console, the named reason on
// standard error.
class Failure extends Error {
  constructor(name, reason, line = '', status = 1) {
    super(reason);
    this.fileName = name;
    this.line = line;
    this.status = status;
  }
}

// The C library's words for the errors whose words in node (libuv's) are others.
const STRERROR = {
  EIO: 'Input/output error', ENOMEM: 'Cannot allocate memory', EBUSY: 'Device or resource busy', EEXIST: 'File exists',
  EXDEV: 'Invalid cross-device link', EISDIR: 'Is a directory', ENFILE: 'Too many open files in system',
  ETXTBSY: 'Text file busy', ESPIPE: 'Illegal seek', ENAMETOOLONG: 'File name too long',
  ELOOP: 'Too many levels of symbolic links', ENOTSUP: 'Operation not supported',
};

// The system's words for a failed call, as the command line prints them: "No space left on
// device" from node's "ENOSPC: no space left on device, write".
function systemReason(error) {
  if (STRERROR[error.code] !== undefined) return STRERROR[error.code];
  const words = /^[A-Z0-9]+: (.*?), \w+/.exec(error.message)?.[1];
  return words === undefined ? error.message : words[0].toUpperCase() + words.slice(1);
}

const systemError = (code) => Object.assign(new Error(code), { code });

// ---- Interruption: what a signal removes before the run ends by it ----

const temporaries = new Set();  // the temporary files' paths, until renamed or removed
let standardOutputSize = -1;    // standard output that is a regular file: its size at the start

function removeTemporaries() {
  for (const path of temporaries) {
    try {
      unlinkSync(path);
    } catch {
      // already gone
    }
  }
  temporaries.clear();
  if (standardOutputSize >= 0) {
    try {
      ftruncateSync(1, standardOutputSize);
    } catch {
      // not ours to mend
    }
    standardOutputSize = -1;
  }
}

// Ends the process by the signal with its default action, as the shell expects of an interrupted
// command (status 128 + n): with its last listener gone, node gives the signal its default back.
function endBySignal(signal) {
  process.removeAllListeners(signal);
  process.on(signal, () => {});
  process.removeAllListeners(signal);
  process.kill(process.pid, signal);
  process.exit(128 + constants.signals[signal]);
}

function installInterrupts() {
  for (const signal of INTERRUPTS) {
    process.on(signal, () => {
      removeTemporaries();
      endBySignal(signal);
    });
  }
}

const readAsync = (fd, ...args) => new Promise((resolve, reject) => {
  read(fd, ...args, (error, n) => (error ? reject(error) : resolve(n)));
});
const writeAsync = (fd, ...args) => new Promise((resolve, reject) => {
  write(fd, ...args, (error, n) => (error ? reject(error) : resolve(n)));
});

// Lets a signal that came during a long call reach its listener before the run goes on.
const letSignalsIn = () => new Promise((resolve) => { setImmediate(resolve); });

// ---- The input ----

// Reads at most the limit and one byte more, as the command line: more is refused as too large.
async function readInput(name, limit) {
  const fromStdin = is(name, STANDARD_STREAM);
  let handle;
  try {
    // A FIFO waits in open for its writer: asynchronous, so that a signal still ends the run.
    handle = fromStdin ? null : await open(name, 'r');
    const id = handle === null ? fstatSync(0) : await handle.stat();
    const bytes = Buffer.alloc(limit + 1);
    let got = 0;
    while (got < bytes.length) {
      // Standard input too is read off the main thread, so that a signal ends a run that waits for it.
      const n = handle === null ? await readAsync(0, bytes, got, bytes.length - got, null)
        : (await handle.read(bytes, got, bytes.length - got, null)).bytesRead;
      if (n === 0) break;
      got += n;
    }
    return { bytes: bytes.subarray(0, got), id };
  } catch (error) {
    throw new Failure(fromStdin ? Buffer.from('standard input') : name, systemReason(error), CANNOT_OPEN_INPUT);
  } finally {
    await handle?.close();
  }
}

// ---- The outputs ----

const statOrNull = (path, follow = true) => {
  try {
    return follow ? statSync(path) : lstatSync(path);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
};

// Follows symbolic links in the last component, as opening the name would, to the file that the
// rename must replace, so that the user's link stays a link. A name that leads nowhere yet is
// that path itself.
function followLinks(name) {
  let path = name;
  for (let i = 0; i < MAX_LINKS; i += 1) {
    const st = statOrNull(path, false);
    if (st === null || !st.isSymbolicLink()) return path;
    const target = readlinkSync(path, { encoding: 'buffer' });
    path = target[0] === 0x2f ? target : Buffer.concat([folderPart(path), target]);
  }
  throw systemError('ELOOP');
}

// The descriptor that a name such as /dev/stdout, /dev/fd/1 or /proc/self/fd/1 stands for (the
// name as given or where its links lead), Infinity for another entry of a descriptor folder, or
// -1. Those names lead to whatever the descriptor holds (a pipe, a terminal, a file), so they are
// opened as they are, never replaced.
function descriptorNamed(name, followed) {
  const fixed = ['/dev/stdin', '/dev/stdout', '/dev/stderr'].findIndex((s) => is(name, s));
  if (fixed !== -1) return fixed;
  for (const path of [name, followed]) {
    const text = path.toString('latin1');
    for (const prefix of ['/dev/fd/', '/proc/self/fd/', `/proc/${process.pid}/fd/`]) {
      if (!text.startsWith(prefix)) continue;
      const digits = text.slice(prefix.length);
      return /^[0-9]{1,9}$/.test(digits) ? Number(digits) : Infinity;
    }
    if (text.startsWith('/proc/') && text.includes('/fd/')) return Infinity;
  }
  return -1;
}

const followedOr = (name) => {
  try {
    return followLinks(name);
  } catch {
    return name;
  }
};

const standardOutputId = () => {
  try {
    return fstatSync(1);
  } catch {
    return null;
  }
};

// Whether a name is standard output: "-", a name of descriptor 1 or the very file that standard
// output is (but /dev/null as both, which cron makes standard output). The console lines go to
// standard error then, so that nothing but the WAV goes where the WAV goes.
function namesStandardOutput(name) {
  if (is(name, STANDARD_STREAM) || descriptorNamed(name, followedOr(name)) === 1) return true;
  try {
    const named = statSync(name);
    const standard = fstatSync(1);
    if (named.isCharacterDevice() && !isatty(1)) return false;
    return named.dev === standard.dev && named.ino === standard.ino;
  } catch {
    return false;
  }
}

// Whether the first bytes of a file hold a PSG, YM or VTX recording or an LHA archive (anything
// the module does not call "not a recording"), or an AY file (ZXAY, which the command line plays
// and never replaces).
function holdsRecording(tonemill, path) {
  let fd;
  try {
    fd = openSync(path, constants.O_RDONLY | constants.O_NONBLOCK);
    const head = new Uint8Array(8);
    const n = readSync(fd, head, 0, head.length, 0);
    if (n === 0) return false;
    if (n >= 4 && Buffer.from(head.subarray(0, 4)).toString('latin1') === 'ZXAY') return true;
    tonemill.describeWith(head.subarray(0, n));
    return true;
  } catch (error) {
    return error.status !== undefined && error.status !== tonemill.status.UNKNOWN_FORMAT;
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

// One output, planned: { name, kind: 'stdout' | 'replaced' | 'inPlace', finalPath, mode, id, error }.
function planOne(name) {
  if (is(name, STANDARD_STREAM)) return { name: Buffer.from('standard output'), kind: 'stdout', id: standardOutputId(), error: null };
  const followed = followedOr(name);
  const fd = descriptorNamed(name, followed);
  // /dev/stdout, /dev/fd/1, /proc/self/fd/1: standard output by another name, written as "-".
  if (fd === 1) return { name, kind: 'stdout', id: standardOutputId(), error: null };
  if (fd >= 0) {
    const out = { name, kind: 'inPlace', id: null, error: null };
    try {
      out.id = statSync(name);
    } catch (error) {
      out.error = error;
    }
    return out;
  }
  const out = { name, kind: 'replaced', finalPath: name, mode: 0o666 & ~process.umask(), id: null, error: null };
  try {
    out.finalPath = followLinks(name);
    const st = statOrNull(out.finalPath);
    if (st === null) return out;
    if (st.isDirectory()) throw systemError('EISDIR');
    out.id = st;
    if (!st.isFile()) {
      out.kind = 'inPlace';
      return out;
    }
    out.mode = st.mode & 0o7777;
    // A file the user may not write keeps its protection, although the folder would let a rename
    // replace it.
    accessSync(out.finalPath, constants.W_OK);
  } catch (error) {
    out.error = error;
  }
  return out;
}

// Where a file not made yet would be: the folder's real path, then the name.
function identityPath(out) {
  const folder = folderPart(out.finalPath);
  try {
    return Buffer.concat([realpathSync(folder.length === 0 ? '.' : folder, { encoding: 'buffer' }), Buffer.from('/'),
      lastPart(out.finalPath)]).toString('latin1');
  } catch {
    return out.finalPath.toString('latin1');
  }
}

function oneFile(a, b) {
  return a.name.equals(b.name) || (a.id !== null && b.id !== null && a.id.dev === b.id.dev && a.id.ino === b.id.ino)
    || (a.kind === 'replaced' && b.kind === 'replaced' && identityPath(a) === identityPath(b));
}

// Checks every output before any is written, in the command line's order: the input first, then
// a recording, then two outputs being one, then an output that cannot be written, then a
// terminal.
function planOutputs(tonemill, names, input) {
  const outputs = names.map(planOne);
  const regularId = (out) => out.id !== null && out.id.isFile();
  for (const out of outputs) {
    if (regularId(out) && input.isFile() && out.id.dev === input.dev && out.id.ino === input.ino) {
      throw new Failure(out.name, 'the output would replace the input file', REPLACES_INPUT);
    }
  }
  for (const out of outputs) {
    const path = { stdout: '/proc/self/fd/1', inPlace: out.name, replaced: out.finalPath }[out.kind];
    if (regularId(out) && holdsRecording(tonemill, path)) {
      throw new Failure(out.name, 'the output would replace a PSG, YM, VTX or AY file', REPLACES_RECORDING);
    }
  }
  outputs.forEach((out, k) => {
    const other = outputs.slice(0, k).find((o) => oneFile(o, out));
    if (other !== undefined) {
      throw new Failure(out.name, `the same file as the output ${escapedName(other.name)}`, OUTPUTS_COLLIDE);
    }
  });
  for (const out of outputs) if (out.error !== null) throw new Failure(out.name, systemReason(out.error), CANNOT_WRITE);
  if (names.length > 1 && outputs[0].kind !== 'replaced') throw new Failure(outputs[0].name, STEMS_NEED_A_FILE);
  // A WAV is never written to a terminal, by "-" or by the terminal's own name: its bytes would
  // only garble it.
  const [first] = outputs;
  const standard = standardOutputId();
  const toStandard = first.kind === 'stdout' || (first.kind === 'inPlace' && first.id !== null && standard !== null
    && first.id.dev === standard.dev && first.id.ino === standard.ino);
  if (toStandard && isatty(1)) throw new Failure(first.name, IS_A_TERMINAL);
  return outputs;
}

// The hidden name beside the final one that a temporary file has until it is renamed.
const temporaryName = (finalPath) => Buffer.concat([folderPart(finalPath), Buffer.from('.'),
  lastPart(finalPath).subarray(0, TEMP_NAME_KEEP), Buffer.from(`.tonemill-${randomBytes(4).toString('hex').slice(0, 6)}`)]);

// Opens an output: a temporary file beside a regular one (registered for removal on interruption),
// a device or FIFO as it is, standard output as it is. Returns { out, fd, handle, path }.
async function openOutput(out) {
  if (out.kind === 'stdout') {
    if (out.id?.isFile()) standardOutputSize = out.id.size;
    return { out, fd: 1, handle: null, path: null };
  }
  if (out.kind === 'inPlace') {
    // A FIFO waits here for its reader, a signal still ending the run.
    const handle = await open(out.name, constants.O_WRONLY | constants.O_TRUNC);
    return { out, fd: handle.fd, handle, path: null };
  }
  for (;;) {
    const path = temporaryName(out.finalPath);
    let fd;
    // Made and registered in one turn, so that no signal comes between the two.
    try {
      fd = openSync(path, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL, 0o600);
    } catch (error) {
      if (error.code === 'EEXIST') continue;
      throw error;
    }
    temporaries.add(path);
    const file = { out, fd, handle: null, path };
    try {
      fchmodSync(fd, out.mode);
    } catch (error) {
      closeSync(fd);
      file.fd = -1;
      throw error;
    }
    return file;
  }
}

// Writes all of bytes, off the main thread, so that a reader that waits or a full pipe never
// keeps a signal from ending the run.
async function writeAll(file, bytes) {
  for (let at = 0; at < bytes.length;) {
    at += await writeAsync(file.fd, bytes, at, bytes.length - at);
    await letSignalsIn();
  }
}

// Closes an output's file (standard output stays open).
async function closeOutput(file) {
  const { fd, handle } = file;
  file.fd = -1;
  file.handle = null;
  if (handle !== null) await handle.close();
  else if (fd > 2) closeSync(fd);
}

function discard(files) {
  for (const file of files) closeOutput(file).catch(() => {});
  removeTemporaries();
}

// Writes every output (wavOf(k) for outputs[k], made one at a time) and renames the regular ones
// into place at the end, all together; on a failure the temporary files are removed, standard
// output gets its old size back and nothing is renamed.
async function writeOutputs(outputs, wavOf, warn) {
  const files = [];
  let current = null;
  try {
    for (const out of outputs) {
      current = out;
      files.push(await openOutput(out));
    }
    warn();
    for (let k = 0; k < files.length; k += 1) {
      current = files[k].out;
      const wav = wavOf(k);
      await letSignalsIn();
      await writeAll(files[k], wav);
    }
    for (const file of files) {
      current = file.out;
      await closeOutput(file);
    }
    await letSignalsIn();
    for (const file of files) {
      if (file.path === null) continue;
      current = file.out;
      renameSync(file.path, file.out.finalPath);
      temporaries.delete(file.path);
    }
    standardOutputSize = -1;
  } catch (error) {
    discard(files);
    if (error instanceof Failure || error.status !== undefined) throw error;
    // A reader of standard output that has gone away ends the run quietly, as it would end cat.
    if (error.code === 'EPIPE' && current?.kind === 'stdout') endBySignal('SIGPIPE');
    throw new Failure(current.name, systemReason(error), CANNOT_WRITE);
  }
}

// ---- The run ----

const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// The command line's warnings for a recording that converts, but not as a whole: a YM or VTX
// file's damage and the effects it cannot render, a PSG file cut inside a record or with writes after
// its last frame end.
function warnings({ text, about }) {
  if (about.damage !== undefined) {
    const unrendered = /^Unrendered: (.*)$/m.exec(text)?.[1];
    return [...about.damage, ...(unrendered === undefined ? [] : [unrendered])];
  }
  const extended = about.cut_last_record !== undefined;
  const list = [];
  if (about.cut_last_record || about.cut_last_token) list.push(extended ? 'the input ends inside a record' : 'the input ends inside a token');
  if (about.writes_after_last_frame > 0) {
    list.push(`${counted(about.writes_after_last_frame, 'register write', 'register writes')} after the last frame end not heard`);
  }
  return list;
}

async function main() {
  installInterrupts();
  const options = parse(argumentBytes());
  if (options.badValue !== undefined) {
    writeLine(2, `tonemill: ${options.badValue}`);
    writeLine(2, USAGE);
    return 2;
  }
  if (options.unknown !== undefined || options.names.length === 0 || options.names.length > 2) {
    if (options.unknown !== undefined) writeLine(2, `Unknown option: ${escapedName(options.unknown)}`);
    writeLine(2, USAGE);
    return 2;
  }
  const site = process.env.TONEMILL_SITE ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'build-web', 'site');
  let api;
  try {
    api = await import(pathToFileURL(join(site, 'tonemill.mjs')).href);
  } catch (error) {
    writeLine(2, `tonemill: ${join(site, 'tonemill.mjs')}: ${error.message} (run \`make web\` first)`);
    return 1;
  }
  const tonemill = await api.loadTonemill(await readFile(join(site, 'tonemill-core.wasm')));

  const [inputName, givenOutput] = options.names;
  const fromStdin = is(inputName, STANDARD_STREAM);
  // A name that is its own output name (a.wav, or a.flac with --format flac) is planned as such,
  // and refused as the input.
  const derivedEncoding = options.format === 'flac' ? tonemill.encoding.FLAC : tonemill.encoding.WAV;
  const derived = fromStdin ? inputName : tonemill.outputName(toModule(inputName), derivedEncoding);
  const outputName = givenOutput ?? (typeof derived === 'string' ? fromModule(derived) : inputName);
  // The output's format: --format's, else FLAC for a name ending in .flac.
  const outputFormat = options.format ?? (extensionOf(outputName) === 'flac' ? 'flac' : 'wav');
  // A FLAC that goes to a regular file has its MD5 signature filled in at the end; one to
  // standard output, a device or a FIFO is written as a pipe takes it, as the command line does.
  const outputFor = (out) => {
    if (outputFormat === 'wav') return { encoding: tonemill.encoding.WAV };
    return {
      encoding: out.kind === 'replaced' ? tonemill.encoding.FLAC : tonemill.encoding.FLAC_STREAMED,
      flacLevel: options.flacLevel ?? tonemill.limits.DEFAULT_FLAC_LEVEL,
    };
  };
  const { part } = tonemill;
  // The outputs of a song: the mix; with --stems the channels' files, and a .ay song's beeper's
  // when it sounds in the song (its description's "beeper").
  const partsOf = (about) => {
    if (!options.stems) return [part.MIX];
    const channels = [part.MIX, part.CHANNEL_A, part.CHANNEL_B, part.CHANNEL_C];
    return about?.beeper === true ? [...channels, part.BEEPER] : channels;
  };
  const namesOf = (output, parts) =>
    parts.map((p) => (p === part.MIX ? output : fromModule(tonemill.stemName(toModule(output), p))));
  const wavToStdout = !options.info && namesStandardOutput(outputName);
  // The console: standard output, but standard error when standard output takes the WAV or is
  // the input or another recording.
  let consoleFd = 1;
  if (wavToStdout || (!fromStdin && namesStandardOutput(inputName))) consoleFd = 2;
  else {
    try {
      if (fstatSync(1).isFile() && holdsRecording(tonemill, '/proc/self/fd/1')) consoleFd = 2;
    } catch {
      // closed
    }
  }
  const say = (text) => { if (text !== '') writeLine(consoleFd, text); };
  const shownInput = fromStdin ? Buffer.from('standard input') : inputName;
  try {
    if (wavToStdout && options.stems) {
      writeLine(2, 'tonemill: --stems needs an output file name, not standard output');
      return 2;
    }
    if (options.stems && !options.info && planOne(outputName).kind !== 'replaced') throw new Failure(outputName, STEMS_NEED_A_FILE, '', 2);
    const format = options.pcm16 ? tonemill.format.PCM16 : tonemill.format.U8;
    if (options.info) say(`File: ${escapedName(inputName)}`);
    const input = await readInput(inputName, tonemill.limits.MAX_INPUT_BYTES);
    if (input.bytes.length > tonemill.limits.MAX_INPUT_BYTES) {
      TOO_LARGE_LINES.forEach(say);
      throw new Failure(shownInput, 'larger than 2 MiB, the most a recording can be');
    }
    // One conversion of the song (all songs: the file's first for --info), into output.
    const convertSong = async (song, output) => {
      const render = renderOptions(options.render, song);
      let described;
      try {
        // As the command line, --info names the file first (above), then describes it or gives the refusal.
        described = tonemill.describeWith(input.bytes, format, '', render);
        if (options.info) {
          // A FLAC's size is known only once it is encoded: the command line names the WAV's.
          const sizeLine = outputFormat === 'flac' ? FLAC_SIZE_LINE : '$1';
          writeSync(consoleFd, described.text.replace(/^(Output bytes: [0-9]+)$/m, sizeLine));
          return;
        }
      } catch (error) {
        if (!(error instanceof api.TonemillError)) throw error;
        // The module's description counts against a WAV's 4 GB; a FLAC's limit is its sample count.
        if (outputFormat === 'flac' && error.status === tonemill.status.TOO_LONG) {
          const samples = api.samplesBefore(error.about, error.about.played_frames);
          if (options.info) writeSync(consoleFd, error.text.replace(/^(Output bytes: [0-9]+)$/m, FLAC_SIZE_LINE));
          if (samples > FLAC_MAX_SAMPLES) {
            say(TOO_LONG_FOR_FLAC);
            throw new Failure(shownInput, TOO_LONG_FOR_FLAC_REASON);
          }
          if (options.info) return;
          described = { text: error.text, about: error.about };
        } else {
          // The refusal's line goes on the console where the command line prints one (a file of
          // no known format, an unknown computer, too long for a WAV); the reason, the command
          // line's own (the module's error.reason, from tonemill_refusal), on standard error.
          if (options.info && error.text !== undefined) writeSync(consoleFd, error.text);
          const { UNKNOWN_FORMAT, UNKNOWN_COMPUTER, TOO_LONG } = tonemill.status;
          if ([UNKNOWN_FORMAT, UNKNOWN_COMPUTER, TOO_LONG].includes(error.status)) say(error.message);
          throw new Failure(shownInput, error.reason ?? error.message);
        }
      }
      // Refusals of the recording first, as the command line: then no output is even looked at.
      const parts = partsOf(described.about);
      const outputs = planOutputs(tonemill, namesOf(output, parts), input.id);
      await writeOutputs(outputs, (k) => tonemill.encodeWith(input.bytes, parts[k], format, outputFor(outputs[k]), undefined, render), () => {
        warnings(described).forEach((text) => printError(shownInput, `warning: ${text}`));
        // The console's lines of the render, -q or not: a frame ended by the write cap.
        for (let f = 0; f < (described.about.frames_ended_by_write_cap ?? 0); f += 1) WRITE_CAP_LINES.forEach(say);
      });
    };
    const isAy = input.bytes.length >= 4 && input.bytes.subarray(0, 4).toString('latin1') === 'ZXAY';
    if (!options.render.allSongs || options.info || !isAy) {
      await convertSong(options.render.allSongs ? undefined : options.render.song, outputName);
      const idle = isAy ? '' : idleOptionsWarning(options.render);
      if (idle !== '') printError(shownInput, `warning: ${idle}`);
      if (!options.info && extensionMisnames(outputName, outputFormat)) {
        printError(outputName, `warning: the file is a ${outputFormat === 'flac' ? 'FLAC' : 'WAV'}, whatever its extension says`);
      }
      return 0;
    }
    if (fromStdin || wavToStdout) {
      throw new Failure(shownInput, '--song all writes one file a song: it needs an input file and an output file, not standard input or output');
    }
    let songs = 1;  // a file refused as a whole is refused by its first song's run
    try {
      songs = tonemill.describeWith(input.bytes, format, '', renderOptions(options.render, 1)).about.songs.length;
    } catch (error) {
      if (!(error instanceof api.TonemillError)) throw error;
      songs = error.about?.songs?.length ?? 1;
    }
    for (let song = 1; song <= songs; song += 1) await convertSong(song, fromModule(tonemill.songName(toModule(outputName), song)));
    return 0;
  } catch (error) {
    // A conversion that fails once the outputs are planned: out of memory.
    if (error instanceof api.TonemillError) {
      printError(shownInput, error.message);
      return 1;
    }
    if (!(error instanceof Failure)) throw error;
    say(error.line);
    printError(error.fileName, error.message);
    if (error.line === CANNOT_OPEN_INPUT || error.line === CANNOT_WRITE) FATAL_LINES.forEach((line) => writeLine(consoleFd, line));
    return error.status;
  }
}

// Run as a program (the tests import it for escapedName).
if (process.argv[1] !== undefined && realpathSync(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = await main();
}
