// The page in a real browser: headless Chromium (Debian's, or the one that CHROMIUM names)
// driven by playwright-core, the site (build-web/site) served from 127.0.0.1.
//
//   node web/test/browser_test.mjs [path/to/tonemill]
//
// For every bundled example and real recording beside the project: loads it through the file
// input, checks the description against `tonemill --info`, that the picture is drawn, and that
// every download (mix and channels, both sample formats; WAV, and FLAC for a file and a ZIP)
// holds the command line's bytes under the command line's names, its object URL revoked once
// the download has begun. Then the player: the transport on the first screen at desktop and phone size (screenshots in
// build-web/), play, pause, stop, seek, loop, mute and solo, the keys, the page's own words for
// refusals, the focus ring, the piano roll (pointer time, seeking by click, zoom, the
// playhead's contrast, the notes at a YM file's clock), the sound the page mixes against the
// --pcm16 mix in the recording's stereo layout, a YM and a VTX file's title and author (the
// generated ones of support.mjs), a playlist of many files and a folder with its ZIP, the library
// (titles, files joining it, a reload, removal, shuffle, repeat, the media session, each file's
// own settings), sixteen large downloads in a row, and the page offline. The
// times of opening long recordings are printed, never asserted; a cold page at six times CPU
// throttling makes no main-thread task over 50 ms of the thread's time. No console message, page error
// or request beyond the site is allowed.
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { createServer as createNetServer } from 'node:net';
import { gzipSync } from 'node:zlib';

import { startServer } from '../serve.mjs';
import {
  ENVELOPE_BASS, REPO, envelopeBass, firstDifference, formatCases, longTune, nativeBinary, recordings, runNative, scratchFolder,
  tunePeriods, writeEdgeCases,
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
const PARTS = [{ part: 0, stem: '' }, { part: 1, stem: '-a' }, { part: 2, stem: '-b' }, { part: 3, stem: '-c' }];
const DESKTOP = { width: 1280, height: 800 };
const HANG_MS = 300000;
const PHONE = { width: 390, height: 844 };
let checks = 0;
const problems = [];
const timings = [];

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

// VERBOSE=1 prints each step, when looking into a test that waits for ever.
const step = (text) => { if (process.env.VERBOSE) console.log(`step: ${text}`); };

function check(holds, text) {
  if (!holds) throw new Error(text);
  checks += 1;
}

const sha1 = (bytes) => createHash('sha1').update(bytes).digest('hex');

// What the command line writes for a recording: { status, stdout, files: { '': bytes, '-a': ... } }.
function nativeOutputs(path, formatArgs) {
  const out = join(folder, 'native.wav');
  // A .ay song's beeper file, when its beeper sounds: none left from an earlier run.
  const beeper = join(folder, 'native-beeper.wav');
  rmSync(beeper, { force: true });
  const result = runNative(native, ['-q', '--stems', ...formatArgs, path, out]);
  const files = {};
  if (result.status === 0) {
    for (const { stem } of PARTS) files[stem] = readFileSync(join(folder, `native${stem}.wav`));
    if (existsSync(beeper)) files['-beeper'] = readFileSync(beeper);
  }
  return { ...result, files };
}

// The names that the command line gives the mix and the channel files of an input of this name
// (and a .ay song's beeper file), when it derives them: the files that appear beside a copy of it.
function nativeNames({ name, path }) {
  const dir = scratchFolder('names');
  copyFileSync(path, join(dir, name));
  const result = runNative(native, ['-q', '--stems', name], dir);
  const created = readdirSync(dir).filter((file) => file !== name).sort();
  rmSync(dir, { recursive: true, force: true });
  // Four files, and a fifth, the beeper's, for a .ay song whose beeper sounds.
  const beeper = created.find((c) => c.includes('-beeper'));
  const channels = created.filter((c) => c !== beeper);
  if (result.status !== 0 || channels.length !== 4) throw new Error(`${name}: the command line made ${created.join(', ')}`);
  // The mix's name is the one the channel names are made from: the shortest.
  const mix = channels.reduce((a, b) => (a.length <= b.length ? a : b));
  const stemOf = (file) => channels.find((c) => c !== mix && c.length === mix.length + 2 && c.includes(`-${file}`));
  return [mix, stemOf('a'), stemOf('b'), stemOf('c'), ...(beeper === undefined ? [] : [beeper])];
}

// What `tonemill --info NAME` prints, run beside the file so that it names the file as the page does.
function nativeInfo(path) {
  return runNative(native, ['--info', basename(path)], dirname(path));
}

// Counts the page's live object URLs, so that a test can see each one revoked.
function watchObjectUrls() {
  const live = new Set();
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  URL.createObjectURL = (object) => {
    const url = create(object);
    live.add(url);
    return url;
  };
  URL.revokeObjectURL = (url) => {
    live.delete(url);
    revoke(url);
  };
  window.liveObjectUrls = live;
}

// Keeps the last report the page had from its audio thread, and the page's handler of them, so
// that a test can hand the page a report again, late, as a busy machine can deliver one.
function watchPlayerReports() {
  const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage');
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    configurable: true,
    get() { return onmessage.get.call(this); },
    set(handler) {
      onmessage.set.call(this, typeof handler !== 'function' ? handler : (event) => {
        if (event.data?.type === 'state') {
          window.lastPlayerReport = event.data;
          window.playerReportHandler = handler;
        }
        return handler(event);
      });
    },
  });
}

async function newPage(context, origin, viewport = DESKTOP) {
  const page = await context.newPage();
  await page.setViewportSize(viewport);
  page.on('console', (msg) => problems.push(`console ${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => {
    // The player's reading of a replaced Blob, cut off when the next one is opened; the
    // browser's own reading of the manifest's icon, cut off when the page goes.
    // Any request cut off by a page that a test closes or reloads (a spare worker loading, say).
    // A worker's module imports, cut off when the page ends a worker that is still loading (a
    // spare one, or a job's that is no longer wanted): a missing file fails otherwise (404).
    const aborted = request.failure()?.errorText === 'net::ERR_ABORTED';
    const workerImport = /\.(mjs|js|wasm)$/.test(new URL(request.url()).pathname) && request.url().startsWith(`${origin}/`);
    const replaced = aborted && (request.url().startsWith('blob:') || request.url() === `${origin}/icon.svg` || page.going
      || workerImport);
    if (!replaced) problems.push(`request failed: ${request.url()} (${request.failure()?.errorText})`);
  });
  page.on('request', (request) => {
    if (!request.url().startsWith(`${origin}/`) && !request.url().startsWith('blob:') && !request.url().startsWith('data:')) {
      problems.push(`request beyond the site: ${request.url()}`);
    }
  });
  await page.goto(`${origin}/`);
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  return page;
}

// Opens recordings through the file input (one path or several) and waits for the first.
async function openRecording(page, paths, input = '#file-input') {
  await page.evaluate(() => { delete document.body.dataset.state; });
  await page.setInputFiles(input, paths);
  await page.waitForFunction(() => document.body.dataset.state !== undefined);
}

const shown = (page, selector) => page.$eval(selector, (e) => (e.hidden ? '' : e.textContent));
const seconds = (page) => page.evaluate(() => document.getElementById('seek').valueAsNumber);

// Headless Chromium drops about every eleventh download started within a few milliseconds of the
// one before (seen with any page, not only this one); 100 ms apart none is dropped in hundreds.
const DOWNLOAD_GAP_MS = 300;

async function download(page, selector, format) {
  if (format !== undefined) await page.check(`input[name="format"][value="${format}"]`);
  await page.waitForTimeout(DOWNLOAD_GAP_MS);
  const target = join(folder, 'downloaded');
  // A download that headless Chromium cancels on a loaded machine is asked for again: the page
  // is not at fault, and what is checked is the bytes of one that arrives.
  let saved;
  for (let attempt = 1; ; attempt += 1) {
    [saved] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
    try {
      await saved.saveAs(target);
      break;
    } catch (error) {
      if (attempt === 3 || !/canceled/.test(String(error?.message))) throw error;
      await page.waitForFunction(() => document.body.dataset.downloading === undefined);
    }
  }
  await page.waitForFunction(() => document.body.dataset.downloading === undefined);
  const live = await page.evaluate(() => window.liveObjectUrls.size);
  check(live === 0, `after downloading ${saved.suggestedFilename()} the page still holds ${live} object URLs`);
  return { name: saved.suggestedFilename(), bytes: readFileSync(target) };
}

// The page's words for the refusals it meets, by the command line's status line.
const PAGE_WORDS = {
  'empty.psg': 'This file is empty.',
  'not-a-recording.psg': 'This is not a PSG, YM, VTX or AY file.',
  'standard-header-only.psg': null,
  'unknown-computer.psg': 'This PSG recording is for a computer other than the ZX Spectrum 128K and the Pentagon-128, which tonemill knows.',
  'over-2MiB.psg': 'This file is larger than a recording can be (2,097,152 bytes).',
  'too-long-for-wav.psg': 'This recording is too long for a WAV file, which cannot hold more than 4 GB.',
  'version-four.ym': 'This is a kind of YM file (YM4!, MIX1, YMT1 or YMT2) that tonemill recognises but does not convert.',
  'bad-frame-rate.ym': 'This recording names a clock or frame rate beyond what tonemill plays; the tonemill command line '
    + 'can play it with one of its own (--clock, --frame-rate).',
  'cut-title.ym': 'This file is damaged: a YM5! recording cut short in its text.',
  'amad.ay': 'This is an AY file of type "AMAD", not EMUL: only the Z80 code of EMUL files is played.',
};

async function checkRecording(page, input) {
  await openRecording(page, input.path);
  const info = nativeInfo(input.path);
  const message = await shown(page, '#message');
  if (info.status !== 0 || input.name === 'empty.psg') {
    const words = PAGE_WORDS[input.name] ?? PAGE_WORDS['not-a-recording.psg'];
    check(message === `${input.name}: ${words}`, `${input.name}: the page says "${message}", not "${words}"`);
    check(await page.evaluate(() => document.body.dataset.state) === 'refused', `${input.name}: not marked as refused`);
    return;
  }
  check(message === '', `${input.name}: unexpected message "${message}"`);
  // What the command line warns of (damage, effects it cannot render), beside the title.
  const warned = runNative(native, [input.path, join(folder, 'warned.wav')]).stderr.split('\n')
    .map((line) => /: warning: (.*)$/.exec(line)?.[1]).filter(Boolean);
  const warnings = await shown(page, '#warnings');
  const wantWarnings = warned.length ? `Not played as recorded: ${warned.join('; ')}` : '';
  check(warnings === wantWarnings, `${input.name}: beside the title "${warnings}", not "${wantWarnings}"`);
  // A YM or VTX file's title and author where it names them, else the file's name.
  const title = await page.$eval('#title', (h) => h.textContent);
  check(title === (input.title ?? input.name), `${input.name}: the title line is "${title}", not "${input.title ?? input.name}"`);
  const described = await page.$eval('#info', (pre) => pre.textContent);
  check(described === info.stdout, `${input.name}: the page describes it as\n${described}\nthe command line as\n${info.stdout}`);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');

  const inked = await page.$eval('#picture', (canvas) => {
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
  // The Beeper download is shown where the command line writes a beeper file.
  const parts = names.length === 5 ? [...PARTS, { part: 4, stem: '-beeper' }] : PARTS;
  const beeperShown = !await page.$eval('#download-beeper', (li) => li.hidden);
  check(beeperShown === (names.length === 5), `${input.name}: the Beeper download is ${beeperShown ? '' : 'not '}shown`);
  for (const [format, formatArgs] of [[0, []], [1, ['--pcm16']]]) {
    const expected = nativeOutputs(input.path, formatArgs);
    check(expected.status === 0, `${input.name}: the command line failed (${expected.stdout})`);
    for (const { part, stem } of parts) {
      const got = await download(page, `#downloads button[data-part="${part}"]`, format);
      check(got.name === names[part], `${input.name}: download named ${got.name}, the command line's name is ${names[part]}`);
      const at = firstDifference(expected.files[stem], got.bytes);
      check(at === -1, `${input.name} ${formatArgs.join(' ')} part ${part}: the download differs from byte ${at} on`);
    }
  }
  const said = await page.$eval('#busy', (p) => p.textContent);
  check(said.endsWith('is handed to the browser\'s downloads.'), `after a download the status says "${said}"`);
}

