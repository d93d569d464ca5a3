// The page: a player for PSG, YM, VTX and .ay recordings (a .ay file's songs chosen in
// songs.mjs's chooser). Pick or drop files or a folder: they join
// the library, a playlist of titles kept in the browser (IndexedDB) from one visit to the next,
// played in order or shuffled, repeated or not, and from the system's media controls; the
// recording on show gets its title and transport first, mute and solo per channel, a piano roll
// of its notes, its downloads and (folded) what --info says about it. Each is played with its
// own settings (chip, clock, frame rate, stereo layout), as the command line plays it without
// options, or with the chip, layout, loops and fade chosen for it (kept with it).
//
// Nothing converts here. A Web Worker (worker.mjs) holds the WebAssembly module and renders the
// recording run by run; its runs go to the audio thread (player.worklet.js), which mixes the
// three channels with the mix's weights in the recording's stereo layout, so the sound starts
// while the rest is rendered and the page never waits on the converter. Every download is the module's own WAV, made in a worker
// of its own and handed to the browser's downloads at once.
import { loadTonemill, samplesBefore } from './tonemill.mjs';
import { Picture } from './picture.mjs';
import { aySubtitle, isAy, showSongs, songTitle, withSong } from './songs.mjs';

// The longest recording the page plays: 30 minutes (each channel's samples are held for the
// player: 238 MB). Longer ones are described, and left to the command line.
const MAX_PAGE_SECONDS = 30 * 60;
// The files a folder contributes to the playlist; files chosen or dropped one by one are all taken.
const RECORDING_NAME = /\.(psg|epsg|ym|vtx|ay)$/i;

const $ = (id) => document.getElementById(id);
const ui = {
  fileInput: $('file-input'),
  folderInput: $('folder-input'),
  message: $('message'),
  busy: $('busy'),
  player: $('player'),
  title: $('title'),
  subtitle: $('subtitle'),
  warnings: $('warnings'),
  info: $('info'),
  play: $('play'),
  stop: $('stop'),
  previous: $('previous'),
  next: $('next'),
  seek: $('seek'),
  time: $('time'),
  loop: $('loop'),
  volume: $('volume'),
  progress: $('progress'),
  progressBar: $('progress-bar'),
  progressText: $('progress-text'),
  channels: document.querySelectorAll('#channels .channel'),
  playlistSection: $('playlist-section'),
  playlist: $('playlist'),
  playThrough: $('play-through'),
  shuffle: $('shuffle'),
  repeat: $('repeat'),
  removeAll: $('remove-all'),
  settingChip: $('setting-chip'),
  settingStereo: $('setting-stereo'),
  settingLoops: $('setting-loops'),
  settingFade: $('setting-fade'),
  settingsReset: $('settings-reset'),
  songChoice: $('song-choice'),
  song: $('song'),
  downloadAll: $('download-all'),
  version: $('version'),
  downloads: document.querySelectorAll('#downloads button'),
  names: document.querySelectorAll('#downloads .name'),
  about: $('about'),
};

// What the test and a curious user can read: when each step of the latest opening happened
// (performance.now() milliseconds).
const times = {};
window.tonemillTimes = times;

let tonemill = null;   // the module on this thread: names, messages and numbers only
let wasmModule = null; // compiled once, instantiated by every worker
let spare = null;      // a worker loaded in advance, so that a job starts at once
const playlist = [];   // { id, file, path, refusal, title, author, seconds, titled, settings }: see the library
let index = -1;
// How the playlist plays: shuffled or in order; repeat 'off', 'all' (the playlist again) or
// 'one' (the recording again). Kept in the browser, as the library is.
const modes = { shuffle: false, repeat: 'off' };
let order = [];        // the playlist's indices in playing order
let current = null;    // the recording on show
const player = {
  context: null,
  node: null,
  starting: null,
  playing: false,      // what the user asked for
  sounding: false,
  position: 0,         // in samples
  seekId: 0,           // the latest seek sent to the audio thread
  mute: [false, false, false],
  solo: [false, false, false],
};
let picture = null;

function showMessage(text) {
  ui.message.textContent = text;
  ui.message.hidden = text === '';
}

function setBusy(text) {
  ui.busy.textContent = text;
}

// m:ss.cc, or h:mm:ss.cc from an hour on, as --info prints durations.
function clock(seconds) {
  const centiseconds = Math.max(0, Math.round(seconds * 100));
  const whole = Math.floor(centiseconds / 100);
  const two = (n) => String(n).padStart(2, '0');
  const fraction = `${two(whole % 60)}.${two(centiseconds % 100)}`;
  return whole >= 3600 ? `${Math.floor(whole / 3600)}:${two(Math.floor(whole / 60) % 60)}:${fraction}`
    : `${Math.floor(whole / 60)}:${fraction}`;
}

const megabytes = (bytes) => (bytes < 1e6 ? `${Math.max(1, Math.round(bytes / 1e3))} kB`
  : `${(bytes / 1e6).toFixed(bytes < 1e7 ? 1 : 0)} MB`);

// The page's words for a refusal: status is the converter's, 'empty', or 'too-long-for-page';
// reason the command line's for the file, when the converter gives one.
function refusalText(status, about, reason) {
  const { status: s, limits } = tonemill;
  switch (status) {
    case 'empty': return 'This file is empty.';
    case 'too-long-for-page':
      return `This recording lasts ${clock(lengthOf(about))}, longer than the `
        + `${MAX_PAGE_SECONDS / 60} minutes this page plays; the tonemill command line converts it.`;
    case s.UNKNOWN_FORMAT: return 'This is not a PSG, YM, VTX or AY file.';
    case s.UNKNOWN_COMPUTER:
      return 'This PSG recording is for a computer other than the ZX Spectrum 128K and the Pentagon-128, which tonemill knows.';
    case s.TOO_LARGE:
      return `This file is larger than a recording can be (${limits.MAX_INPUT_BYTES.toLocaleString('en')} bytes).`;
    case s.TOO_LONG: return 'This recording is too long for a WAV file, which cannot hold more than 4 GB.';
    case s.NO_MEMORY: return 'The browser has not got the memory to convert this recording.';
    case s.REFUSED_FORMAT:
      // A .ay file of another type than EMUL, or a SAM Coupé tune: the command line's reason says which.
      if (reason?.includes('AY')) return `This is ${reason}.`;
      return 'This is a kind of YM file (YM4!, MIX1, YMT1 or YMT2) that tonemill recognises but does not convert.';
    case s.DAMAGED_INPUT: return reason ? `This file is damaged: ${reason}.` : 'This file is too damaged to convert.';
    case s.BAD_SETTINGS:
      return 'This recording names a clock or frame rate beyond what tonemill plays; the tonemill command line '
        + 'can play it with one of its own (--clock, --frame-rate).';
    default: return `The converter refused this file (${tonemill.message(status)}).`;
  }
}

