// The page in a real browser: headless Chromium (Debian's, or the one that CHROMIUM names)
// driven by playwright-core, the site (build-web/site) served from 127.0.0.1.
//
//   node web/test/browser_test.mjs [path/to/tonemill]
//
// For every bundled example and real recording beside the project: loads it through the file
// input, checks the description against `tonemill --info`, that the picture is not blank, and
// that every download (mix and channels, both sample formats) holds the command line's bytes
// under the command line's names. Refusals show the converter's own line. On the first example it
// also plays (button and Space), pauses and seeks, and it saves screenshots at desktop and phone
// width to build-web/. No console message, page error or request beyond the site is allowed.
import { copyFileSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

import { startServer } from '../serve.mjs';
import {
  REPO, firstDifference, nativeBinary, recordings, runNative, scratchFolder, writeEdgeCases,
} from './support.mjs';

let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.error('playwright-core is not installed: run `npm ci` in web/ (it is pinned in web/package-lock.json)');
  process.exit(1);
}

const native = nativeBinary();
const SITE = join(REPO, 'build-web', 'site');
const SCREENSHOTS = join(REPO, 'build-web');
const folder = scratchFolder('browser');
const PARTS = [{ part: 0, stem: '', label: 'Mix' }, { part: 1, stem: '-a' }, { part: 2, stem: '-b' }, { part: 3, stem: '-c' }];
let checks = 0;
const problems = [];

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      try {
        readFileSync(path, { flag: 'r' });
        return path;
      } catch {
        // not here
      }
    }
  }
  console.error('No chromium on PATH: install Debian\'s (apt-get install chromium) or set CHROMIUM');
  process.exit(1);
}

function check(holds, text) {
  if (!holds) throw new Error(text);
  checks += 1;
}

// What the command line writes for a recording: { status, stdout, files: { '': bytes, '-a': ... } }.
function nativeOutputs(path, formatArgs) {
  const out = join(folder, 'native.wav');
  const result = runNative(native, ['-q', '--stems', ...formatArgs, path, out]);
  const files = {};
  if (result.status === 0) {
    for (const { stem } of PARTS) files[stem] = readFileSync(join(folder, `native${stem}.wav`));
  }
  return { ...result, files };
}

// The names that the command line gives the mix and the channel files of an input of this name,
// when it derives them: the files that appear beside a copy of it.
function nativeNames({ name, path }) {
  const dir = scratchFolder('names');
  copyFileSync(path, join(dir, name));
  const result = runNative(native, ['-q', '--stems', name], dir);
  const created = readdirSync(dir).filter((file) => file !== name).sort();
  rmSync(dir, { recursive: true, force: true });
  if (result.status !== 0 || created.length !== 4) throw new Error(`${name}: the command line made ${created.join(', ')}`);
  // The mix's name is the one the channel names are made from: the shortest.
  const mix = created.reduce((a, b) => (a.length <= b.length ? a : b));
  const stemOf = (file) => created.find((c) => c !== mix && c.length === mix.length + 2 && c.includes(`-${file}`));
  return [mix, stemOf('a'), stemOf('b'), stemOf('c')];
}

// What `tonemill --info NAME` prints, run beside the file so that it names the file as the page does.
function nativeInfo(path) {
  return runNative(native, ['--info', basename(path)], dirname(path));
}

async function openRecording(page, { path }) {
  await page.evaluate(() => { delete document.body.dataset.state; });
  await page.setInputFiles('#file-input', path);
  await page.waitForFunction(() => document.body.dataset.state !== undefined);
}

// Headless Chromium drops about every eleventh download started within a few milliseconds of the
// one before (seen with any page, not only this one); 100 ms apart none is dropped in hundreds.
const DOWNLOAD_GAP_MS = 300;

async function download(page, part, format) {
  await page.check(`input[name="format"][value="${format}"]`);
  await page.waitForTimeout(DOWNLOAD_GAP_MS);
  const [saved] = await Promise.all([
    page.waitForEvent('download'),
    page.click(`#downloads button[data-part="${part}"]`),
  ]);
  const target = join(folder, 'downloaded.wav');
  await saved.saveAs(target);
  return { name: saved.suggestedFilename(), bytes: readFileSync(target) };
}

async function checkRecording(page, input) {
  await openRecording(page, input);
  const info = nativeInfo(input.path);
  const message = await page.$eval('#message', (p) => (p.hidden ? '' : p.textContent));
  if (info.status !== 0) {
    // Refused: after the file's name, a line of the command line's refusal (the last, or for the
    // size limit the first of its three).
    const lines = info.stdout.trimEnd().split('\n');
    check(lines.some((line) => message === `${input.name}: ${line}`),
      `${input.name}: the page says "${message}", the command line\n${info.stdout}`);
    return;
  }
  check(message === '', `${input.name}: unexpected message "${message}"`);
  const shown = await page.$eval('#info', (pre) => pre.textContent);
  check(shown === info.stdout, `${input.name}: the page describes it as\n${shown}\nthe command line as\n${info.stdout}`);

  const inked = await page.$eval('#picture', (canvas) => {
    // Read through a copy made for reading, so that the page's own canvas is never read back.
    const copy = document.createElement('canvas');
    copy.width = canvas.width;
    copy.height = canvas.height;
    const g = copy.getContext('2d', { willReadFrequently: true });
    g.drawImage(canvas, 0, 0);
    const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) count += 1;
    return { count, all: data.length / 4 };
  });
  check(inked.count > inked.all / 200, `${input.name}: the picture is blank (${inked.count} of ${inked.all} pixels drawn)`);

  const names = nativeNames(input);
  for (const [format, formatArgs] of [[0, []], [1, ['--pcm16']]]) {
    const expected = nativeOutputs(input.path, formatArgs);
    check(expected.status === 0, `${input.name}: the command line failed (${expected.stdout})`);
    for (const { part, stem } of PARTS) {
      const got = await download(page, part, format);
      const wantName = names[part];
      check(got.name === wantName, `${input.name}: download named ${got.name}, the command line's name is ${wantName}`);
      const at = firstDifference(expected.files[stem], got.bytes);
      check(at === -1, `${input.name} ${formatArgs.join(' ')} part ${part}: the download differs from byte ${at} on`);
    }
  }
}