// The title and the transport inside the first screen, without scrolling; a screenshot.
async function checkFirstScreen(page, viewport, screenshot) {
  await page.setViewportSize(viewport);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.waitForTimeout(200);
  for (const selector of ['#title', '#play', '#stop', '#seek', '#time', '#loop', '#volume', '#previous', '#next']) {
    const box = await page.$eval(selector, (e) => {
      const r = e.getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width };
    });
    check(box.width > 0 && box.top >= 0 && box.bottom <= viewport.height && box.right <= viewport.width,
      `at ${viewport.width}x${viewport.height} ${selector} is not on the first screen (${JSON.stringify(box)})`);
  }
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  check(overflow <= 0, `at ${viewport.width}x${viewport.height} the page is ${overflow} px wider than the screen`);
  check(await page.$eval('#about', (d) => !d.open), 'the description is folded');
  // One primary action: Play alone is filled with the accent.
  const filled = await page.evaluate(() => {
    const accent = getComputedStyle(document.getElementById('play')).backgroundColor;
    return [...document.querySelectorAll('button, .button')]
      .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).backgroundColor === accent).map((e) => e.id || e.textContent);
  });
  check(filled.join(',') === 'play', `at ${viewport.width}x${viewport.height} the primary actions are ${filled.join(', ')}`);
  if (viewport.width <= PHONE.width) {
    // A phone: every control a 44 px target, and the transport still in view at the page's foot.
    const small = await page.evaluate(() => [...document.querySelectorAll('button, .button, .toggle, input[type="range"]')]
      .filter((e) => e.getClientRects().length > 0)
      .map((e) => ({ what: e.id || e.className || e.textContent, box: e.getBoundingClientRect() }))
      .filter(({ box }) => box.width < 44 || box.height < 44).map(({ what, box }) => `${what} ${box.width.toFixed(0)}x${box.height.toFixed(0)}`));
    check(small.length === 0, `at ${viewport.width}x${viewport.height} touch targets under 44 px: ${small.join('; ')}`);
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const play = await page.$eval('#play', (e) => { const r = e.getBoundingClientRect(); return { top: r.top, bottom: r.bottom }; });
    check(play.top >= 0 && play.bottom <= viewport.height, `scrolled to the foot of the page, Play is out of view (${JSON.stringify(play)})`);
    await page.evaluate(() => window.scrollTo(0, 0));
  }
  await page.screenshot({ path: join(SCREENSHOTS, screenshot) });
  // The system's dark theme: the page follows it, its text as readable.
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForTimeout(200);
  const dark = await page.evaluate(() => ({
    page: getComputedStyle(document.body).backgroundColor,
    text: getComputedStyle(document.getElementById('title')).color,
    muted: getComputedStyle(document.getElementById('subtitle')).color,
  }));
  const rgbOf = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
  check(contrast(rgbOf(dark.page), [0, 0, 0]) < 2 && contrast(rgbOf(dark.text), rgbOf(dark.page)) >= 7
    && contrast(rgbOf(dark.muted), rgbOf(dark.page)) >= 4.5, `the dark theme: ${JSON.stringify(dark)}`);
  await page.screenshot({ path: join(SCREENSHOTS, screenshot.replace('.png', '-dark.png')) });
  await page.emulateMedia({ colorScheme: 'light' });
}