// A worker's failure or refusal message as the page's words.
function failureText(data) {
  return data.type === 'refused' ? refusalText(data.status, data.about, data.reason)
    : `The page could not go on: ${data.reason}`;
}

// ---- Workers ------------------------------------------------------------------------------

function startWorker() {
  const worker = new Worker(new URL('worker.mjs', import.meta.url), { type: 'module' });
  const ready = new Promise((resolve, reject) => {
    worker.onmessage = ({ data }) => (data.type === 'ready' ? resolve(worker) : reject(new Error(data.reason)));
    worker.onerror = (event) => reject(new Error(event.message || 'the converter\'s worker did not start'));
  });
  worker.postMessage({ job: 'load', wasm: wasmModule });
  return ready;
}

// A loaded worker for a job (the spare one, another made ready behind it); terminated after the job.
async function takeWorker() {
  const taken = spare ?? startWorker();
  spare = startWorker();
  spare.catch(() => {});
  const worker = await taken;
  worker.onerror = null;
  return worker;
}

// Runs a one-off job in a worker of its own: onMessage(data) gets each message and returns true
// when the job is done. Resolves once it is; the worker goes with it, and with it its memory.
async function runJob(job, onMessage) {
  const worker = await takeWorker();
  return new Promise((resolve) => {
    const finish = () => {
      worker.terminate();
      resolve();
    };
    worker.onmessage = ({ data }) => {
      if (onMessage(data)) finish();
    };
    worker.onerror = (event) => {
      onMessage({ type: 'failed', reason: event.message || 'the converter stopped' });
      finish();
    };
    worker.postMessage(job);
  });
}

// ---- Sound --------------------------------------------------------------------------------

// The audio thread's player, made at the first Play (browsers start sound only on a user's action).
function ensureAudio() {
  if (player.starting === null) {
    player.starting = (async () => {
      const context = new AudioContext({ sampleRate: tonemill.limits.SAMPLE_RATE, latencyHint: 'interactive' });
      await context.audioWorklet.addModule(new URL('player.worklet.js', import.meta.url));
      const node = new AudioWorkletNode(context, 'tonemill-player', { numberOfInputs: 0, outputChannelCount: [2] });
      node.connect(context.destination);
      node.port.onmessage = ({ data }) => fromPlayer(data);
      player.context = context;
      player.node = node;
      tellPlayer({ type: 'volume', value: Number(ui.volume.value) });
      tellPlayer({ type: 'loop', on: ui.loop.checked });
      sendGains();
      if (current !== null) handRecordingToPlayer();
    })();
  }
  return player.starting;
}

function tellPlayer(message, transfer = []) {
  if (player.node !== null) player.node.port.postMessage(message, transfer);
}

// The recording on show, to the audio thread: its length, the runs so far, the position.
function handRecordingToPlayer() {
  tellPlayer({ type: 'load', samples: current.samples, loopStart: current.loopStart, weights: current.weights });
  for (const run of current.heldRuns) tellPlayer(run, [run.a.buffer, run.b.buffer, run.c.buffer]);
  current.heldRuns = [];
  tellPlayer({ type: 'seek', sample: player.position, id: player.seekId });
  if (player.playing) tellPlayer({ type: 'play' });
}

function fromPlayer(data) {
  // What the audio thread last said of itself; port messages keep their order, so once it says
  // "paused" no report of a position it played to is still on its way.
  if (data.type === 'state') document.body.dataset.audio = data.playing ? 'playing' : 'paused';
  if (data.type === 'ended') {
    if (modes.repeat === 'one') {
      seekTo(0);
      tellPlayer({ type: 'play' });
      return;
    }
    const next = following(1);
    if (ui.playThrough.checked && next !== -1) {
      openEntry(next, true);
      return;
    }
    player.playing = false;
    showPlaying();
    return;
  }
  // A report from before the latest seek would take the position back.
  if (data.seekId !== player.seekId) return;
  player.position = data.position;
  if (data.sounding && !player.sounding && current !== null) {
    player.sounding = true;
    times.sounding = performance.now();
  }
  // Whether it plays is the user's word: a report sent before a pause arrived must not undo it.
  showPosition();
}

function sendGains() {
  const anySolo = player.solo.some(Boolean);
  const values = [0, 1, 2].map((k) => ((anySolo ? player.solo[k] : !player.mute[k]) ? 1 : 0));
  tellPlayer({ type: 'gains', values });
  ui.channels.forEach((strip, k) => {
    strip.querySelector('.mute').setAttribute('aria-pressed', String(player.mute[k]));
    strip.querySelector('.solo').setAttribute('aria-pressed', String(player.solo[k]));
  });
  document.body.dataset.gains = values.join('');
}

async function play() {
  if (current === null) return;
  player.playing = true;
  showPlaying();
  try {
    await ensureAudio();
    await player.context.resume();
    tellPlayer({ type: 'play' });
  } catch (error) {
    player.playing = false;
    showPlaying();
    showMessage(`The browser could not play sound: ${error.message}`);
  }
}

function pause() {
  player.playing = false;
  tellPlayer({ type: 'pause' });
  showPlaying();
}

const togglePlay = () => (player.playing ? pause() : play());

function stop() {
  pause();
  seekTo(0);
}

// A recording's length in seconds, as its render lasts: its frames at its frame rate.
const lengthOf = (about) => about.played_frames / about.frame_rate_hz;

function duration() {
  return current?.about ? lengthOf(current.about) : 0;
}

function seekTo(seconds) {
  if (current?.song == null) return;
  const clamped = Math.min(Math.max(0, seconds), duration());
  player.position = Math.round(clamped * tonemill.limits.SAMPLE_RATE);
  player.seekId += 1;
  tellPlayer({ type: 'seek', sample: player.position, id: player.seekId });
  showPosition();
  showSessionPosition();
}

