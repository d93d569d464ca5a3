// The page's module under node, against the native binary, byte for byte:
//
//   node web/test/node_test.mjs [path/to/tonemill]
//
// For the bundled examples, the real recordings beside the project and generated edge cases
// (YM and VTX files among them),
// in both sample formats: the WAV (and the FLAC) and the three channel files of
// `node web/convert.mjs --stems` against `tonemill --stems`, the text of --info, the refusal line and the exit status; the
// output names the two derive; the cases of twin_cases.mjs (names, links, standard streams,
// limits, warnings, signals); and the envelope's pitch that the page's picture measures from
// the module's samples, against the chip's rule. Exits 1 on the first difference, naming it.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

import {
  ENVELOPE_BASS, REPO, edgeCases, envelopeBass, firstDifference, formatCases, nativeBinary, recordings, runNative, scratchFolder,
  writeEdgeCases,
} from './support.mjs';
import { compareEscapes, compareTwins } from './twin_cases.mjs';

const CONVERT = join(REPO, 'web', 'convert.mjs');
const native = nativeBinary();
const folder = scratchFolder('node');
let checks = 0;

function fail(text) {
  console.error(`FAIL: ${text}`);
  console.error(`(inputs and outputs kept in ${folder})`);
  process.exit(1);
}

function runNode(args, cwd = folder) {
  const result = spawnSync(process.execPath, [CONVERT, ...args], { cwd, encoding: 'buffer' });
  if (result.error) fail(`node ${CONVERT}: ${result.error.message}`);
  return { status: result.status, stdout: result.stdout.toString('latin1'), stderr: result.stderr.toString() };
}

const lastLine = (text) => text.trimEnd().split('\n').pop() ?? '';
const STEMS = ['', '-a', '-b', '-c'];

function compareConversion({ name, path }, formatArgs) {
  const label = `${name}${formatArgs.length ? ` ${formatArgs.join(' ')}` : ''}`;
  const nativeOut = join(folder, 'native.wav');
  const nodeOut = join(folder, 'node.wav');
  for (const stem of STEMS) {
    rmSync(join(folder, `native${stem}.wav`), { force: true });
    rmSync(join(folder, `node${stem}.wav`), { force: true });
  }
  const expected = runNative(native, ['-q', '--stems', ...formatArgs, path, nativeOut]);
  const actual = runNode(['--stems', ...formatArgs, path, nodeOut]);
  if (actual.status !== expected.status) {
    fail(`${label}: exit status ${actual.status}, the command line's is ${expected.status}\n${actual.stdout}${actual.stderr}`);
  }
  if (expected.status !== 0) {
    // A refusal: a line that the command line prints too (the first of the size limit's
    // three, the last of the others), or none where it prints none (a YM file it does not
    // convert), the file named on standard error, and no file from either.
    const said = lastLine(actual.stdout);
    if (expected.stdout === '' ? said !== '' : (said === '' || !expected.stdout.split('\n').includes(said))) {
      fail(`${label}: refused with "${said}", the command line with\n${expected.stdout}`);
    }
    if (!lastLine(actual.stderr).startsWith(`tonemill: ${path}: `)) fail(`${label}: the refusal does not name the file: ${actual.stderr}`);
    // A YM, VTX or .ay file's refusal in the reader's own words, as the command line gives them.
    if (/\.(ym|vtx|ay)$/i.test(path) && lastLine(actual.stderr) !== lastLine(expected.stderr)) {
      fail(`${label}: refused with "${lastLine(actual.stderr)}", the command line with "${lastLine(expected.stderr)}"`);
    }
    if (STEMS.some((stem) => existsSync(join(folder, `node${stem}.wav`)))) fail(`${label}: a refusal left a file`);
    checks += 1;
    return;
  }
  for (const stem of STEMS) {
    const want = readFileSync(join(folder, `native${stem}.wav`));
    const got = readFileSync(join(folder, `node${stem}.wav`));
    const at = firstDifference(want, got);
    if (at !== -1) {
      fail(`${label}${stem ? ` channel ${stem}` : ''}: differs from byte ${at} on (lengths ${got.length} and ${want.length})`);
    }
    checks += 1;
  }
}

