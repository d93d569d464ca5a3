#!/usr/bin/env node
// Converts a PSG, YM or VTX file with the page's WebAssembly module, under node:
//
//   node web/convert.mjs [--pcm16] [--stems] [--info] IN [OUT.wav]
//
// with the file's own settings (its chip, clock, frame rate and stereo layout), as the command
// line without render options.
//
// The same module and the same JavaScript as the page, so its bytes are the page's bytes; the
// tests compare them with the command line's. The output name, when none is given, is the one
// the command line derives. The module is taken from build-web/site (`make web`), or from the
// folder that TONEMILL_SITE names. Exit status: 0 done, 1 refused or not written, 2 usage.
//
// As the command line, it keeps the user's files: every output is checked before anything is
// written (never the input, never another recording, never two outputs onto one file), each
// regular file is written beside its final name and renamed into place once every output is
// complete, and on any failure the temporary files go and the older outputs stay as they were.
// A failure prints the command line's line on standard output and `tonemill: NAME: reason` on
// standard error.
import { closeSync, fsyncSync, openSync, readSync, renameSync, statSync, unlinkSync, writeSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const USAGE = 'use: node web/convert.mjs [--pcm16] [--stems] [--info] input.psg|.ym|.vtx [output.wav]';

// The command line's lines for refused outputs.
const REPLACES_INPUT = 'Output file would replace the input file. Process terminated.';
const REPLACES_RECORDING = 'Output file would replace a PSG, YM or VTX recording. Process terminated.';
const OUTPUTS_COLLIDE = 'Two of the output files would be one file. Process terminated.';
const CANNOT_WRITE = 'Unable to write specified file.';

function parse(args) {
  const options = { pcm16: false, stems: false, info: false, names: [] };
  let optionsEnd = false;
  for (const arg of args) {
    if (!optionsEnd && arg === '--') optionsEnd = true;
    else if (!optionsEnd && arg === '--pcm16') options.pcm16 = true;
    else if (!optionsEnd && arg === '--stems') options.stems = true;
    else if (!optionsEnd && (arg === '--info' || arg === '-i')) options.info = true;
    else if (!optionsEnd && arg.startsWith('-') && arg !== '-') return { unknown: arg };
    else options.names.push(arg);
  }
  return options;
}

// A refusal or failure: the command line's line (if any) on standard output, the named reason on
// standard error.
class Failure extends Error {
  constructor(name, reason, line = '') {
    super(reason);
    this.fileName = name;
    this.line = line;
  }
}

// The system's words for a failed call, as the command line prints them: "No space left on
// device" from node's "ENOSPC: no space left on device, write".
function systemReason(error) {
  const words = /^[A-Z0-9]+: (.*?), \w+/.exec(error.message)?.[1];
  return words === undefined ? error.message : words[0].toUpperCase() + words.slice(1);
}

const statOrNull = (path) => {
  try {
    return statSync(path);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw new Failure(path, systemReason(error), CANNOT_WRITE);
  }
};

// Whether a file holds a PSG, YM or VTX recording or an LHA archive: the module reads its first
// eight bytes as the command line does, and anything but "not a recording" is one.
function holdsRecording(tonemill, path) {
  let fd;
  try {
    fd = openSync(path, 'r');
    const head = new Uint8Array(8);
    const n = readSync(fd, head, 0, head.length, 0);
    if (n === 0) return false;
    tonemill.describeWith(head.subarray(0, n));
    return true;
  } catch (error) {
    return error.status !== undefined && error.status !== tonemill.status.UNKNOWN_FORMAT;
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}

// Checks every output before any is written: [{ name, regular }], regular for a file that is
// written beside and renamed (a device or a FIFO is written straight into).
function planOutputs(tonemill, names, input) {
  const seen = [];
  return names.map((name) => {
    const existing = statOrNull(name);
    if (existing !== null && existing.dev === input.dev && existing.ino === input.ino) {
      throw new Failure(name, 'the output would replace the input file', REPLACES_INPUT);
    }
    if (existing !== null && existing.isFile() && holdsRecording(tonemill, name)) {
      throw new Failure(name, 'the output would replace a PSG, YM or VTX recording', REPLACES_RECORDING);
    }
    const key = existing !== null ? `${existing.dev}:${existing.ino}` : join(dirname(name), basename(name));
    const other = seen.find((s) => s.key === key);
    if (other !== undefined) throw new Failure(name, `the same file as the output ${other.name}`, OUTPUTS_COLLIDE);
    seen.push({ key, name });
    if (existing !== null && existing.isDirectory()) throw new Failure(name, 'Is a directory', CANNOT_WRITE);
    return { name, regular: existing === null || existing.isFile(), mode: existing?.mode ?? 0o666 };
  });
}

function writeAll(fd, bytes) {
  for (let at = 0; at < bytes.length;) at += writeSync(fd, bytes, at, bytes.length - at);
}

// Writes every output (wavOf(i) for outputs[i], made one at a time): the regular ones beside
// their names, renamed into place at the end; on a failure the temporary files are removed and
// nothing is renamed.
function writeOutputs(outputs, wavOf) {
  const temporaries = [];
  try {
    outputs.forEach((output, i) => {
      let fd;
      const path = output.regular
        ? join(dirname(output.name), `.${basename(output.name)}.${process.pid}-${i}.tmp`) : output.name;
      try {
        fd = openSync(path, output.regular ? 'wx' : 'w', output.mode & 0o777);
        if (output.regular) temporaries.push({ path, name: output.name });
        writeAll(fd, wavOf(i));
        if (output.regular) fsyncSync(fd);
      } catch (error) {
        throw new Failure(output.name, systemReason(error), CANNOT_WRITE);
      } finally {
        if (fd !== undefined) closeSync(fd);
      }
    });
    for (const { path, name } of temporaries) {
      try {
        renameSync(path, name);
      } catch (error) {
        throw new Failure(name, systemReason(error), CANNOT_WRITE);
      }
    }
    temporaries.length = 0;
  } finally {
    for (const { path } of temporaries) {
      try {
        unlinkSync(path);
      } catch {
        // already gone
      }
    }
  }
}

async function main() {
  const options = parse(process.argv.slice(2));
  if (options.unknown !== undefined || options.names.length === 0 || options.names.length > 2) {
    if (options.unknown !== undefined) console.error(`Unknown option: ${options.unknown}`);
    console.error(USAGE);
    return 2;
  }
  const site = process.env.TONEMILL_SITE ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'build-web', 'site');
  let api;
  try {
    api = await import(pathToFileURL(join(site, 'tonemill.mjs')).href);
  } catch (error) {
    console.error(`tonemill: ${join(site, 'tonemill.mjs')}: ${error.message} (run \`make web\` first)`);
    return 1;
  }
  const tonemill = await api.loadTonemill(await readFile(join(site, 'tonemill-core.wasm')));

  const [inputName, givenOutput] = options.names;
  let input;
  let inputId;
  try {
    input = await readFile(inputName);
    inputId = statSync(inputName);
  } catch (error) {
    console.log('Cannot open input file.');
    console.error(`tonemill: ${inputName}: ${systemReason(error)}`);
    return 1;
  }
  const format = options.pcm16 ? tonemill.format.PCM16 : tonemill.format.U8;
  // As the command line, --info names the file first, then describes it or gives the refusal.
  if (options.info) process.stdout.write(`File: ${inputName}\n`);
  try {
    if (options.info) {
      process.stdout.write(tonemill.describeWith(input, format, inputName).text);
      return 0;
    }
    // A name that is its own output name (a.wav) is planned as such, and refused as the input.
    const outputName = givenOutput ?? tonemill.outputName(inputName) ?? inputName;
    const { part } = tonemill;
    const parts = options.stems ? [part.MIX, part.CHANNEL_A, part.CHANNEL_B, part.CHANNEL_C] : [part.MIX];
    const names = parts.map((p) => (p === part.MIX ? outputName : tonemill.stemName(outputName, p)));
    // Refusals of the recording first, as the command line: then no output is even looked at.
    try {
      tonemill.describeWith(input, format, inputName);
    } catch (error) {
      delete error.text;  // the description is for --info only
      throw error;
    }
    const outputs = planOutputs(tonemill, names, inputId);
    writeOutputs(outputs, (i) => tonemill.convertWith(input, parts[i], format));
    return 0;
  } catch (error) {
    if (error instanceof Failure) {
      if (error.line !== '') process.stdout.write(`${error.line}\n`);
      console.error(`tonemill: ${error.fileName}: ${error.message}`);
      return 1;
    }
    if (!(error instanceof api.TonemillError)) throw error;
    // The refusal goes where the command line prints it: on standard output, but for a YM file
    // of a kind not converted, a damaged file and a file's clock or frame rate out of bounds,
    // which the command line names on standard error only, with its own reason (error.reason).
    if (error.text !== undefined) process.stdout.write(error.text);
    if (error.reason === undefined) process.stdout.write(`${error.message}\n`);
    console.error(`tonemill: ${inputName}: ${error.reason ?? error.message}`);
    return 1;
  }
}

process.exitCode = await main();