const seekBy = (seconds) => seekTo(player.position / tonemill.limits.SAMPLE_RATE + seconds);

function showPlaying() {
  ui.play.textContent = player.playing ? 'Pause' : 'Play';
  if (player.playing) document.body.dataset.playing = 'true';
  else delete document.body.dataset.playing;
  if ('mediaSession' in navigator) {
    navigator.mediaSession.playbackState = current === null ? 'none' : player.playing ? 'playing' : 'paused';
    showSessionPosition();
  }
}

// The system's media controls: where the recording on show is, for their position bar.
function showSessionPosition() {
  const length = duration();
  if (!('mediaSession' in navigator) || !navigator.mediaSession.setPositionState || current?.song == null || length <= 0) return;
  const position = Math.min(length, player.position / tonemill.limits.SAMPLE_RATE);
  navigator.mediaSession.setPositionState({ duration: length, position, playbackRate: 1 });
}

function showPosition() {
  const seconds = player.position / tonemill.limits.SAMPLE_RATE;
  if (document.activeElement !== ui.seek || !ui.seek.matches(':active')) ui.seek.value = String(seconds);
  ui.time.textContent = `${clock(seconds)} / ${clock(duration())}`;
  picture.setPosition(seconds);
}

// ---- Recordings ---------------------------------------------------------------------------

function resetRecording() {
  if (current?.worker) current.worker.terminate();
  current = null;
  player.position = 0;
  // The reports of the recording that goes, still on their way, must not move the new one's
  // position: they belong to an earlier seek.
  player.seekId += 1;
  player.sounding = false;
  tellPlayer({ type: 'load', samples: 0 });
  picture.clear();
  ui.progress.hidden = true;
}

// Opens playlist entry i; the body's data-state says when it is done ("loaded" or "refused"),
// data-loaded names the recording on show, and data-rendered is set once all of it is rendered.
async function openEntry(i, autoplay = player.playing, startAt = 0) {
  if (i < 0 || i >= playlist.length) return;
  const entry = playlist[i];
  const { file } = entry;
  index = i;
  remember('on-show', entry.id ?? null);
  resetRecording();
  for (const key of ['state', 'loaded', 'rendered']) delete document.body.dataset[key];
  for (const key of Object.keys(times)) delete times[key];
  times.chosen = performance.now();
  player.playing = autoplay;
  showPlaying();
  showMessage('');
  if (document.body.dataset.downloading === undefined) setBusy('');
  showPlaylist();
  showTitle(entry, null);
  showWarnings(null);
  ui.subtitle.textContent = 'Reading…';
  ui.info.textContent = '';
  ui.about.open = false;
  ui.player.hidden = false;
  showNeighbours();

  showSettings(entry);
  const recording = { entry, worker: null, about: null, heldRuns: [], song: null, samples: 0, startAt };
  current = recording;
  let worker;
  try {
    worker = await takeWorker();
  } catch (error) {
    refuse(recording, `The converter could not be started: ${error.message}`);
    return;
  }
  if (current !== recording) {
    worker.terminate();
    return;
  }
  recording.worker = worker;
  worker.onmessage = ({ data }) => {
    if (current === recording) fromWorker(recording, data);
  };
  worker.onerror = (event) => refuse(recording, `The converter stopped: ${event.message}`);
  worker.postMessage({ job: 'open', file, maxSeconds: MAX_PAGE_SECONDS, options: optionsOf(entry) });
}

function refuse(recording, text) {
  if (current !== recording) return;
  recording.worker?.terminate();
  recording.entry.refusal = text;
  showMessage(`${recording.entry.file.name}: ${text}`);
  if (recording.about === null) ui.subtitle.textContent = '';
  // In a playlist the title and the transport stay, to go on to the next recording; playing
  // through goes on by itself.
  ui.player.hidden = recording.about === null && playlist.length < 2;
  const next = following(1);
  const goOn = player.playing && ui.playThrough.checked && next !== -1 && next !== index;
  player.playing = false;
  showPlaying();
  showPlaylist();
  document.body.dataset.state = 'refused';
  if (goOn) openEntry(next, true);
}

// A recorded text for one line: its runs of spaces and control characters as one space.
const oneLine = (text) => (typeof text === 'string' ? text.replace(/[\s\u0000-\u001f\u007f-\u009f]+/g, ' ').trim() : '');

// The title on show: the recording's title and author where it names them (YM and VTX files),
// else the file's name. The author stands after a dash, in a span of its own.
function showTitle(entry, about) {
  const title = oneLine(about?.title ?? songTitle(about));
  const author = oneLine(about?.author);
  ui.title.replaceChildren(title || entry.file.name);
  if (author !== '') {
    const by = document.createElement('span');
    by.className = 'author';
    by.textContent = author;
    ui.title.append(' — ', by);
  }
  document.title = `${ui.title.textContent} · tonemill`;
  if ('mediaSession' in navigator) {
    navigator.mediaSession.metadata = new MediaMetadata({ title: title || entry.file.name, artist: author, album: 'tonemill' });
  }
}

// What of a recording is not played as recorded, in the command line's words for its warnings:
// the damage it was read with and the effects it cannot render (a YM or VTX file; in the words
// of its --info text's Unrendered line), or a PSG stream's cut last record, writes cut by the cap and
// writes after its last frame. [] for none.
function warningsOf(about, text) {
  const counted = (n, one, many) => `${n} ${n === 1 ? one : many}`;
  const said = [...(about.damage ?? [])];
  const unrendered = /^Unrendered: (.*)$/m.exec(text)?.[1];
  if (unrendered !== undefined) said.push(unrendered);
  if (about.cut_last_record) said.push('the input ends inside a record');
  if (about.cut_last_token) said.push('the input ends inside a token');
  if (about.frames_ended_by_write_cap > 0) said.push(`${counted(about.frames_ended_by_write_cap, 'frame', 'frames')} ended by the 20000-write cap`);
  if (about.writes_after_last_frame > 0) {
    said.push(`${counted(about.writes_after_last_frame, 'register write', 'register writes')} after the last frame end not heard`);
  }
  return said;
}

function showWarnings(about, text = '') {
  const said = about == null ? [] : warningsOf(about, text);
  ui.warnings.hidden = said.length === 0;
  const label = document.createElement('strong');
  label.textContent = 'Not played as recorded: ';
  ui.warnings.replaceChildren(...(said.length ? [label, said.join('; ')] : []));
}