function compareInfo({ name, path }, formatArgs) {
  const expected = runNative(native, ['--info', ...formatArgs, path]);
  const actual = runNode(['--info', ...formatArgs, path]);
  // The whole text, but for a refusal by size, where the command line adds two lines of its own.
  const same = expected.status === 0 ? actual.stdout === expected.stdout
    : actual.stdout !== '' && expected.stdout.startsWith(actual.stdout);
  if (actual.status !== expected.status || !same) {
    fail(`${name} --info ${formatArgs.join(' ')}: status ${actual.status} and\n${actual.stdout}\n`
      + `the command line's: status ${expected.status} and\n${expected.stdout}`);
  }
  checks += 1;
}

// Names derived without an output name, in a folder of their own: the same files appear.
function compareDerivedNames() {
  const names = ['song.psg', 'SONG.PSG', 'my.song.psg', 'plain', 'dot.', '.hidden'];
  for (const name of names) {
    for (const runner of ['native', 'node']) {
      const dir = scratchFolder(`names-${runner}`);
      copyFileSync(join(REPO, 'examples', 'tune.psg'), join(dir, name));
      const result = runner === 'native' ? runNative(native, ['-q', '--stems', name], dir) : runNode(['--stems', name], dir);
      if (result.status !== 0) fail(`${runner} on ${name}: status ${result.status} ${result.stderr}`);
      const listing = spawnSync('ls', ['-A', dir], { encoding: 'utf8' }).stdout;
      rmSync(dir, { recursive: true, force: true });
      if (runner === 'native') compareDerivedNames.expected = listing;
      else if (listing !== compareDerivedNames.expected) {
        fail(`names derived from ${name}: node wrote\n${listing}the command line\n${compareDerivedNames.expected}`);
      }
    }
    checks += 1;
  }
}

// The command line's promises about the user's files: never onto the input or another
// recording, nothing half-written in place of an older output, every failure named.
function compareSafety() {
  const dir = scratchFolder('safety');
  const tune = readFileSync(join(REPO, 'examples', 'tune.psg'));
  const older = Buffer.from('an older output\n');
  const recordingsThere = ['g.psg', 'other.psg', 'out-b.wav'];
  const reset = () => {
    for (const name of readdirSync(dir)) rmSync(join(dir, name));
    for (const name of recordingsThere) writeFileSync(join(dir, name), tune);
    writeFileSync(join(dir, 'older.wav'), older);
  };
  const untouched = (label) => {
    const listing = readdirSync(dir).sort().join(' ');
    if (listing !== 'g.psg older.wav other.psg out-b.wav') fail(`${label}: the folder holds ${listing}`);
    for (const name of recordingsThere) {
      if (firstDifference(tune, readFileSync(join(dir, name))) !== -1) fail(`${label}: ${name} was changed`);
    }
    if (firstDifference(older, readFileSync(join(dir, 'older.wav'))) !== -1) fail(`${label}: older.wav was changed`);
  };
  const cases = [
    { args: ['g.psg', 'g.psg'], name: 'g.psg', line: 'Output file would replace the input file. Process terminated.' },
    { args: ['g.psg', './g.psg'], name: './g.psg', line: 'Output file would replace the input file. Process terminated.' },
    { args: ['g.psg', 'other.psg'], name: 'other.psg', line: 'Output file would replace a PSG, YM, VTX or AY file. Process terminated.' },
    { args: ['--stems', 'g.psg', 'g.psg'], name: 'g.psg', line: 'Output file would replace the input file. Process terminated.' },
    // The channel files would be other-a.psg ...: refused for the mix before any is written.
    { args: ['--stems', 'older.wav', 'other.psg'], name: 'older.wav', reason: 'not a PSG, YM, VTX or AY file (unknown file format)',
      line: 'Unknown file format. Process terminated.' },
    { args: ['g.psg', '/dev/full'], name: '/dev/full', reason: 'No space left on device' },
    // A channel file onto a recording: refused before the mix is written.
    { args: ['--stems', 'g.psg', 'out.wav'], name: 'out-b.wav', line: 'Output file would replace a PSG, YM, VTX or AY file. Process terminated.' },
    // A disk that fills up mid-write, as a file size limit: the older output stays.
    { args: ['g.psg', 'older.wav'], name: 'older.wav', reason: 'File too large', limit: true },
  ];
  for (const c of cases) {
    reset();
    const label = `node web/convert.mjs ${c.args.join(' ')}`;
    const result = c.limit
      ? spawnSync('sh', ['-c', 'trap "" XFSZ; ulimit -f 2000; exec "$@"', 'sh', process.execPath, CONVERT, ...c.args],
        { cwd: dir, encoding: 'utf8' })
      : spawnSync(process.execPath, [CONVERT, ...c.args], { cwd: dir, encoding: 'utf8' });
    if (result.status !== 1) fail(`${label}: status ${result.status}\n${result.stdout}${result.stderr}`);
    const named = result.stderr.trimEnd().split('\n').pop();
    const want = `tonemill: ${c.name}: `;
    if (!named.startsWith(want) || (c.reason !== undefined && !named.endsWith(c.reason))) {
      fail(`${label}: standard error ends with "${named}", not "${want}${c.reason ?? '...'}"`);
    }
    if (c.line !== undefined && !result.stdout.includes(c.line)) fail(`${label}: standard output\n${result.stdout}`);
    untouched(label);
    checks += 1;
  }
  // A recording named like its own output (x.wav): refused as the command line refuses it.
  reset();
  writeFileSync(join(dir, 'x.wav'), tune);
  const own = spawnSync(process.execPath, [CONVERT, 'x.wav'], { cwd: dir, encoding: 'utf8' });
  if (own.status !== 1 || !own.stdout.includes('Output file would replace the input file. Process terminated.')
      || firstDifference(tune, readFileSync(join(dir, 'x.wav'))) !== -1) {
    fail(`node web/convert.mjs x.wav: status ${own.status}\n${own.stdout}${own.stderr}`);
  }
  checks += 1;
  // YM and VTX files and LHA archives are recordings too: never written over, as the command
  // line refuses them.
  for (const { name, bytes } of formatCases().filter((c) => c.title !== undefined)) {
    reset();
    writeFileSync(join(dir, name), bytes);
    const results = [runNative(native, ['g.psg', name], dir), runNode(['g.psg', name], dir)];
    for (const [runner, result] of [['native', results[0]], ['node', results[1]]]) {
      if (result.status !== 1 || !result.stdout.includes('Output file would replace a PSG, YM, VTX or AY file. Process terminated.')
          || firstDifference(bytes, readFileSync(join(dir, name))) !== -1) {
        fail(`${runner} g.psg ${name}: status ${result.status}\n${result.stdout}${result.stderr}`);
      }
    }
    checks += 1;
  }
  rmSync(dir, { recursive: true, force: true });
}