const contrast = (a, b) => {
  const lum = ([r, g, bl]) => {
    const c = [r, g, bl].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

async function checkPlayer(page, tunePath, longPath) {
  await openRecording(page, tunePath);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  await checkFirstScreen(page, DESKTOP, 'screenshot-web.png');

  // Play, pause, stop.
  step('Play, pause, stop.');
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('seek').valueAsNumber > 0.5);
  check(await page.$eval('#play', (b) => b.textContent) === 'Pause', 'the play button turns into Pause');
  check(await page.evaluate(() => document.body.dataset.playing) === 'true', 'playing is marked');
  await page.mouse.move(640, 400);
  await page.screenshot({ path: join(SCREENSHOTS, 'screenshot-web-playing.png'), fullPage: true });
  await page.click('#play');
  await page.waitForFunction(() => document.body.dataset.playing === undefined);
  // Once the audio thread says it has paused, no report of a later position can come.
  await page.waitForFunction(() => document.body.dataset.audio === 'paused');
  const paused = await seconds(page);
  await page.waitForTimeout(300);
  check(await seconds(page) === paused, 'pause stops the position');
  await page.click('#stop');
  check(await seconds(page) === 0, 'stop goes back to the start');

  // Mute and solo, by the names a screen reader gives them, and the mix they leave.
  step('Mute and solo, by the names a screen reader gives them, and ');
  const gains = () => page.evaluate(() => document.body.dataset.gains);
  await page.getByRole('button', { name: 'Mute A', exact: true }).click();
  check(await gains() === '011', `Mute A leaves ${await gains()}`);
  await page.getByRole('button', { name: 'Solo B', exact: true }).click();
  check(await gains() === '010', `Solo B leaves ${await gains()}`);
  await page.focus('.channel[data-channel="2"] .mute');
  await page.keyboard.press('s');
  check(await gains() === '011', `S on channel C (with B soloed) leaves ${await gains()}`);
  await page.keyboard.press('s');
  await page.focus('.channel[data-channel="1"] .solo');
  await page.keyboard.press('S');
  check(await gains() === '011', `S on B again unsolos it: ${await gains()}`);
  await page.keyboard.press('m');
  check(await gains() === '001' && await page.getByRole('button', { name: 'Mute B', exact: true }).getAttribute('aria-pressed') === 'true',
    `M on channel B mutes it: ${await gains()}`);
  await page.getByRole('button', { name: 'Mute A', exact: true }).click();
  await page.getByRole('button', { name: 'Mute B', exact: true }).click();
  // With no channel's button focused, M and S act on A, as the page says (the last one touched was B).
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('m');
  check(await gains() === '011', `M with no channel focused mutes A: ${await gains()}`);
  await page.keyboard.press('m');
  await page.keyboard.press('s');
  check(await gains() === '100', `S with no channel focused solos A: ${await gains()}`);
  await page.keyboard.press('s');
  check(await gains() === '111', 'every channel back on');

  // Loop: past the end the position starts over.
  step('Loop: past the end the position starts over.');
  await page.check('#loop');
  await page.evaluate(() => {
    const seek = document.getElementById('seek');
    seek.value = String(seek.valueAsNumber + Number(seek.max) - 0.3);
    seek.dispatchEvent(new Event('input'));
  });
  await page.click('#play');
  await page.waitForFunction(() => {
    const seek = document.getElementById('seek');
    return seek.valueAsNumber > 0 && seek.valueAsNumber < 2;
  });
  check(await page.evaluate(() => document.body.dataset.playing) === 'true', 'with loop it plays on from the start');
  await page.click('#play');
  await page.uncheck('#loop');

  // Keys, on a recording long enough for 30 s. A report of the recording before, handed to the
  // page only once this one is open (as a busy machine can), moves nothing: the position stays
  // at 0 and each key moves it by exactly its step.
  step('Keys, on a recording long enough for 30 s.');
  const late = await page.evaluate(() => window.lastPlayerReport);
  await openRecording(page, longPath);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  await page.evaluate((report) => window.playerReportHandler({ data: report }), late);
  check(await seconds(page) === 0, `a late report of the recording before moves the position to ${await seconds(page)}`);
  await page.evaluate(() => document.activeElement?.blur());
  const exactly = async (want) => Math.abs(await seconds(page) - want) < 0.001;
  await page.keyboard.press('ArrowRight');
  check(await exactly(5), `→ seeks 5 s (${await seconds(page)})`);
  await page.keyboard.press('Shift+ArrowRight');
  check(await exactly(35), `Shift+→ seeks 30 s (${await seconds(page)})`);
  await page.keyboard.press('ArrowLeft');
  check(await exactly(30), `← seeks back 5 s (${await seconds(page)})`);
  await page.focus('#seek');
  await page.keyboard.press('ArrowRight');
  check(await exactly(35), `→ on the slider seeks 5 s too (${await seconds(page)})`);
  for (const focus of ['body', '#seek', '#stop']) {
    if (focus === 'body') await page.evaluate(() => document.activeElement?.blur());
    else await page.focus(focus);
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.body.dataset.playing === 'true' && document.body.dataset.audio === 'playing');
    await page.keyboard.press(' ');
    await page.waitForFunction(() => document.body.dataset.playing === undefined);
    check(await seconds(page) > 0, `Space plays and pauses with the focus on ${focus}`);
  }

  // The focus ring: at least 3:1 against the page, 2 px or more.
  step('The focus ring: at least 3:1 against the page, 2 px or more.');
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Tab');
  const ring = await page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    const page = getComputedStyle(document.body).backgroundColor;
    return { colour: style.outlineColor, width: parseFloat(style.outlineWidth), styleName: style.outlineStyle, page };
  });
  const rgb = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
  const ratio = contrast(rgb(ring.colour), rgb(ring.page));
  check(ring.styleName !== 'none' && ring.width >= 2 && ratio >= 3, `the focus ring: ${JSON.stringify(ring)}, contrast ${ratio.toFixed(2)}`);

  // The picture: pointer time, click to seek, zoom, the playhead against what it crosses.
  step('The picture: pointer time, click to seek, zoom, the playhead');
  const frame = await page.$eval('#overlay', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  await page.mouse.move(frame.x + 34 + (frame.w - 34) / 2, frame.y + frame.h / 3);
  const label = await page.$eval('#overlay', (c) => c.dataset.pointer ?? '');
  check(/^\d+:\d\d\.\d\d {2}A /.test(label), `the time under the pointer: "${label}"`);
  await page.mouse.click(frame.x + 34 + (frame.w - 34) / 2, frame.y + frame.h / 3);
  const half = Number(await page.$eval('#seek', (s) => s.max)) / 2;
  check(Math.abs(await seconds(page) - half) < 1, `a click in the middle seeks to ${await seconds(page)}, not about ${half}`);
  const view = () => page.$eval('#picture', (c) => c.dataset.view.split(' ').map(Number));
  // The picture is drawn at the next animation frame: wait for the view it shows to change.
  const redrawn = (before) => page.waitForFunction((b) => document.getElementById('picture').dataset.view !== b, before);
  const wholeView = await page.$eval('#picture', (c) => c.dataset.view);
  const [, whole] = await view();
  await page.click('#zoom-in');
  await redrawn(wholeView);
  const zoomedView = await page.$eval('#picture', (c) => c.dataset.view);
  const [start, span] = await view();
  check(Math.abs(span - whole / 2) < 0.02 && start <= half && half <= start + span, `zoom in shows ${start}+${span} of ${whole}`);
  await page.click('#zoom-all');
  await redrawn(zoomedView);
  await page.mouse.move(frame.x + 5, frame.y + frame.h + 40);
  const crossing = await page.evaluate(() => {
    const picture = document.getElementById('picture');
    const overlay = document.getElementById('overlay');
    const read = (canvas) => {
      const copy = document.createElement('canvas');
      copy.width = canvas.width;
      copy.height = canvas.height;
      const g = copy.getContext('2d', { willReadFrequently: true });
      g.fillStyle = '#ffffff';
      if (canvas === picture) g.fillRect(0, 0, copy.width, copy.height);
      g.drawImage(canvas, 0, 0);
      return g.getImageData(0, 0, copy.width, copy.height);
    };
    const under = read(picture);
    const over = read(overlay);
    // The playhead's columns: the overlay's opaque ones.
    const columns = [];
    for (let x = 0; x < over.width; x += 1) if (over.data[4 * (x + over.width * 10) + 3] === 255) columns.push(x);
    const rows = [];
    for (let y = 0; y < over.height; y += 1) {
      const at = (image, x) => [...image.data.slice(4 * (x + image.width * y), 4 * (x + image.width * y) + 3)];
      if (over.data[4 * (columns[0] + over.width * y) + 3] !== 255) continue;
      rows.push({ line: columns.map((x) => at(over, x)), beside: [at(under, columns[0] - 1), at(under, columns[columns.length - 1] + 1)] });
    }
    return { columns, rows };
  });
  check(crossing.columns.length >= 4, `the playhead is ${crossing.columns.length} px wide`);
  let worst = Infinity;
  for (const { line, beside } of crossing.rows) {
    for (const background of beside) worst = Math.min(worst, Math.max(...line.map((c) => contrast(c, background))));
  }
  check(worst >= 3, `the playhead stands out at ${worst.toFixed(2)}:1 against what it crosses`);

  // The phone: the same player on the first screen.
  step('The phone: the same player on the first screen.');
  await openRecording(page, tunePath);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  await checkFirstScreen(page, PHONE, 'screenshot-web-phone.png');
  await page.setViewportSize(DESKTOP);
}