// What the --info lines say, for the subtitle: the kind of recording, its chip and clock where
// the file names them, its length.
function subtitleOf(about) {
  const length = clock(lengthOf(about));
  if (isAy(about)) return [...aySubtitle(about), length].join(' · ');
  if (about.computer !== undefined || about.tstates_per_frame !== undefined) {
    const kind = about.format === 'extended' ? 'extended PSG' : 'standard PSG';
    return [kind, about.computer, length].filter(Boolean).join(' · ');
  }
  const format = about.packed && about.format !== 'VTX' ? `${about.format} (LHA archive)` : about.format;
  const megahertz = `${(about.clock_hz / 1e6).toLocaleString('en', { maximumFractionDigits: 4 })} MHz`;
  const rate = about.frame_rate_hz === 50 ? '' : `${about.frame_rate_hz} frames a second`;
  return [format, `${about.chip} at ${megahertz}`, rate, about.stereo, length].filter(Boolean).join(' · ');
}

function fromWorker(recording, data) {
  const name = recording.entry.file.name;
  switch (data.type) {
    case 'described': {
      times.described = performance.now();
      recording.about = data.about;
      ui.info.textContent = `File: ${name}\n${data.text}`;
      ui.subtitle.textContent = subtitleOf(data.about);
      showTitle(recording.entry, data.about);
      showWarnings(data.about, data.text);
      showSongs(ui.songChoice, ui.song, data.about, clock);
      titled(recording.entry, { title: oneLine(data.about.title ?? songTitle(data.about)), author: oneLine(data.about.author),
        seconds: lengthOf(data.about) > MAX_PAGE_SECONDS ? 0 : lengthOf(data.about) });
      break;
    }
    case 'refused':
    case 'failed':
      if (data.text !== undefined) {
        recording.about = data.about;
        ui.info.textContent = `File: ${name}\n${data.text}`;
        ui.subtitle.textContent = subtitleOf(data.about);
        showTitle(recording.entry, data.about);
        showWarnings(data.about, data.text);
        ui.about.open = true;
      }
      refuse(recording, failureText(data));
      break;
    case 'run':
      if (recording.song === null) startSong(recording);
      takeRun(recording, data);
      break;
    case 'done':
      times.done = performance.now();
      if (recording.song === null) startSong(recording);
      recording.worker.terminate();
      recording.worker = null;
      ui.progress.hidden = true;
      document.body.dataset.rendered = 'true';
      break;
    default:
      break;
  }
}

// Each channel's [left, right] weight in the mix (in eighths of its sample) under a stereo layout
// as --info names it: the letters name the channels heard left, centre and right; mono puts all
// three in the centre.
function mixWeights(layout) {
  const { MIX_NEAR_EIGHTHS: near, MIX_FAR_EIGHTHS: far, MIX_CENTRE_EIGHTHS: centre } = tonemill.limits;
  return ['a', 'b', 'c'].map((channel) => {
    const at = layout === 'mono' ? 1 : layout.indexOf(channel);
    return at === 0 ? [near, far] : at === 2 ? [far, near] : [centre, centre];
  });
}

// The first run: the player and the picture get the recording.
function startSong(recording) {
  const { limits, uses } = tonemill;
  const { about } = recording;
  const frames = about.played_frames;
  recording.samples = samplesBefore(about, frames);
  recording.loopStart = about.loop_frame == null ? 0 : samplesBefore(about, about.loop_frame);
  recording.weights = mixWeights(about.stereo);
  recording.song = {
    frames,
    framesPerSecond: about.frame_rate_hz,
    // The chip's clock: a tone of period P sounds at clock / (16 P) Hz.
    clockHz: about.clock_hz,
    maxPeak: limits.MAX_CHANNEL_SAMPLE,
    bits: uses,
    periods: new Uint16Array(3 * frames),
    pitches: new Float32Array(3 * frames),
    peaks: new Uint8Array(3 * frames),
    uses: new Uint8Array(3 * frames),
  };
  // A download never replaces its input: a.wav's mix may keep the name a.wav.
  const outputName = tonemill.outputName(recording.entry.file.name) ?? recording.entry.file.name;
  const { part } = tonemill;
  recording.names = [part.MIX, part.CHANNEL_A, part.CHANNEL_B, part.CHANNEL_C].map((p) => tonemill.stemName(outputName, p));
  ui.names.forEach((span) => { span.textContent = recording.names[Number(span.dataset.part)]; });
  ui.seek.max = String(lengthOf(about));
  player.position = Math.round(Math.min(recording.startAt, lengthOf(about)) * limits.SAMPLE_RATE);
  picture.show(recording.song);
  showPosition();
  showSessionPosition();
  if (player.node !== null) handRecordingToPlayer();
  document.body.dataset.loaded = recording.entry.file.name;
  document.body.dataset.state = 'loaded';
}

function takeRun(recording, run) {
  if (run.first === 0) times.firstRun = performance.now();
  const song = recording.song;
  song.periods.set(run.periods, 3 * run.first);
  song.pitches.set(run.pitches, 3 * run.first);
  song.peaks.set(run.peaks, 3 * run.first);
  song.uses.set(run.uses, 3 * run.first);
  picture.framesArrived(run.first, run.count);
  const [a, b, c] = run.samples;
  const message = { type: 'run', start: run.start, a, b, c };
  if (player.node !== null) tellPlayer(message, [a.buffer, b.buffer, c.buffer]);
  else recording.heldRuns.push(message);
  const done = run.first + run.count;
  // Progress for the long ones (more than a few runs).
  if (done < song.frames && song.frames > 2000) {
    ui.progress.hidden = false;
    ui.progressBar.value = done / song.frames;
    ui.progressText.textContent = `Rendered ${clock(done / song.framesPerSecond)} of ${clock(song.frames / song.framesPerSecond)}`;
  } else {
    ui.progress.hidden = true;
  }
}

// ---- A recording's own settings ------------------------------------------------------------

// An entry's settings are the command line's render options for it: { chip, stereo, loops,
// fade_ms } as tonemill_options holds them (0: the file's own), or none. What the worker is
// given: null for none, so that the file plays as the command line plays it without options.
const LAYOUTS = ['mono', 'abc', 'acb', 'bac', 'bca', 'cab', 'cba'];
const optionsOf = (entry) => (entry?.settings && Object.values(entry.settings).some((v) => v !== 0) ? entry.settings : null);