// The envelope's pitch as pitch.mjs measures it from the module's own samples and as it finds
// it from the frames' entries: a bass on the envelope alone, against the chip's rule (a sawtooth
// every 256 x R11/R12 clocks, a triangle every 512 x); the measured one where the entries' rewrites
// say the registers cannot tell; and no pitch where there is no even cycle (noise, a held level).
async function comparePitches() {
  const site = process.env.TONEMILL_SITE ?? join(REPO, 'build-web', 'site');
  const { loadTonemill, samplesBefore } = await import(pathToFileURL(join(site, 'tonemill.mjs')).href);
  const { envelopePitches, cycleLength, voicePitches } = await import(pathToFileURL(join(site, 'pitch.mjs')).href);
  const tonemill = await loadTonemill(readFileSync(join(site, 'tonemill-core.wasm')));
  const bytes = envelopeBass();
  const { clock, period, triangleFrom, frames } = ENVELOPE_BASS;
  const { ENVELOPE, TONE, NOISE } = tonemill.uses;
  // On the file's YM2149 and on the AY-3-8910 (--chip ay) alike.
  for (const options of [null, { chip: tonemill.limits.CHIP_AY }]) {
    const { about } = tonemill.describeWith(bytes, tonemill.format.U8, '', options);
    let channel = [];
    let uses = null;
    let envelopes = null;
    tonemill.playWith(bytes, about, frames, (first, count, samples, periods, peaks, used, envelope) => {
      channel = samples;
      uses = used;
      envelopes = envelope;
    }, options);
    const starts = Array.from({ length: frames + 1 }, (_, f) => samplesBefore(about, f));
    const pitches = envelopePitches(channel, starts, uses,
      tonemill.uses.ENVELOPE, about.sample_rate_hz);
    // The same pitches from the frames' envelope periods and shapes, as the page draws them.
    const fromEntries = voicePitches(channel, starts, uses, ENVELOPE, about.sample_rate_hz, envelopes, about.clock_hz, TONE | NOISE);
    for (const [f, cycle] of [[1, 256], [50, 256], [triangleFrom + 2, 512], [frames - 1, 512]]) {
      const want = clock / (cycle * period);
      for (const [how, got] of [['measured', pitches[3 * f + 1]], ['from the entries', fromEntries[3 * f + 1]]]) {
        // Within a twentieth of a semitone.
        if (!(Math.abs(12 * Math.log2(got / want)) < 0.05)) {
          fail(`the envelope bass on the ${about.chip} in frame ${f}: ${how} ${got} Hz, the chip plays ${want} Hz`);
        }
      }
      if (pitches[3 * f] !== 0 || fromEntries[3 * f] !== 0) fail(`channel A, a tone, taken for an envelope in frame ${f}`);
      checks += 1;
    }
  }
  // Where an entry's rewrites say the registers cannot tell the pitch (a timer restarting the
  // envelope), the measured one stands: a sawtooth of 100 samples a cycle (441 Hz) on channel B,
  // whose entries name a period of 71 (110 Hz at 2 MHz) as A's and C's do; C's tone gates its
  // envelope, and the tone is what is drawn.
  const saw = Uint8Array.from({ length: 2646 }, (_, i) => (i % 100) * 1.5);
  const restarted = {
    periods: new Uint16Array(9).fill(period), shapes: new Uint8Array(9).fill(8), rewrites: Uint8Array.from([0, 5, 0, 0, 5, 0, 0, 5, 0]),
  };
  const { ENVELOPE: E, TONE: T } = tonemill.uses;
  const mixed = voicePitches([saw, saw, saw], [0, 882, 1764, 2646], Uint8Array.from([E, E, E | T, E, E, E | T, E, E, E | T]), E,
    44100, restarted, clock, tonemill.uses.TONE | tonemill.uses.NOISE);
  for (const [k, want] of [[0, clock / (256 * period)], [1, 441], [2, 0]]) {
    const near = want === 0 ? mixed[3 + k] === 0 : Math.abs(12 * Math.log2(mixed[3 + k] / want)) < 0.05;
    if (!near) fail(`channel ${'ABC'[k]} with rewrites ${restarted.rewrites[k]}: ${mixed[3 + k]} Hz, not ${want} Hz`);
    checks += 1;
  }
  const noise = Uint8Array.from({ length: 2646 }, (_, i) => ((i * 7919) % 13 < 6 ? 150 : 0) ^ (i % 5 === 0 ? 150 : 0));
  const held = new Uint8Array(2646).fill(120);
  for (const [name, samples] of [['noise', noise], ['a held level', held]]) {
    if (cycleLength(samples, 0, samples.length) !== 0) fail(`${name} measured as a cycle of ${cycleLength(samples, 0, samples.length)} samples`);
    checks += 1;
  }
}