// What the page plays: the channels mixed on the audio thread, rendered offline, against the
// command line's --pcm16 mix; then with channel A muted, against B and C alone. weights: each
// channel's [left, right] eighths in the recording's stereo layout, as the page must find them.
// A .ay song whose beeper sounds (song: its number) has the beeper added as the page adds it.
// bound: the largest mean and single difference allowed, in 16-bit steps.
async function checkMixedSound(page, path, weights, song = null, bound = { mean: 200, largest: 1200 }) {
  const wav = nativeOutputs(path, ['--pcm16', ...(song === null ? [] : ['--song', String(song)])]).files[''];
  const result = await page.evaluate(async ({ recording, mix, layout, song }) => {
    const { loadTonemill } = await import('./tonemill.mjs');
    const wasm = await (await fetch('tonemill-core.wasm')).arrayBuffer();
    const tonemill = await loadTonemill(new Uint8Array(wasm));
    const input = new Uint8Array(recording);
    const runs = [];
    const options = song === null ? null : { song };
    const { about } = tonemill.describeWith(input, tonemill.format.U8, '', options);
    let start = 0;
    tonemill.playWith(input, about, 500, (first, count, samples) => {
      runs.push({ start, a: samples[0], b: samples[1], c: samples[2] });
      start += samples[0].length;
    }, options);
    const beeper = about.beeper === true
      ? tonemill.convertWith(input, tonemill.part.BEEPER, tonemill.format.U8, undefined, options).slice(44) : null;
    const length = start;
    const render = async (gains) => {
      const context = new OfflineAudioContext(2, length, 44100);
      await context.audioWorklet.addModule('player.worklet.js');
      const node = new AudioWorkletNode(context, 'tonemill-player', { numberOfInputs: 0, outputChannelCount: [2] });
      node.connect(context.destination);
      node.port.postMessage({ type: 'load', samples: length, loopStart: 0, weights: layout, beeper });
      for (const run of runs) node.port.postMessage({ type: 'run', ...run });
      node.port.postMessage({ type: 'gains', values: gains });
      // Rendering starts once the audio thread has taken every message: it answers each with its
      // state, and the one that says it plays comes after all the others.
      const taken = new Promise((resolve) => {
        node.port.onmessage = ({ data }) => { if (data.type === 'state' && data.playing) resolve(); };
      });
      node.port.postMessage({ type: 'play' });
      await taken;
      const buffer = await context.startRendering();
      return [buffer.getChannelData(0), buffer.getChannelData(1)];
    };
    const expected = new DataView(new Uint8Array(mix).buffer, 44);
    // The mean and largest difference from the mix, in steps of 16 bits, after the gains settle.
    const compare = async (gains) => {
      const [left, right] = await render(gains);
      let sum = 0;
      let largest = 0;
      let n = 0;
      for (let i = 2000; i < length; i += 1) {
        for (const [side, channel] of [[0, left], [1, right]]) {
          const d = Math.abs(channel[i] * 32768 - expected.getInt16(4 * i + 2 * side, true));
          sum += d;
          largest = Math.max(largest, d);
          n += 1;
        }
      }
      return { mean: sum / n, largest };
    };
    return { all: await compare([1, 1, 1]), muted: await compare([0, 1, 1]) };
  }, { recording: [...readFileSync(path)], mix: [...wav], layout: weights, song });
  // Each part of the mix is truncated on its own: a few steps of 128 apart at most.
  step('Each part of the mix is truncated on its own: a few steps of');
  const name = basename(path);
  check(result.all.mean < bound.mean && result.all.largest < bound.largest,
    `${name}: the page's mix is off the --pcm16 mix by ${JSON.stringify(result.all)}`);
  check(result.muted.mean > 4 * result.all.mean, `${name}: muting A changes the sound: ${JSON.stringify(result)}`);
  console.log(`browser: ${name}: the page's mix against the --pcm16 mix: mean ${result.all.mean.toFixed(1)}, largest ${result.all.largest.toFixed(0)} (16-bit steps); with A muted: mean ${result.muted.mean.toFixed(1)}`);
}

// The weights the page gives each channel on the audio thread for a recording: the load
// message its player's port sends (the player is there since the first Play).
async function checkLayoutOfPage(page, path, weights) {
  await page.evaluate(() => {
    window.sentLoads = [];
    const send = MessagePort.prototype.postMessage;
    if (send.watched) return;
    MessagePort.prototype.postMessage = function watched(message, ...rest) {
      if (message?.type === 'load' && message.weights !== undefined) window.sentLoads.push(message);
      return send.call(this, message, ...rest);
    };
    MessagePort.prototype.postMessage.watched = true;
  });
  await openRecording(page, path);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true' && window.sentLoads.length > 0);
  const sent = await page.evaluate(() => window.sentLoads.at(-1).weights);
  check(JSON.stringify(sent) === JSON.stringify(weights),
    `${basename(path)}: the page mixes with ${JSON.stringify(sent)}, not ${JSON.stringify(weights)}`);
}