function showSettings(entry) {
  const { limits } = tonemill;
  const settings = entry.settings ?? {};
  ui.settingChip.value = settings.chip === limits.CHIP_AY ? 'ay' : settings.chip === limits.CHIP_YM ? 'ym' : '';
  ui.settingStereo.value = settings.stereo ? LAYOUTS[settings.stereo - limits.STEREO_MONO] : '';
  ui.settingLoops.value = String(Math.max(1, settings.loops ?? 1));
  ui.settingFade.value = String((settings.fade_ms ?? 0) / 1000);
}

// The settings on show, for the entry on show: kept, and the recording opened again with them
// where it was.
function takeSettings() {
  const entry = playlist[index];
  if (entry === undefined) return;
  const { limits } = tonemill;
  const loops = Math.round(Number(ui.settingLoops.value));
  const fade = Number(ui.settingFade.value);
  if (!Number.isFinite(loops) || loops < 1 || loops > limits.MAX_LOOPS) {
    showMessage(`Loops: a whole number of 1 to ${limits.MAX_LOOPS}.`);
    return;
  }
  if (!Number.isFinite(fade) || fade < 0 || fade * 1000 > limits.MAX_FADE_MS) {
    showMessage(`Fade: 0 to ${limits.MAX_FADE_MS / 1000} seconds.`);
    return;
  }
  const chip = { ay: limits.CHIP_AY, ym: limits.CHIP_YM }[ui.settingChip.value] ?? 0;
  const layout = LAYOUTS.indexOf(ui.settingStereo.value);
  const settings = { chip, stereo: layout === -1 ? 0 : limits.STEREO_MONO + layout, loops: loops === 1 ? 0 : loops, fade_ms: Math.round(fade * 1000),
    ...(entry.settings?.song ? { song: entry.settings.song } : {}) };
  // A field's change is told again when it loses the focus.
  if (JSON.stringify(settings) === JSON.stringify(entry.settings ?? { chip: 0, stereo: 0, loops: 0, fade_ms: 0 })) return;
  entry.settings = settings;
  keepAgain(entry);
  openEntry(index, player.playing, player.position / limits.SAMPLE_RATE);
}

// ---- Downloads ----------------------------------------------------------------------------

// Hands a Blob to the browser's downloads, and gives up the page's hold on it once the download
// has begun: its URL is revoked on the next task, so nothing piles up however many are made.
function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function selectedFormat() {
  return Number(document.querySelector('input[name="format"]:checked').value) === 1
    ? tonemill.format.PCM16 : tonemill.format.U8;
}

async function download(part) {
  if (current === null || current.names === undefined) return;
  const { file } = current.entry;
  const name = current.names[part];
  const format = selectedFormat();
  setBusy(`Converting ${name}…`);
  document.body.dataset.downloading = 'true';
  await runJob({ job: 'convert', file, part, format, options: optionsOf(current.entry) }, (data) => {
    if (data.type === 'converted') {
      saveBlob(data.blob, name);
      setBusy(`${name} (${megabytes(data.blob.size)}) is handed to the browser's downloads.`);
    } else {
      setBusy('');
      showMessage(`${name}: ${failureText(data)}`);
    }
    return true;
  });
  delete document.body.dataset.downloading;
}

// The ZIP's names: each recording's output name, from its path in a dropped folder.
function zipNames() {
  const used = new Set();
  return playlist.map(({ path }) => {
    const derived = tonemill.outputName(path) ?? path;
    let name = derived;
    for (let n = 2; used.has(name); n += 1) name = derived.replace(/(\.wav)$/, `-${n}$1`);
    used.add(name);
    return name;
  });
}

async function downloadAll() {
  if (playlist.length === 0) return;
  const names = zipNames();
  const files = playlist.map((entry, i) => ({ file: entry.file, name: names[i], options: optionsOf(entry) }));
  const folders = new Set(playlist.map(({ path }) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '')));
  const zipName = folders.size === 1 && !folders.has('') ? `${[...folders][0]}.zip` : 'tonemill-wav.zip';
  ui.downloadAll.disabled = true;
  document.body.dataset.downloading = 'true';
  setBusy(`Converting for ${zipName}…`);
  await runJob({ job: 'zip', files, format: selectedFormat(), maxSeconds: MAX_PAGE_SECONDS }, (data) => {
    if (data.type === 'progress') {
      setBusy(`Converting for ${zipName}: ${data.done} of ${data.of}…`);
      return false;
    }
    if (data.type === 'zipped') {
      saveBlob(data.blob, zipName);
      const refused = data.refused.map((r) => `${r.name} (${failureText(r)})`);
      setBusy(`${zipName} (${data.stored} WAV file${data.stored === 1 ? '' : 's'}, ${megabytes(data.blob.size)}) is handed to the browser's downloads.`
        + (refused.length ? ` Not in it: ${refused.join('; ')}` : ''));
    } else {
      setBusy('');
      showMessage(`${zipName}: ${failureText(data)}`);
    }
    return true;
  });
  ui.downloadAll.disabled = false;
  delete document.body.dataset.downloading;
}

// ---- The library ---------------------------------------------------------------------------

// The recordings chosen, kept in the browser's IndexedDB, each as its File (its bytes and name),
// its path and what the playlist shows of it, so that the playlist is there again on the next
// visit until its files are removed; the page's small choices (shuffle, repeat, the recording on
// show) in its localStorage. Without them (a private window may refuse both) the playlist lasts
// as long as the page.
const LIBRARY = { name: 'tonemill-library', version: 1, store: 'recordings' };
let database = null;

const answer = (request) => new Promise((resolve, reject) => {
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(request.error);
});

async function openLibrary() {
  if (typeof indexedDB === 'undefined') return;
  const opening = indexedDB.open(LIBRARY.name, LIBRARY.version);
  opening.onupgradeneeded = () => opening.result.createObjectStore(LIBRARY.store, { keyPath: 'id', autoIncrement: true });
  database = await answer(opening);
}