const inputs = [...recordings(), ...writeEdgeCases(folder)];
for (const input of inputs) {
  // FLAC too (written under the .wav names, with the command line's warning): the same bytes.
  for (const formatArgs of [[], ['--pcm16'], ['--format', 'flac', '--flac-level', '0'], ['--pcm16', '--format', 'flac']]) {
    compareConversion(input, formatArgs);
    compareInfo(input, formatArgs);
  }
}
compareDerivedNames();
compareSafety();
await comparePitches();
// Names, links, standard streams, limits, warnings and signals: as the command line, case by case.
// Names printed alike: random bytes, escaped by convert.mjs and by the command line.
const namesFolder = scratchFolder('names');
const escapes = compareEscapes(native, namesFolder);
if (escapes.length > 0) fail(`names printed otherwise:\n${escapes.slice(0, 10).join('\n')}`);
checks += 1;
const twinsFolder = scratchFolder('twins');
const twins = await compareTwins(native, CONVERT, twinsFolder, readFileSync(join(REPO, 'examples', 'tune.psg')));
if (twins.differences.length > 0) fail(`convert.mjs and the command line differ:\n${twins.differences.join('\n')}`);
checks += twins.count;
for (const scratch of [folder, namesFolder, twinsFolder]) rmSync(scratch, { recursive: true, force: true });
console.log(`node: ${checks} comparisons with the command line passed `
  + `(${inputs.length} inputs, ${edgeCases().length} of them generated, both sample formats, WAV and FLAC)`);