async function checkPlaying(page) {
  const position = () => page.evaluate(() => document.getElementById('seek').valueAsNumber);
  await page.click('#play');
  await page.waitForFunction(() => document.body.dataset.playing === 'true');
  await page.waitForFunction(() => document.getElementById('seek').valueAsNumber > 0.3, null, { timeout: 10000 });
  check(await page.$eval('#play', (b) => b.textContent) === 'Pause', 'the play button turns into Pause');
  await page.screenshot({ path: join(SCREENSHOTS, 'screenshot-web.png'), fullPage: true });
  await page.click('#play');
  await page.waitForFunction(() => document.body.dataset.playing === undefined);
  const paused = await position();
  await page.waitForTimeout(300);
  check(await position() === paused, 'pause stops the position');

  // Keyboard: the slider seeks, Space plays and pauses.
  await page.focus('#seek');
  await page.keyboard.press('End');
  const end = await position();
  check(end > 20, `End on the slider seeks to the end (${end})`);
  await page.keyboard.press('Home');
  check(await position() === 0, 'Home on the slider seeks to the start');
  await page.focus('body');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.body.dataset.playing === 'true');
  await page.keyboard.press(' ');
  await page.waitForFunction(() => document.body.dataset.playing === undefined);
  checks += 1;
}

const server = await startServer(SITE, 0);
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({
  executablePath: findChromium(),
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
let failed = false;
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 900 } });
  const page = await context.newPage();
  page.on('console', (msg) => problems.push(`console ${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    // The player's reading of the previous recording's WAV, cut off when the next one is opened.
    const replaced = request.url().startsWith('blob:') && request.failure()?.errorText === 'net::ERR_ABORTED';
    if (!replaced) problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
  });
  page.on('request', (request) => {
    if (!request.url().startsWith(`${origin}/`) && !request.url().startsWith('blob:') && !request.url().startsWith('data:')) {
      problems.push(`request beyond the site: ${request.url()}`);
    }
  });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true');

  const inputs = recordings();
  const edges = writeEdgeCases(folder).filter(({ name }) => ['not-a-recording.psg', 'unknown-computer.psg',
    'over-2MiB.psg', 'too-long-for-wav.psg', 'spectrum.psg'].includes(name));
  const only = process.env.ONLY;  // a name: only that recording, when looking into a failure
  for (const input of [...inputs, ...edges].filter(({ name }) => only === undefined || name === only)) {
    await checkRecording(page, input);
    console.log(`browser: ${input.name}: as the command line`);
  }
  await openRecording(page, inputs.find(({ name }) => name === 'tune.psg'));
  await checkPlaying(page);

  // Beyond the page's 30 minutes: described, then left to the command line.
  const long = join(folder, 'long.psg');
  const frameEnds = new Uint8Array(16 + 5 * 90001).fill(0xff);
  frameEnds.set([0x45, 0x50, 0x53, 0x47, 0x1a, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  writeFileSync(long, frameEnds);
  await openRecording(page, { name: 'long.psg', path: long });
  check(await page.$eval('#info', (pre) => pre.textContent) === nativeInfo(long).stdout,
    'a recording too long for the page is still described');
  const refusal = await page.$eval('#message', (p) => p.textContent);
  check(refusal.includes('more than this page converts') && await page.$eval('#player', (p) => p.hidden),
    `a recording too long for the page: "${refusal}"`);

  // A file dropped onto the page is opened like a picked one.
  const dropped = inputs.find(({ name }) => name === 'tune-standard.psg');
  await page.evaluate(({ name, bytes }) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(bytes)], name));
    document.body.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, { name: dropped.name, bytes: [...readFileSync(dropped.path)] });
  await page.waitForFunction((name) => document.body.dataset.state === 'loaded' && document.body.dataset.loaded === name,
    dropped.name);
  check(await page.$eval('#info', (pre) => pre.textContent) === nativeInfo(dropped.path).stdout,
    'a dropped file is described as a picked one');

  // Phone width: nothing wider than the screen.
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(200);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, `at phone width the page is ${overflow} px wider than the screen`);
  await page.screenshot({ path: join(SCREENSHOTS, 'screenshot-web-phone.png'), fullPage: true });
  check(problems.length === 0, `the page reported:\n${problems.join('\n')}`);

  // A browser without WebAssembly gets a message, and no file input to try.
  const bare = await context.newPage();
  await bare.addInitScript(() => { delete globalThis.WebAssembly; });
  await bare.goto(`${origin}/`);
  await bare.waitForFunction(() => !document.getElementById('message').hidden);
  const said = await bare.$eval('#message', (p) => p.textContent);
  check(said.includes('WebAssembly') && await bare.$eval('#file-input', (i) => i.disabled),
    `without WebAssembly the page says "${said}"`);
  await bare.close();
} catch (error) {
  failed = true;
  console.error(`FAIL: ${error.message}`);
  if (problems.length) console.error(problems.join('\n'));
} finally {
  await browser.close();
  server.close();
}
if (failed) {
  console.error(`(files kept in ${folder})`);
  process.exit(1);
}
rmSync(folder, { recursive: true, force: true });
console.log(`browser: ${checks} checks passed; screenshots in ${SCREENSHOTS}/screenshot-web.png and screenshot-web-phone.png`);