// use(store) within one transaction of the library; resolves once the transaction is complete.
// The body's data-keeping is set while any is under way.
let keeping = 0;
function inLibrary(mode, use) {
  if (database === null) return Promise.resolve();
  const transaction = database.transaction(LIBRARY.store, mode);
  use(transaction.objectStore(LIBRARY.store));
  keeping += 1;
  document.body.dataset.keeping = 'true';
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error ?? new Error('the browser gave up'));
  }).finally(() => {
    keeping -= 1;
    if (keeping === 0) delete document.body.dataset.keeping;
  });
}

const recordOf = ({ file, path, title, author, seconds, titled, settings }) => ({ file, path, title, author, seconds, titled, settings });

function libraryFailed(error) {
  showMessage(`The browser did not keep the playlist for the next visit (${error?.message ?? error}); it lasts while the page is open.`);
}

// Keeps new entries, each getting its id.
const keep = (entries) => inLibrary('readwrite', (store) => {
  for (const entry of entries) {
    store.add(recordOf(entry)).onsuccess = (event) => { entry.id = event.target.result; };
  }
}).catch(libraryFailed);

const keepAgain = (entry) => (entry.id === undefined ? Promise.resolve()
  : inLibrary('readwrite', (store) => store.put({ id: entry.id, ...recordOf(entry) })).catch(libraryFailed));

const forget = (entries) => inLibrary('readwrite', (store) => {
  for (const { id } of entries) if (id !== undefined) store.delete(id);
}).catch(libraryFailed);

async function keptEntries() {
  if (database === null) return [];
  const records = await answer(database.transaction(LIBRARY.store).objectStore(LIBRARY.store).getAll());
  return records.map((record) => ({ ...record, refusal: '' }));
}

function remember(key, value) {
  try {
    localStorage.setItem(`tonemill-${key}`, JSON.stringify(value));
  } catch {
    // not kept: the choice lasts while the page is open
  }
}

function recalled(key) {
  try {
    return JSON.parse(localStorage.getItem(`tonemill-${key}`) ?? 'null');
  } catch {
    return null;
  }
}

// ---- The playlist -------------------------------------------------------------------------

// The playlist's list, made anew when entries come or go (ten thousand files make ten thousand
// items, not one more per recording opened); showPlaylist then marks the one on show and the
// refusals met, and showEntry what is known of each.
let listed = [];

// What the playlist says of an entry: its title (its path until it is read, and for a recording
// that names none), its author and its length.
function showEntry(entry, shown) {
  shown.title.textContent = entry.title || entry.path;
  shown.author.textContent = entry.author ?? '';
  shown.length.textContent = entry.seconds > 0 ? clock(entry.seconds) : '';
  shown.remove.setAttribute('aria-label', `Remove ${entry.title || entry.path}`);
}

function buildPlaylist() {
  ui.playlistSection.hidden = playlist.length === 0;
  listed = playlist.map((entry) => {
    const item = document.createElement('li');
    item.dataset.path = entry.path;
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'open';
    const part = (className) => Object.assign(document.createElement('span'), { className });
    const shown = { open, title: part('title'), author: part('author'), length: part('length'), current: false, refusal: '' };
    open.append(shown.title, shown.author, shown.length);
    open.addEventListener('click', () => openEntry(playlist.indexOf(entry)));
    shown.remove = document.createElement('button');
    shown.remove.type = 'button';
    shown.remove.className = 'remove small';
    shown.remove.textContent = 'Remove';
    shown.remove.addEventListener('click', () => removeEntries([entry]));
    shown.note = part('refusal');
    item.append(open, shown.remove, shown.note);
    showEntry(entry, shown);
    return shown;
  });
  const items = document.createDocumentFragment();
  for (const { open } of listed) items.append(open.parentElement);
  ui.playlist.replaceChildren(items);
  reorder();
}

function showPlaylist() {
  listed.forEach((shown, i) => {
    const isCurrent = i === index;
    if (shown.current !== isCurrent) {
      if (isCurrent) shown.open.setAttribute('aria-current', 'true');
      else shown.open.removeAttribute('aria-current');
      shown.current = isCurrent;
    }
    const refusal = playlist[i]?.refusal ?? '';
    if (shown.refusal !== refusal) {
      shown.note.textContent = refusal;
      shown.refusal = refusal;
    }
  });
}

// What is read of an entry (its title, author and length) is shown and kept.
function titled(entry, { title, author, seconds }) {
  if (entry.titled && entry.title === title && entry.author === author && entry.seconds === seconds) return;
  Object.assign(entry, { title, author, seconds, titled: true });
  const at = playlist.indexOf(entry);
  if (at !== -1 && listed[at] !== undefined) showEntry(entry, listed[at]);
  keepAgain(entry);
}

// Reads the titles of entries not yet read, in a worker of their own.
function readTitles(entries) {
  const unread = entries.filter((entry) => !entry.titled);
  if (unread.length === 0) return;
  runJob({ job: 'titles', files: unread.map(({ file }) => file), maxSeconds: MAX_PAGE_SECONDS }, (data) => {
    if (data.type === 'titled') titled(unread[data.at], data);
    return data.type !== 'titled';
  }).catch(() => {});
}