// Loop on a recording with a loop frame: past the end it plays on from there, not from the start.
async function checkLoopFrame(page, path, loopSeconds) {
  await openRecording(page, path);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  await page.check('#loop');
  await page.evaluate(() => {
    const seek = document.getElementById('seek');
    seek.value = String(Number(seek.max) - 0.3);
    seek.dispatchEvent(new Event('input'));
  });
  // Every position the page shows, as each of the audio thread's reports comes in (the time
  // beside the slider changes with each): the first one past the end is where it looped to,
  // however late the page gets to it.
  await page.evaluate(() => {
    window.shownPositions = [];
    window.positionWatch?.disconnect();
    window.positionWatch = new MutationObserver(() => window.shownPositions.push(document.getElementById('seek').valueAsNumber));
    window.positionWatch.observe(document.getElementById('time'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#play');
  const end = Number(await page.$eval('#seek', (e) => e.max));
  const after = await page.waitForFunction((last) => {
    const wrapped = window.shownPositions.find((at) => at < last - 0.5);
    return wrapped === undefined ? false : wrapped;
  }, end);
  const at = await after.jsonValue();
  await page.evaluate(() => window.positionWatch.disconnect());
  await page.click('#play');
  await page.uncheck('#loop');
  check(at >= loopSeconds - 0.01 && at < loopSeconds + 0.5, `${basename(path)}: looped to ${at} s, not to its loop frame at ${loopSeconds} s`);
}

// The piano roll's notes at the recording's own clock: the pointer's label names channel A's
// note of the frame under it, from the generated tune's periods.
async function checkPitch(page, path, clockHz) {
  await openRecording(page, path);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  const frame = await page.$eval('#overlay', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  await page.mouse.move(frame.x + 34 + (frame.w - 34) * 0.4, frame.y + frame.h / 3);
  const label = await page.$eval('#overlay', (c) => c.dataset.pointer ?? '');
  const [, minutes, secs] = /^(\d+):(\d\d\.\d\d)/.exec(label) ?? [];
  const f = Math.floor((Number(minutes) * 60 + Number(secs)) * 50);
  const note = Math.round(69 + 12 * Math.log2(clockHz / (16 * tunePeriods(f)[0]) / 440));
  const names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  const want = `A ${names[note % 12]}${Math.floor(note / 12) - 1}`;
  check(label.includes(`  ${want}  `) || label.endsWith(`  ${want}`), `${basename(path)} at ${clockHz} Hz: the pointer says "${label}", not ${want} in frame ${f}`);
  await page.mouse.move(frame.x + 5, frame.y + frame.h + 40);
}

// A voice on the envelope is drawn at the pitch the envelope sounds at: its period R11/R12 and
// shape as the chip plays them, a sawtooth every 256 x period clocks and a triangle every 512 x
// period (the YM2149's 32 steps of 8 x period, the AY's 16 of 16 x period). Each lane keeps its
// own range, which two very high notes of channel A do not stretch.
async function checkEnvelopeLane(page) {
  const path = join(folder, 'envelope-bass.ym');
  writeFileSync(path, envelopeBass());
  const { clock, period, triangleFrom, frames } = ENVELOPE_BASS;
  await openRecording(page, path);
  await page.waitForFunction((n) => document.body.dataset.rendered === 'true' && document.getElementById('picture').dataset.drawn === String(n),
    frames);
  const names = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
  const noteOf = (hz) => Math.round(69 + 12 * Math.log2(hz / 440));
  const nameOf = (note) => `${names[note % 12]}${Math.floor(note / 12) - 1}`;
  const box = await page.$eval('#overlay', (c) => { const r = c.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; });
  for (const [f, cycle] of [[triangleFrom / 2, 256], [(triangleFrom + frames) / 2, 512]]) {
    await page.mouse.move(box.x + 34 + (box.w - 34) * ((f + 0.5) / frames), box.y + box.h / 2);
    const label = await page.$eval('#overlay', (c) => c.dataset.pointer ?? '');
    const want = `B ${nameOf(noteOf(clock / (cycle * period)))}`;
    check(label.includes(`  ${want}  `), `the envelope bass in frame ${f} (a cycle of ${cycle} x ${period} clocks): the pointer says "${label}", not ${want}`);
  }
  await page.mouse.move(box.x + 5, box.y + box.h + 40);
  const [a, b] = (await page.$eval('#picture', (c) => c.dataset.ranges)).split(' ').map((r) => r.split('-').map(Number));
  const outlier = noteOf(clock / (16 * 8));
  check(a[1] < outlier && a[1] - a[0] <= 24, `channel A's range ${a.join('-')} is stretched by two notes at ${nameOf(outlier)}`);
  const bass = [noteOf(clock / (256 * period)), noteOf(clock / (512 * period))];
  check(b[0] <= Math.min(...bass) && b[1] >= Math.max(...bass), `channel B's range ${b.join('-')} leaves out its bass ${bass.join(', ')}`);
}

// A ZIP's stored entries: { name: bytes }, each checked against its CRC by zlib's own.
function readZip(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
  let end = bytes.length - 22;
  while (end >= 0 && view.getUint32(end, true) !== 0x06054b50) end -= 1;
  const count = view.getUint16(end + 10, true);
  let at = view.getUint32(end + 16, true);
  const entries = {};
  for (let i = 0; i < count; i += 1) {
    if (view.getUint32(at, true) !== 0x02014b50) throw new Error('the ZIP\'s central directory is broken');
    const crc = view.getUint32(at + 16, true);
    const size = view.getUint32(at + 20, true);
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    const name = bytes.subarray(at + 46, at + 46 + nameLength).toString('utf8');
    const dataAt = local + 30 + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    const data = bytes.subarray(dataAt, dataAt + size);
    const gzip = gzipSync(data, { level: 0 });
    if (gzip.readUInt32LE(gzip.length - 8) !== crc) throw new Error(`${name}: the ZIP's CRC is wrong`);
    entries[name] = data;
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

// The playlist's entries by their paths, in its order.
const listedPaths = (page) => page.$$eval('#playlist li', (items) => items.map((li) => li.dataset.path));

// Closes or reloads a page: the requests it cuts off are no fault of the page.
async function closePage(page) {
  page.going = true;
  await page.close();
}

async function reloadPage(page) {
  page.going = true;
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  page.going = false;
}

async function removeAll(page) {
  if (await page.$eval('#playlist-section', (s) => s.hidden)) return;
  await page.click('#remove-all');
  await page.waitForFunction(() => document.querySelectorAll('#playlist li').length === 0);
}

async function checkPlaylist(page, inputs) {
  const files = inputs.filter(({ name }) => ['tune.psg', 'tune-standard.psg', 'spectrum.psg', 'empty.psg'].includes(name));
  await removeAll(page);
  check(await page.$eval('#player', (p) => p.hidden), 'with the playlist removed the player stays on show');
  await openRecording(page, files.map(({ path }) => path));
  const listed = await listedPaths(page);
  check(listed.join(',') === files.map(({ name }) => name).sort((a, b) => a.localeCompare(b, 'en', { numeric: true })).join(','),
    `the playlist holds ${listed.join(', ')}`);
  check(await page.$eval('#title', (h) => h.textContent) === listed[0], 'the first of the playlist is on show');
  // Next, previous, and playing through: a short recording ends and the next one plays.
  step('Next, previous, and playing through: a short recording ends ');
  const onShow = (name) => page.waitForFunction((n) => document.body.dataset.state !== undefined
    && document.getElementById('title').textContent === n, name);
  await page.click('#next');
  await onShow(listed[1]);
  await page.click('#previous');
  await onShow(listed[0]);
  const short = listed.indexOf('spectrum.psg');
  await page.click(`#playlist li:nth-child(${short + 1}) button.open`);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  await page.click('#play');
  await page.waitForFunction((name) => document.body.dataset.loaded === name && document.body.dataset.playing === 'true',
    listed[short + 1]);
  await page.click('#play');
  checks += 1;

  // Download all: one ZIP of the mixes under the command line's names; the empty file is named.
  step("Download all: one ZIP of the mixes under the command line's ");
  const got = await download(page, '#download-all', 0);
  check(got.name === 'tonemill-wav.zip', `the ZIP is named ${got.name}`);
  const entries = readZip(got.bytes);
  const recorded = files.filter(({ name }) => name !== 'empty.psg');
  check(Object.keys(entries).sort().join(',') === recorded.map(({ name }) => name.replace(/\.psg$/, '.wav')).sort().join(','),
    `the ZIP holds ${Object.keys(entries).join(', ')}`);
  for (const input of recorded) {
    const want = nativeOutputs(input.path, []).files[''];
    check(firstDifference(want, entries[input.name.replace(/\.psg$/, '.wav')]) === -1, `${input.name} in the ZIP is not the command line's`);
  }
  const status = await page.$eval('#busy', (p) => p.textContent);
  check(status.includes('3 WAV files') && status.includes('empty.psg (This file is empty.)'), `after the ZIP the status says "${status}"`);

  // A folder: its recordings, with their paths, and a ZIP named after it.
  step('A folder: its recordings, with their paths, and a ZIP named ');
  const tree = join(folder, 'tunes');
  mkdirSync(join(tree, 'deeper'), { recursive: true });
  copyFileSync(files[0].path, join(tree, 'one.psg'));
  copyFileSync(files[1].path, join(tree, 'deeper', 'two.psg'));
  // YM and VTX files too, their extensions in any case.
  const vtx = inputs.find(({ name }) => name === 'packed.vtx').path;
  copyFileSync(vtx, join(tree, 'deeper', 'three.VTX'));
  copyFileSync(inputs.find(({ name }) => name === 'plain.ym').path, join(tree, 'four.Ym'));
  writeFileSync(join(tree, 'notes.txt'), 'not a recording\n');
  // It joins the playlist after the files there; they are removed one by one.
  await openRecording(page, tree, '#folder-input');
  const paths = await listedPaths(page);
  check(paths.join(',') === [...listed, 'tunes/deeper/three.VTX', 'tunes/deeper/two.psg', 'tunes/four.Ym', 'tunes/one.psg'].join(','),
    `the playlist with the folder: ${paths.join(', ')}`);
  for (const name of listed) {
    await page.click(`#playlist li[data-path="${name}"] button.remove`);
    await page.waitForFunction((n) => document.querySelector(`#playlist li[data-path="${n}"]`) === null, name);
  }
  const left = await listedPaths(page);
  check(left.join(',') === 'tunes/deeper/three.VTX,tunes/deeper/two.psg,tunes/four.Ym,tunes/one.psg', `the folder's playlist: ${left.join(', ')}`);
  const zipped = await download(page, '#download-all', 1);
  const stored = readZip(zipped.bytes);
  const names = Object.keys(stored).sort().join(',');
  check(zipped.name === 'tunes.zip' && names === 'tunes/deeper/three.wav,tunes/deeper/two.wav,tunes/four.wav,tunes/one.wav',
    `the folder's ZIP: ${zipped.name} with ${names}`);
  check(firstDifference(nativeOutputs(vtx, ['--pcm16']).files[''], stored['tunes/deeper/three.wav']) === -1,
    'the VTX file in the ZIP is not the command line\'s');

  // FLAC chosen: the names follow the choice, and a download and the ZIP's entries are the
  // command line's --format flac bytes, tagged.
  step("FLAC: a download and the ZIP hold the command line's --format flac ");
  const ym = inputs.find(({ name }) => name === 'plain.ym').path;
  await page.click('#playlist li[data-path="tunes/four.Ym"] button.open');
  await page.waitForFunction(() => document.body.dataset.loaded === 'four.Ym' && document.body.dataset.rendered === 'true');
  await page.check('input[name="encoding"][value="flac"]');
  await page.waitForFunction(() => document.querySelector('#downloads .name[data-part="2"]').textContent === 'four-b.flac');
  for (const [part, stem, format, formatArgs] of [[0, '', 0, []], [2, '-b', 1, ['--pcm16']]]) {
    const flac = await download(page, `#downloads button[data-part="${part}"]`, format);
    const want = nativeOutputs(ym, ['--format', 'flac', ...formatArgs]).files[stem];
    check(flac.name === `four${stem}.flac` && firstDifference(want, flac.bytes) === -1,
      `the FLAC download ${flac.name} is not the command line's four${stem}.flac`);
  }
  const flacZip = await download(page, '#download-all', 0);
  const flacs = readZip(flacZip.bytes);
  check(Object.keys(flacs).sort().join(',') === 'tunes/deeper/three.flac,tunes/deeper/two.flac,tunes/four.flac,tunes/one.flac',
    `the folder's FLAC ZIP holds ${Object.keys(flacs).join(', ')}`);
  check(firstDifference(nativeOutputs(ym, ['--format', 'flac']).files[''], flacs['tunes/four.flac']) === -1,
    'the YM file\'s FLAC in the ZIP is not the command line\'s');
  const flacStatus = await page.$eval('#busy', (p) => p.textContent);
  check(flacStatus.includes('(4 FLAC files'), `after the FLAC ZIP the status says "${flacStatus}"`);
  await page.check('input[name="encoding"][value="wav"]');
  await page.waitForFunction(() => document.querySelector('#downloads .name[data-part="0"]').textContent === 'four.wav');
}

// The library: the playlist's titles, authors and lengths; chosen files join it; it is there
// again in a new page of the same browser, with the recording that was on show, until removed;
// shuffle and repeat; the system's media controls get the title and the author.
async function checkLibrary(context, origin, page, fixture) {
  await removeAll(page);
  await openRecording(page, ['packed.vtx', 'plain.ym', 'spectrum.psg'].map(fixture));
  const shownEntries = (p) => p.$$eval('#playlist li', (items) => items.map((li) => [li.dataset.path, ...['title', 'author', 'length']
    .map((part) => li.querySelector(`.${part}`).textContent)].join('|')));
  const want = ['packed.vtx|Packed Tune|Someone|0:02.80', 'plain.ym|Plain Tune|Nobody|0:03.00', 'spectrum.psg|spectrum.psg||0:00.40'];
  await page.waitForFunction((n) => [...document.querySelectorAll('#playlist .length')].filter((e) => e.textContent !== '').length === n, 3);
  const entries = await shownEntries(page);
  check(entries.join(',') === want.join(','), `the playlist shows ${entries.join(', ')}`);
  const session = (p) => p.evaluate(() => ({ title: navigator.mediaSession.metadata?.title, artist: navigator.mediaSession.metadata?.artist,
    state: navigator.mediaSession.playbackState }));
  let told = await session(page);
  check(told.title === 'Packed Tune' && told.artist === 'Someone', `the media session is told ${JSON.stringify(told)}`);
  await page.click('#play');
  await page.waitForFunction(() => navigator.mediaSession.playbackState === 'playing');
  await page.click('#play');
  checks += 1;

  // More files join the playlist after those there; the first of them is on show.
  await openRecording(page, fixture('stored.ym'));
  await page.waitForFunction(() => document.body.dataset.keeping === undefined);
  const four = [...want.map((e) => e.split('|')[0]), 'stored.ym'];
  check((await listedPaths(page)).join(',') === four.join(','), 'a file chosen after others joins them');
  told = await session(page);
  check(told.title === 'Stored Tune' && told.artist === 'Somebody Else', `the media session is told ${JSON.stringify(told)}`);

  // A new page of the same browser: the same playlist, the one on show again, not playing.
  const again = await newPage(context, origin);
  check((await listedPaths(again)).join(',') === four.join(','), `after a reload the playlist holds ${(await listedPaths(again)).join(', ')}`);
  check((await shownEntries(again)).slice(0, 3).join(',') === want.join(','), 'after a reload the playlist\'s titles are there');
  check(await again.$eval('#title', (h) => h.textContent) === 'Stored Tune — Somebody Else'
    && await again.evaluate(() => document.body.dataset.playing === undefined), 'after a reload the recording left on show is not on show, paused');
  await again.click('#playlist li[data-path="plain.ym"] button.remove');
  await again.waitForFunction(() => document.querySelectorAll('#playlist li').length === 3 && document.body.dataset.keeping === undefined);
  await closePage(again);
  const third = await newPage(context, origin);
  const three = four.filter((name) => name !== 'plain.ym');
  check((await listedPaths(third)).join(',') === three.join(','), `a removed file stays removed: ${(await listedPaths(third)).join(', ')}`);
  await closePage(third);
  await reloadPage(page);

  // Repeat: off stops at the end; all goes round; one plays the recording again.
  const onShow = () => page.evaluate(() => document.body.dataset.loaded);
  check(await page.$eval('#next', (b) => b.disabled), 'with repeat off the last recording has no next');
  await page.selectOption('#repeat', 'all');
  await page.click('#next');
  await page.waitForFunction((n) => document.body.dataset.loaded === n, three[0]);
  await page.click('#previous');
  await page.waitForFunction((n) => document.body.dataset.loaded === n, three[2]);
  await page.click(`#playlist li[data-path="spectrum.psg"] button.open`);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true' && document.body.dataset.loaded === 'spectrum.psg');
  await page.selectOption('#repeat', 'one');
  await page.evaluate(() => { window.lateSeen = false; });
  await page.click('#play');
  await page.waitForFunction(() => {
    const at = document.getElementById('seek').valueAsNumber;
    if (at > 0.25) window.lateSeen = true;
    return window.lateSeen && at < 0.15 && document.body.dataset.playing === 'true';
  }, null, { timeout: 20000 });
  check(await onShow() === 'spectrum.psg', 'with repeat one the recording plays again, not the next');
  await page.click('#play');

  // Shuffle: an order of all of them, the one on show first, which Next follows.
  await page.selectOption('#repeat', 'off');
  await page.check('#shuffle');
  const order = (await page.evaluate(() => document.body.dataset.order)).split(' ').map(Number);
  check(order.length === 3 && new Set(order).size === 3 && three[order[0]] === 'spectrum.psg', `the shuffled order is ${order.join(' ')}`);
  for (const at of order.slice(1)) {
    await page.click('#next');
    await page.waitForFunction((n) => document.body.dataset.loaded === n, three[at]);
  }
  check(await page.$eval('#next', (b) => b.disabled), 'shuffled, with repeat off, the last of the order has no next');
  await page.uncheck('#shuffle');
  await removeAll(page);
}

// A recording's own settings, as the command line's options: played and downloaded with them,
// kept for the file in a new page, and back to the file's own.
async function checkSettings(context, origin, page, fixture) {
  const path = fixture('stored.ym');
  await removeAll(page);
  await openRecording(page, path);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  const length = () => page.$eval('#seek', (s) => Number(s.max));
  check(await length() === 2.4, `stored.ym lasts ${await length()} s as recorded`);
  await page.selectOption('#setting-chip', 'ay');
  await page.selectOption('#setting-stereo', 'abc');
  await page.fill('#setting-loops', '2');
  await page.dispatchEvent('#setting-loops', 'change');
  await page.fill('#setting-fade', '1');
  await page.dispatchEvent('#setting-fade', 'change');
  await page.waitForFunction(() => document.body.dataset.rendered === 'true' && Number(document.getElementById('seek').max) === 4
    && document.getElementById('subtitle').textContent.includes('AY-3-8910') && document.body.dataset.keeping === undefined);
  const options = ['--chip', 'ay', '--stereo', 'abc', '--loops', '2', '--fade', '1'];
  check((await page.$eval('#subtitle', (p) => p.textContent)).includes('abc'), 'the subtitle names the layout chosen');
  for (const { part, stem } of PARTS) {
    step(`settings: download of part ${part}`);
    const got = await download(page, `#downloads button[data-part="${part}"]`, 1);
    check(firstDifference(nativeOutputs(path, [...options, '--pcm16']).files[stem], got.bytes) === -1,
      `stored.ym${stem} with ${options.join(' ')} is not the command line's`);
  }
  step('settings: the ZIP');
  const zipped = readZip((await download(page, '#download-all', 0)).bytes);
  check(firstDifference(nativeOutputs(path, options).files[''], zipped['stored.wav']) === -1, 'the ZIP\'s stored.wav is not played with its settings');
  const again = await newPage(context, origin);
  const kept = await again.evaluate(() => ['chip', 'stereo', 'loops', 'fade'].map((f) => document.getElementById(`setting-${f}`).value).join(' '));
  check(kept === 'ay abc 2 1' && await again.$eval('#seek', (s) => Number(s.max)) === 4, `a new page keeps the file's settings: ${kept}`);
  await closePage(again);
  await page.click('#settings-reset');
  await page.waitForFunction(() => document.body.dataset.rendered === 'true' && Number(document.getElementById('seek').max) === 2.4);
  const got = await download(page, '#downloads button[data-part="0"]', 0);
  check(firstDifference(nativeOutputs(path, []).files[''], got.bytes) === -1, 'stored.ym as recorded again is not the command line\'s');
  await removeAll(page);
}

// A .ay file's songs: the chooser lists them by name and length with the file's first song
// played; choosing the other plays it, the command line's --song bytes (its Beeper download the
// -beeper file), and a new page keeps the choice for the file; a PSG after it has no Beeper download.
async function checkSongs(context, origin, page, fixture) {
  const path = fixture('two-songs.ay');
  await removeAll(page);
  await openRecording(page, path);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  const listed = () => page.$$eval('#song option', (options) => options.map((o) => `${o.value}=${o.textContent}`).join(', '));
  check(await listed() === '1=1. first (0:00.80), 2=2. second (0:00.60)', `the songs of two-songs.ay: ${await listed()}`);
  check(await page.$eval('#song', (s) => s.value) === '2' && !await page.$eval('#song-choice', (l) => l.hidden),
    'the file\'s first song, its second, is the one chosen');
  await page.selectOption('#song', '1');
  await page.waitForFunction(() => document.body.dataset.rendered === 'true' && Number(document.getElementById('seek').max) === 1
    && document.body.dataset.playing === 'true' && document.body.dataset.keeping === undefined);
  const title = await page.$eval('#title', (h) => h.textContent);
  const subtitle = await page.$eval('#subtitle', (p) => p.textContent);
  check(title === 'first — Composer' && subtitle.includes('song 1 of 2'), `song 1 chosen: "${title}", "${subtitle}"`);
  await page.click('#play');  // paused, for the download
  for (const { part, stem } of [PARTS[0], PARTS[2]]) {
    const got = await download(page, `#downloads button[data-part="${part}"]`, 0);
    check(firstDifference(nativeOutputs(path, ['--song', '1']).files[stem], got.bytes) === -1,
      `two-songs.ay${stem} with song 1 chosen is not the command line's --song 1`);
  }
  // Its beeper sounds: the Beeper download is shown, the command line's -beeper file.
  check(!await page.$eval('#download-beeper', (li) => li.hidden), 'two-songs.ay\'s song 1 has no Beeper download');
  const beeper = await download(page, '#downloads button[data-part="4"]', 0);
  const nativeBeeper = nativeOutputs(path, ['--song', '1']).files['-beeper'];
  check(nativeBeeper !== undefined && beeper.name === 'two-songs-beeper.wav' && firstDifference(nativeBeeper, beeper.bytes) === -1,
    `two-songs.ay's Beeper download (${beeper.name}) is not the command line's --song 1 -beeper.wav`);
  const again = await newPage(context, origin);
  // The song kept for the file: chosen and played in a new page.
  await again.waitForFunction(() => document.getElementById('song').value === '1'
    && Number(document.getElementById('seek').max) === 1);
  await closePage(again);
  await page.selectOption('#song', '2');
  await page.waitForFunction(() => document.body.dataset.rendered === 'true' && Number(document.getElementById('seek').max) === 0.6);
  await removeAll(page);
  // A recording without a beeper, after the .ay song: no Beeper download.
  await openRecording(page, fixture('spectrum.psg'));
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  check(await page.$eval('#download-beeper', (li) => li.hidden), 'spectrum.psg shows a Beeper download');
  await removeAll(page);
}

// Sixteen large downloads in a row all arrive whole.
async function checkManyDownloads(page) {
  const path = join(folder, 'five-minutes.psg');
  writeFileSync(path, longTune(300, 16));
  const want = sha1(nativeOutputs(path, ['--pcm16']).files['']);
  await openRecording(page, path);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  let total = 0;
  for (let i = 0; i < 16; i += 1) {
    const got = await download(page, '#downloads button[data-part="0"]', 1);
    check(sha1(got.bytes) === want, `large download ${i + 1} of 16 is not the command line's`);
    total += got.bytes.length;
  }
  console.log(`browser: 16 downloads of ${(total / 16 / 1e6).toFixed(1)} MB in a row, all whole`);
}

// How long the page takes: from choosing a recording to its first sound while the player plays,
// and the longest main-thread task while it loads. Printed, never asserted.
async function measureTimes(page, name, path) {
  step(`times of ${name}`);
  await page.evaluate(() => {
    window.longestTask = 0;
    window.progressShown = false;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
    }).observe({ type: 'longtask' });
    new MutationObserver(() => {
      if (!document.getElementById('progress').hidden) window.progressShown = true;
    }).observe(document.getElementById('progress'), { attributes: true });
  });
  await openRecording(page, path);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true' && window.tonemillTimes.sounding !== undefined);
  await page.waitForTimeout(200);
  const t = await page.evaluate(() => ({ ...window.tonemillTimes, longest: window.longestTask, progress: window.progressShown }));
  const length = await page.$eval('#seek', (s) => Number(s.max));
  timings.push({ name, length, firstRun: t.firstRun - t.chosen, sound: t.sounding - t.chosen, done: t.done - t.chosen, longest: t.longest, progress: t.progress });
  return t;
}

// A slow machine: at six times CPU throttling (the DevTools protocol's), a 25-minute recording
// renders without holding up the page. The long tasks (over 50 ms) are counted: the picture draws
// in slices of a few milliseconds, so only the opening's own layout can make one, however long
// the recording; a picture redrawn whole on each batch of frames made one per batch.
async function checkThrottled(context, page, path) {
  step('six times throttled');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
  await page.evaluate(() => {
    window.longTasks = [];
    window.throttledObserver = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(Math.round(entry.duration));
    });
    window.throttledObserver.observe({ type: 'longtask' });
  });
  await openRecording(page, path);
  const frames = await page.evaluate(() => Number(document.getElementById('seek').max) * 50);
  await page.waitForFunction((n) => document.body.dataset.rendered === 'true' && document.getElementById('picture').dataset.drawn === String(n),
    Math.round(frames), { timeout: 300000 });
  const tasks = await page.evaluate(() => { window.throttledObserver.disconnect(); return window.longTasks; });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await cdp.detach();
  console.log(`browser: 25:00 at 6x CPU throttling: ${tasks.length} main-thread tasks over 50 ms (${tasks.join(', ') || 'none'} ms)`);
  check(tasks.length <= 3, `at 6x throttling a 25-minute recording makes ${tasks.length} tasks over 50 ms: ${tasks.join(', ')} ms`);
}

// A cold page on a slow machine: a new browser's first page, at six times CPU throttling from
// the choice of a file on, through its first sound (Play pressed at once) and its whole render
// and picture. No task of the page's thread may take over 50 ms, so that the page answers at
// once all along: the first showing of the player, the first drawing and the first AudioContext
// each made one of 55 to 160 ms before they were split or moved. The figure is each task's time
// on the thread's clock (the trace's thread duration), which the throttling stretches six times
// and other programs on a busy machine stretch far less than the wall clock; the tasks'
// wall-clock lengths (the longtask entries) are printed beside it. A busy machine still stretches
// the browser's own layout and painting now and then: the figure is the middle one of three cold
// browsers' longest tasks. Seen on 15 cores: this page's longest tasks 21 to 31 ms with a load
// of 9, up to 57 ms with a load of 28; the page before these changes 46 to 89 ms, the middle ones
// 54 to 68 ms, with a load of 10 to 28.
async function coldLongest(context, origin, path) {
  step('a cold page at six times throttling');
  const page = await newPage(context, origin);
  // The test's own script in the page (playwright's, for setInputFiles) is put there first.
  await page.$('#file-input');
  const cdp = await context.newCDPSession(page);
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 6 });
  await cdp.send('Tracing.start', { categories: 'toplevel,blink.user_timing', transferMode: 'ReturnAsStream' });
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(Math.round(entry.duration));
    }).observe({ type: 'longtask' });
    performance.mark('tonemill-cold-choice');
  });
  await page.setInputFiles('#file-input', path);
  await page.click('#play');
  const frames = Math.round(Number(await page.waitForFunction(() => document.body.dataset.state === 'loaded'
    && document.getElementById('seek').max).then((max) => max.jsonValue())) * 50);
  await page.waitForFunction((n) => document.body.dataset.rendered === 'true' && window.tonemillTimes.sounding !== undefined
    && document.getElementById('picture').dataset.drawn === String(n), frames);
  const walls = await page.evaluate(() => window.longTasks);
  const complete = new Promise((resolve) => { cdp.once('Tracing.tracingComplete', resolve); });
  await cdp.send('Tracing.end');
  const { stream } = await complete;
  let json = '';
  for (let eof = false; !eof;) {
    const chunk = await cdp.send('IO.read', { handle: stream });
    json += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString() : chunk.data;
    eof = chunk.eof;
  }
  await cdp.send('IO.close', { handle: stream });
  await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
  await cdp.detach();
  // The page's thread: the one that made the mark; its tasks from the mark on.
  const parsed = JSON.parse(json);
  const events = Array.isArray(parsed) ? parsed : parsed.traceEvents;
  const mark = events.find((e) => e.name === 'tonemill-cold-choice');
  check(mark !== undefined, 'the trace holds the mark of the choice');
  const tasks = events.filter((e) => e.ph === 'X' && e.pid === mark.pid && e.tid === mark.tid && e.ts >= mark.ts
    && (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask'));
  // A task too short for the thread's clock carries no thread duration: its wall-clock one then.
  check(tasks.some((e) => e.tdur !== undefined), 'the trace times the page\'s tasks on the thread\'s clock');
  const longest = Math.max(...tasks.map((e) => (e.tdur ?? e.dur) / 1000));
  await page.click('#play');
  // The next pages find an empty library, as without this check.
  await removeAll(page);
  await page.waitForFunction(() => document.body.dataset.keeping === undefined);
  await closePage(page);
  console.log(`browser: a cold page at 6x CPU throttling, from the choice to the sound and the whole picture: `
    + `${tasks.length} main-thread tasks, the longest ${longest.toFixed(1)} ms of the thread's time `
    + `(wall-clock tasks over 50 ms: ${walls.join(', ') || 'none'})`);
  return longest;
}

async function checkColdPages(origin, path) {
  const longest = [];
  for (let run = 0; run < 3; run += 1) {
    const cold = await chromium.launch(BROWSER_OPTIONS);
    try {
      const context = await cold.newContext({ viewport: DESKTOP });
      context.setDefaultTimeout(HANG_MS);
      longest.push(await coldLongest(context, origin, path));
    } finally {
      await cold.close();
    }
  }
  const middle = [...longest].sort((a, b) => a - b)[1];
  check(middle <= 50, `cold pages at 6x throttling make main-thread tasks of ${longest.map((t) => t.toFixed(1)).join(', ')} ms at the longest`);
}

// A network that never answers: once the service worker holds the page, the page opens from its
// copy without waiting on the network at all. The site's port is taken over by a listener that
// accepts every connection and answers none (the page, the service worker's own fetches and the
// browser's check for a new service worker alike), then given back to the site.
async function checkHangingNetwork(context, origin, server) {
  step('a network that never answers');
  const page = await newPage(context, origin);
  await page.waitForFunction(() => document.body.dataset.offline === 'ready' && navigator.serviceWorker.controller !== null,
    null, { timeout: 10000 });
  const { port } = server.address();
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
  const held = new Set();
  const silent = createNetServer((socket) => {
    held.add(socket);
    socket.on('error', () => {});
  });
  await new Promise((resolve) => silent.listen(port, '127.0.0.1', resolve));
  await page.reload({ waitUntil: 'commit' });
  await page.waitForFunction(() => document.body.dataset.ready === 'true', null, { timeout: 60000 });
  const ready = await page.evaluate(() => window.tonemillTimes.ready ?? performance.now());
  console.log(`browser: with a network that never answers, the page is ready after ${ready.toFixed(0)} ms`);
  check(true, 'ready with a network that never answers');
  const before = problems.length;
  await page.close();
  for (const socket of held) socket.destroy();
  await new Promise((resolve) => silent.close(resolve));
  // The requests the listener held, cut off as it lets them go, are no fault of the page.
  problems.splice(before, problems.length - before, ...problems.slice(before).filter((p) => !p.startsWith('request failed')));
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
}

async function checkOffline(context, origin, tunePath) {
  const page = await newPage(context, origin);
  await page.waitForFunction(() => document.body.dataset.offline === 'ready');
  const manifest = await page.evaluate(async () => {
    const link = document.querySelector('link[rel="manifest"]');
    const json = await (await fetch(link.href)).json();
    const icons = await Promise.all(json.icons.map(async (icon) => (await fetch(new URL(icon.src, link.href))).ok));
    return { ...json, iconsThere: icons.every(Boolean) };
  });
  check(manifest.name && manifest.start_url && manifest.display === 'standalone' && manifest.icons.length > 0 && manifest.iconsThere,
    `the web manifest: ${JSON.stringify(manifest)}`);
  // A reload cuts off what the page was loading (its spare worker, say): no fault of the page.
  page.going = true;
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === 'true' && navigator.serviceWorker.controller !== null);
  await context.setOffline(true);
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === 'true');
  page.going = false;
  await openRecording(page, tunePath);
  await page.waitForFunction(() => document.body.dataset.rendered === 'true');
  const want = nativeOutputs(tunePath, []).files[''];
  const got = await download(page, '#downloads button[data-part="0"]', 0);
  check(firstDifference(want, got.bytes) === -1, 'offline, the page still converts');
  await context.setOffline(false);
  await closePage(page);
}

