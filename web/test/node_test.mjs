// The page's module under node, against the native binary, byte for byte:
//
//   node web/test/node_test.mjs [path/to/tonemill]
//
// For the bundled examples, the real recordings beside the project and generated edge cases,
// in both sample formats: the WAV and the three channel files of `node web/convert.mjs --stems`
// against `tonemill --stems`, the text of --info, the refusal line and the exit status; and the
// output names the two derive. Exits 1 on the first difference, naming it.
import { spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import {
  REPO, edgeCases, firstDifference, nativeBinary, recordings, runNative, scratchFolder, writeEdgeCases,
} from './support.mjs';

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
    // three, the last of the others), and no file from either.
    const said = lastLine(actual.stdout);
    if (said === '' || !expected.stdout.split('\n').includes(said)) {
      fail(`${label}: refused with "${said}", the command line with\n${expected.stdout}`);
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

const inputs = [...recordings(), ...writeEdgeCases(folder)];
for (const input of inputs) {
  for (const formatArgs of [[], ['--pcm16']]) {
    compareConversion(input, formatArgs);
    compareInfo(input, formatArgs);
  }
}
compareDerivedNames();
rmSync(folder, { recursive: true, force: true });
console.log(`node: ${checks} comparisons with the command line passed `
  + `(${inputs.length} inputs, ${edgeCases().length} of them generated, both sample formats)`);