// The playing order: the playlist's, or shuffled with the recording on show first.
function reorder() {
  order = playlist.map((_, i) => i);
  if (modes.shuffle) {
    for (let i = order.length - 1; i > 0; i -= 1) {
      const j = Math.floor(Math.random() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
    const at = order.indexOf(index);
    if (at > 0) order.unshift(...order.splice(at, 1));
  }
  showNeighbours();
}

// The entry step places (1 or -1) from the one on show in playing order, -1 for none; with
// repeat 'all' the playlist goes round.
function following(step) {
  if (order.length === 0) return -1;
  let at = order.indexOf(index) + step;
  if (index === -1) at = 0;
  if (at < 0 || at >= order.length) {
    if (modes.repeat !== 'all') return -1;
    at = (at + order.length) % order.length;
  }
  return order[at];
}

function showNeighbours() {
  ui.previous.disabled = following(-1) === -1;
  ui.next.disabled = following(1) === -1;
  ui.shuffle.checked = modes.shuffle;
  ui.repeat.value = modes.repeat;
  document.body.dataset.order = order.join(' ');
}

// The same file chosen again is the entry it made.
const sameFile = (a, b) => a.path === b.path && a.file.size === b.file.size && a.file.lastModified === b.file.lastModified;

// Chosen or dropped files join the playlist after those there (in the order of their paths), and
// the first of them is opened.
function addToPlaylist(entries) {
  if (entries.length === 0) {
    showMessage('No PSG, YM, VTX or AY files there.');
    return;
  }
  entries.sort((a, b) => a.path.localeCompare(b.path, 'en', { numeric: true }));
  const known = entries.map((entry) => playlist.find((there) => sameFile(there, entry)));
  const added = entries.filter((_, i) => known[i] === undefined);
  for (const entry of added) playlist.push(entry);
  if (added.length > 0) buildPlaylist();
  openEntry(playlist.indexOf(known[0] ?? added[0]));
  keep(added).then(() => {
    remember('on-show', playlist[index]?.id ?? null);
    // A title read before its entry was kept is kept now.
    for (const entry of added) if (entry.titled) keepAgain(entry);
    readTitles(added);
  });
}

// Removes entries from the playlist and from the library; with the one on show goes its player.
function removeEntries(entries) {
  const onShow = playlist[index];
  const gone = new Set(entries);
  const next = onShow !== undefined && gone.has(onShow) ? playlist.slice(index + 1).find((e) => !gone.has(e)) : undefined;
  for (let i = playlist.length - 1; i >= 0; i -= 1) if (gone.has(playlist[i])) playlist.splice(i, 1);
  index = onShow === undefined ? -1 : playlist.indexOf(onShow);
  buildPlaylist();
  forget(entries);
  if (index === -1 && onShow !== undefined) {
    if (playlist.length > 0) {
      openEntry(next === undefined ? playlist.length - 1 : playlist.indexOf(next), false);
    } else {
      pause();
      resetRecording();
      ui.player.hidden = true;
      document.title = 'tonemill: PSG, YM and VTX to WAV in the browser';
      showMessage('');
      for (const key of ['state', 'loaded', 'rendered']) delete document.body.dataset[key];
      if ('mediaSession' in navigator) {
        navigator.mediaSession.metadata = null;
        navigator.mediaSession.playbackState = 'none';
      }
      remember('on-show', null);
    }
  }
  showPlaylist();
}

// The library of the last visit, with the recording that was on show opened again (not playing).
async function restoreLibrary() {
  try {
    await openLibrary();
    const entries = await keptEntries();
    if (entries.length === 0) return;
    for (const entry of entries) playlist.push(entry);
    buildPlaylist();
    const onShow = playlist.findIndex(({ id }) => id === recalled('on-show'));
    const opened = settled();
    openEntry(Math.max(0, onShow), false);
    await opened;
    readTitles(entries);
  } catch (error) {
    database = null;
    libraryFailed(error);
  }
}

// Resolves once the opening under way is done (the body's data-state set).
const settled = () => new Promise((resolve) => {
  const watcher = new MutationObserver(() => {
    if (document.body.dataset.state === undefined) return;
    watcher.disconnect();
    resolve();
  });
  watcher.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
});

const fromFiles = (files, folderOnly) => [...files]
  .filter((file) => !folderOnly || RECORDING_NAME.test(file.name))
  .map((file) => ({ file, path: file.webkitRelativePath || file.name, refusal: '' }));

// Everything in a dropped folder, however deep.
async function entriesOf(entry, path) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return RECORDING_NAME.test(file.name) ? [{ file, path: `${path}${file.name}`, refusal: '' }] : [];
  }
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) {
      for (const one of await entriesOf(child, `${path}${entry.name}/`)) found.push(one);
    }
  }
  return found;
}

async function fromDrop(transfer) {
  const items = [...(transfer.items ?? [])];
  const entries = items.map((item) => (item.kind === 'file' ? item.webkitGetAsEntry?.() : null));
  if (entries.length === 0 || entries.some((e) => e === null || e === undefined)) return fromFiles(transfer.files, false);
  const found = [];
  for (let i = 0; i < entries.length; i += 1) {
    if (entries[i].isDirectory) {
      for (const one of await entriesOf(entries[i], '')) found.push(one);
    } else {
      found.push(...fromFiles([items[i].getAsFile()], false));
    }
  }
  return found;
}

// ---- Keys ---------------------------------------------------------------------------------

const TEXT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);
const isTextField = (target) => target instanceof HTMLTextAreaElement || target?.isContentEditable
  || (target instanceof HTMLInputElement && TEXT_TYPES.has(target.type));
// Controls whose arrows are their own: the sample format's radio buttons and the volume.
const ownsArrows = (target) => target instanceof HTMLInputElement && (target.type === 'radio' || target === ui.volume);

// The channel that M and S act on: the one whose buttons have the focus, else A, as the page says.
function focusedChannel() {
  const strip = document.activeElement?.closest?.('.channel');
  return strip ? Number(strip.dataset.channel) : 0;
}

function toggle(kind, k) {
  player[kind][k] = !player[kind][k];
  sendGains();
}

document.addEventListener('keydown', (event) => {
  const { target } = event;
  if (isTextField(target) || target instanceof HTMLSelectElement || event.ctrlKey || event.metaKey || event.altKey || current === null) return;
  if (event.key === ' ') {
    event.preventDefault();
    if (!event.repeat) togglePlay();
  } else if ((event.key === 'ArrowLeft' || event.key === 'ArrowRight') && !ownsArrows(target)) {
    event.preventDefault();
    seekBy((event.key === 'ArrowLeft' ? -1 : 1) * (event.shiftKey ? 30 : 5));
  } else if ((event.key === 'PageUp' || event.key === 'PageDown') && target === ui.seek) {
    event.preventDefault();
    seekBy(event.key === 'PageDown' ? -30 : 30);
  } else if (event.key === 'm' || event.key === 'M') {
    toggle('mute', focusedChannel());
  } else if (event.key === 's' || event.key === 'S') {
    toggle('solo', focusedChannel());
  }
});
// A button takes Space on its release: that press has played or paused already.
document.addEventListener('keyup', (event) => {
  if (event.key === ' ' && !isTextField(event.target) && current !== null) event.preventDefault();
});

// ---- Start --------------------------------------------------------------------------------