const server = await startServer(SITE, 0);
const origin = `http://127.0.0.1:${server.address().port}`;
const BROWSER_OPTIONS = {
  executablePath: findChromium(),
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
};
const coldPath = join(folder, 'cold-three-minutes-44.psg');
writeFileSync(coldPath, longTune(224));
if (!(process.env.SKIP ?? '').split(',').includes('cold')) {
  try {
    await checkColdPages(origin, coldPath);
  } catch (error) {
    console.error(`FAIL: ${error.message}`);
    if (problems.length) console.error(problems.join('\n'));
    server.close();
    process.exit(1);
  }
}
const browser = await chromium.launch(BROWSER_OPTIONS);
let failed = false;
try {
  const context = await browser.newContext({ acceptDownloads: true, viewport: DESKTOP });
  // Every wait is for a state of the page; this bound only stops a run that hangs, and is long
  // enough for a machine busy with other work.
  context.setDefaultTimeout(HANG_MS);
  await context.addInitScript(watchObjectUrls);
  await context.addInitScript(watchPlayerReports);
  const page = await newPage(context, origin);

  const inputs = recordings();
  const edges = writeEdgeCases(folder).filter(({ name }) => ['empty.psg', 'not-a-recording.psg', 'unknown-computer.psg',
    'cut-last-record.psg', 'writes-after-last-frame.psg',
    'over-2MiB.psg', 'too-long-for-wav.psg', 'spectrum.psg', 'two-songs.ay', 'amad.ay',
    ...formatCases().map((c) => c.name)].includes(name));
  const only = process.env.ONLY;  // a name: only that recording, when looking into a failure
  for (const input of [...inputs, ...edges].filter(({ name }) => only === undefined || name === only)) {
    await checkRecording(page, input);
    console.log(`browser: ${input.name}: as the command line`);
  }

  const tunePath = inputs.find(({ name }) => name === 'tune.psg').path;
  const longPath = join(folder, 'three-minutes-44.psg');
  writeFileSync(longPath, longTune(224));
  const skip = new Set((process.env.SKIP ?? '').split(','));  // player,sound,pitch,playlist,many: when looking into a failure
  if (!skip.has('player')) await checkPlayer(page, tunePath, longPath);
  const fixture = (name) => edges.find((e) => e.name === name).path;
  if (!skip.has('sound')) {
    await checkMixedSound(page, tunePath, [[4, 1], [1, 4], [3, 3]]);
    await checkMixedSound(page, fixture('packed.vtx'), [[3, 3], [4, 1], [1, 4]]);
    // Mono: all three channels' parts truncated at once, some 3 mix steps (384 of 16 bits) apart;
    // a beeper left out would be thousands apart (it adds up to 64 steps, a third of the time).
    await checkMixedSound(page, fixture('two-songs.ay'), [[3, 3], [3, 3], [3, 3]], 1, { mean: 600, largest: 2400 });
    for (const [name, weights] of [['tune.psg', [[4, 1], [1, 4], [3, 3]]], ['packed.vtx', [[3, 3], [4, 1], [1, 4]]],
      ['plain.ym', [[3, 3], [3, 3], [3, 3]]]]) {
      await checkLayoutOfPage(page, name === 'tune.psg' ? tunePath : fixture(name), weights);
    }
  }
  if (!skip.has('pitch')) {
    await checkPitch(page, fixture('plain.ym'), 2000000);
    await checkPitch(page, fixture('stored.ym'), 1000000);
    await checkLoopFrame(page, fixture('stored.ym'), 40 / 50);
    await checkEnvelopeLane(page);
    await openRecording(page, fixture('stored.ym'));
    await checkFirstScreen(page, DESKTOP, 'screenshot-web-ym.png');
    await openRecording(page, fixture('packed.vtx'));
    await checkFirstScreen(page, PHONE, 'screenshot-web-vtx-phone.png');
    await page.setViewportSize(DESKTOP);
  }
  if (!skip.has('playlist')) await checkPlaylist(page, [...inputs, ...edges]);
  if (!skip.has('library')) await checkLibrary(context, origin, page, fixture);
  if (!skip.has('settings')) await checkSettings(context, origin, page, fixture);
  if (!skip.has('songs')) await checkSongs(context, origin, page, fixture);
  if (!skip.has('many')) await checkManyDownloads(page);

  // Beyond the page's 30 minutes: described, then left to the command line.
  const long = join(folder, 'long.psg');
  const frameEnds = new Uint8Array(16 + 5 * 90001).fill(0xff);
  frameEnds.set([0x45, 0x50, 0x53, 0x47, 0x1a, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  writeFileSync(long, frameEnds);
  await openRecording(page, long);
  check(await page.$eval('#info', (pre) => pre.textContent) === nativeInfo(long).stdout,
    'a recording too long for the page is still described');
  const refusal = await shown(page, '#message');
  check(refusal === 'long.psg: This recording lasts 30:00.02, longer than the 30 minutes this page plays; the tonemill command line converts it.',
    `a recording too long for the page: "${refusal}"`);
  // "Download all" keeps the same rule: it is left out of the ZIP, in the same words.
  await removeAll(page);
  await openRecording(page, [long, tunePath]);
  const zipped = await download(page, '#download-all');
  const inZip = Object.keys(readZip(zipped.bytes)).join(',');
  const told = await page.$eval('#busy', (p) => p.textContent);
  check(inZip === 'tune.wav' && told.endsWith(`Not in it: long.psg (${refusal.slice('long.psg: '.length)})`),
    `a ZIP with a recording too long for the page holds ${inZip} and says "${told}"`);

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

  // The times of opening: while the player plays, choose a recording; the real ones beside the
  // project as they are there.
  await openRecording(page, tunePath);
  await page.click('#play');
  await page.waitForFunction(() => window.tonemillTimes.sounding !== undefined);
  const twentyFive = join(folder, 'twenty-five-minutes.psg');
  writeFileSync(twentyFive, longTune(1500, 25));
  await measureTimes(page, 'generated 3:44', longPath);
  const longest = inputs.reduce((a, b) => (readFileSync(b.path).length > readFileSync(a.path).length ? b : a));
  await measureTimes(page, longest.name, longest.path);
  const last = await measureTimes(page, 'generated 25:00', twentyFive);
  check(last.progress, 'progress is shown while a long recording is rendered');
  await page.click('#play');
  check(problems.length === 0, `the page reported:\n${problems.join('\n')}`);

  if (!skip.has('throttled')) await checkThrottled(context, page, twentyFive);
  await checkOffline(context, origin, tunePath);
  check(problems.length === 0, `the page reported:\n${problems.join('\n')}`);
  if (!skip.has('hanging')) {
    await checkHangingNetwork(context, origin, server);
  }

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
for (const t of timings) {
  console.log(`browser: time ${t.name} (${t.length.toFixed(1)} s): first run ${t.firstRun.toFixed(0)} ms, first sound `
    + `${t.sound.toFixed(0)} ms, all rendered ${t.done.toFixed(0)} ms, longest main-thread task ${t.longest.toFixed(0)} ms`
    + `${t.progress ? ', progress shown' : ''}`);
}
if (failed) {
  console.error(`(files kept in ${folder})`);
  process.exit(1);
}
rmSync(folder, { recursive: true, force: true });
console.log(`browser: ${checks} checks passed; screenshots in ${SCREENSHOTS}/screenshot-web.png, screenshot-web-phone.png, screenshot-web-playing.png, screenshot-web-ym.png and screenshot-web-vtx-phone.png`);