function wire() {
  ui.fileInput.addEventListener('change', () => {
    addToPlaylist(fromFiles(ui.fileInput.files, false));
    ui.fileInput.value = '';
  });
  ui.folderInput.addEventListener('change', () => {
    addToPlaylist(fromFiles(ui.folderInput.files, true));
    ui.folderInput.value = '';
  });
  ui.play.addEventListener('click', togglePlay);
  ui.stop.addEventListener('click', stop);
  ui.previous.addEventListener('click', () => openEntry(following(-1)));
  ui.next.addEventListener('click', () => openEntry(following(1)));
  ui.seek.addEventListener('input', () => seekTo(Number(ui.seek.value)));
  ui.loop.addEventListener('change', () => tellPlayer({ type: 'loop', on: ui.loop.checked }));
  ui.volume.addEventListener('input', () => tellPlayer({ type: 'volume', value: Number(ui.volume.value) }));
  ui.channels.forEach((strip, k) => {
    strip.querySelector('.mute').addEventListener('click', () => toggle('mute', k));
    strip.querySelector('.solo').addEventListener('click', () => toggle('solo', k));
  });
  ui.downloads.forEach((button) => button.addEventListener('click', () => download(Number(button.dataset.part))));
  ui.downloadAll.addEventListener('click', downloadAll);
  ui.removeAll.addEventListener('click', () => removeEntries([...playlist]));
  for (const field of [ui.settingChip, ui.settingStereo, ui.settingLoops, ui.settingFade]) field.addEventListener('change', takeSettings);
  // A song chosen: kept with the entry, and played from its start.
  ui.song.addEventListener('change', () => {
    const entry = playlist[index];
    if (entry === undefined) return;
    entry.settings = withSong(entry.settings, Number(ui.song.value));
    keepAgain(entry);
    openEntry(index, true, 0);
  });
  ui.settingsReset.addEventListener('click', () => {
    ui.settingChip.value = '';
    ui.settingStereo.value = '';
    ui.settingLoops.value = '1';
    ui.settingFade.value = '0';
    takeSettings();
  });
  ui.shuffle.addEventListener('change', () => {
    modes.shuffle = ui.shuffle.checked;
    remember('modes', modes);
    reorder();
  });
  ui.repeat.addEventListener('change', () => {
    modes.repeat = ui.repeat.value;
    remember('modes', modes);
    showNeighbours();
  });
  const kept = recalled('modes');
  modes.shuffle = kept?.shuffle === true;
  modes.repeat = ['off', 'all', 'one'].includes(kept?.repeat) ? kept.repeat : 'off';
  showNeighbours();

  // The media keys and the system's media controls.
  if ('mediaSession' in navigator) {
    const session = navigator.mediaSession;
    const handlers = {
      play: () => play(),
      pause: () => pause(),
      stop: () => stop(),
      previoustrack: () => { if (following(-1) !== -1) openEntry(following(-1)); },
      nexttrack: () => { if (following(1) !== -1) openEntry(following(1)); },
      seekbackward: (details) => seekBy(-(details.seekOffset ?? 5)),
      seekforward: (details) => seekBy(details.seekOffset ?? 5),
      seekto: (details) => seekTo(details.seekTime),
    };
    for (const [action, handler] of Object.entries(handlers)) {
      try {
        session.setActionHandler(action, (details) => { if (current !== null) handler(details); });
      } catch {
        // an action this browser does not offer
      }
    }
  }
  $('zoom-in').addEventListener('click', () => picture.zoom(0.5));
  $('zoom-out').addEventListener('click', () => picture.zoom(2));
  $('zoom-all').addEventListener('click', () => picture.zoomAll());

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    if (event.dataTransfer === null || tonemill === null) return;
    let entries;
    try {
      entries = await fromDrop(event.dataTransfer);
    } catch (error) {
      showMessage(`What was dropped could not be read: ${error.message}`);
      return;
    }
    addToPlaylist(entries);
  });

  // The picture's colours are the style sheet's, for the system's light or dark theme.
  const colours = () => {
    const style = getComputedStyle(document.documentElement);
    const colour = (name) => style.getPropertyValue(name).trim();
    return {
      a: colour('--channel-a'), b: colour('--channel-b'), c: colour('--channel-c'),
      noise: colour('--noise'), envelope: colour('--envelope'), grid: colour('--grid'), text: colour('--muted'),
      paper: colour('--canvas'), ink: colour('--ink'),
    };
  };
  picture = new Picture($('picture'), $('overlay'), { onSeek: seekTo, colours: colours() });
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => picture.setColours(colours()));
  new ResizeObserver(() => picture.requestDraw()).observe($('picture'));
}

async function start() {
  wire();
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    showMessage('This browser cannot run WebAssembly, which the converter is compiled to. '
      + 'Please open the page in a current browser, or use the tonemill command line.');
    ui.fileInput.disabled = true;
    ui.folderInput.disabled = true;
    return;
  }
  try {
    setBusy('Loading the converter…');
    const response = await fetch(new URL('tonemill-core.wasm', import.meta.url));
    if (!response.ok) throw new Error(`tonemill-core.wasm: ${response.status} ${response.statusText}`);
    wasmModule = await WebAssembly.compile(await response.arrayBuffer());
    tonemill = await loadTonemill(wasmModule);
    spare = startWorker();
    await spare;
    ui.version.textContent = tonemill.version;
    setBusy('');
  } catch (error) {
    setBusy('');
    showMessage(`The converter could not be loaded: ${error.message}`);
    ui.fileInput.disabled = true;
    ui.folderInput.disabled = true;
    return;
  }
  // Offline use: the service worker keeps the page and the module (served over http only).
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready).then(() => {
      document.body.dataset.offline = 'ready';
    }).catch(() => {});
  }
  // The user's first press anywhere (on "Choose files…", say) starts the audio thread's player,
  // while the file dialog is open, so that the first Play sounds at once.
  const warm = () => {
    ensureAudio().catch(() => {});
    document.removeEventListener('pointerdown', warm, true);
    document.removeEventListener('keydown', warm, true);
  };
  document.addEventListener('pointerdown', warm, true);
  document.addEventListener('keydown', warm, true);
  // The picture's fonts, made ready while the page waits for a file: the first text drawn in a
  // font costs a slow machine tens of milliseconds.
  setTimeout(() => {
    const g = document.createElement('canvas').getContext('2d');
    for (const font of ['11px system-ui, sans-serif', 'bold 14px system-ui, sans-serif', '12px system-ui, sans-serif']) {
      g.font = font;
      g.fillText('C4 0:05 ABC', 0, 10);
    }
  }, 0);
  await restoreLibrary();
  times.ready = performance.now();
  document.body.dataset.ready = 'true';
}

start();
