// The page: pick or drop a PSG file, see what --info says about it, a picture of its three
// channels, play it, and download its WAV files. Every conversion is the WebAssembly module's
// (tonemill.mjs); this file only moves bytes and draws.
import {
  loadTonemill, TonemillError, status, MIX, CHANNEL_A, CHANNEL_B, CHANNEL_C, FORMAT_U8, FORMAT_PCM16,
  USES_TONE, USES_NOISE, USES_ENVELOPE,
} from './tonemill.mjs';

// The converter's own input limit, checked before a file is read.
const MAX_INPUT_BYTES = 2097152;
// The longest recording the page renders: 30 minutes, a 16-bit WAV of 318 MB held in memory.
// Longer ones are described, and left to the command line.
const MAX_PAGE_FRAMES = 90000;
const FRAMES_PER_SECOND = 50;
const MAX_CHANNEL_PEAK = 159;

const $ = (id) => document.getElementById(id);
const ui = {
  fileInput: $('file-input'),
  message: $('message'),
  busy: $('busy'),
  recording: $('recording'),
  info: $('info'),
  player: $('player'),
  picture: $('picture'),
  playhead: $('playhead'),
  play: $('play'),
  seek: $('seek'),
  time: $('time'),
  playingForm: $('playing-form'),
  version: $('version'),
  downloads: document.querySelectorAll('#downloads button'),
  names: document.querySelectorAll('#downloads .name'),
};

let tonemill = null;
// The recording on show: its name, bytes, description and frame summaries, and what was made of it.
let current = null;
const audio = new Audio();
audio.preload = 'auto';
let audioContext = null;

function showMessage(text) {
  ui.message.textContent = text;
  ui.message.hidden = text === '';
}

// The converter's own line for its refusals; anything else (the browser out of memory, say) as
// the page's failure.
function reason(error) {
  return error instanceof TonemillError ? error.message : `the page could not go on (${error.message}).`;
}

function setBusy(text) {
  ui.busy.textContent = text;
}

// Lets the browser paint a status line before a long synchronous step.
const nextPaint = () => new Promise((resolve) => { requestAnimationFrame(() => setTimeout(resolve, 0)); });

// m:ss.cc, or h:mm:ss.cc from an hour on, as --info prints durations.
function clock(seconds) {
  const centiseconds = Math.max(0, Math.round(seconds * 100));
  const whole = Math.floor(centiseconds / 100);
  const two = (n) => String(n).padStart(2, '0');
  const fraction = `${two(whole % 60)}.${two(centiseconds % 100)}`;
  return whole >= 3600 ? `${Math.floor(whole / 3600)}:${two(Math.floor(whole / 60) % 60)}:${fraction}`
    : `${Math.floor(whole / 60)}:${fraction}`;
}

async function start() {
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    showMessage('This browser cannot run WebAssembly, which the converter is compiled to. '
      + 'Please open the page in a current browser, or use the tonemill command line.');
    ui.fileInput.disabled = true;
    return;
  }
  try {
    setBusy('Loading the converter…');
    const response = await fetch(new URL('tonemill-core.wasm', import.meta.url));
    if (!response.ok) throw new Error(`tonemill-core.wasm: ${response.status} ${response.statusText}`);
    tonemill = await loadTonemill(new Uint8Array(await response.arrayBuffer()));
    ui.version.textContent = tonemill.version;
    setBusy('');
  } catch (error) {
    setBusy('');
    showMessage(`The converter could not be loaded: ${error.message}`);
    ui.fileInput.disabled = true;
    return;
  }
  document.body.dataset.ready = 'true';
}

function resetPlayer() {
  audio.pause();
  const source = audio.getAttribute('src');
  audio.removeAttribute('src');
  audio.load();
  if (source) URL.revokeObjectURL(source);
  ui.play.textContent = 'Play';
  ui.seek.value = '0';
  ui.player.hidden = true;
}

// Opens a recording; the body's data-state says when it is done ("loaded" or "refused"), and
// data-loaded names the recording on show.
async function openFile(file) {
  delete document.body.dataset.state;
  delete document.body.dataset.loaded;
  const loaded = await loadFile(file);
  if (loaded) document.body.dataset.loaded = file.name;
  document.body.dataset.state = loaded ? 'loaded' : 'refused';
}

async function loadFile(file) {
  if (tonemill === null) return false;
  resetPlayer();
  current = null;
  showMessage('');
  ui.recording.hidden = true;
  if (file.size > MAX_INPUT_BYTES) {
    showMessage(`${file.name}: ${tonemill.message(status.TOO_LARGE)}`);
    return false;
  }
  setBusy(`Reading ${file.name}…`);
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    setBusy('');
    showMessage(`${file.name}: the file could not be read (${error.message}).`);
    return false;
  }
  // What `tonemill --info NAME` prints: the name, then the description.
  const named = (text) => `File: ${file.name}\n${text}`;

  let description;
  try {
    description = tonemill.describe(bytes, FORMAT_U8);
  } catch (error) {
    setBusy('');
    if (error.text !== undefined) {
      ui.info.textContent = named(error.text);
      ui.recording.hidden = false;
    }
    showMessage(`${file.name}: ${reason(error)}`);
    return false;
  }
  ui.info.textContent = named(description.text);
  ui.recording.hidden = false;
  const { frames } = description.info;
  if (frames > MAX_PAGE_FRAMES) {
    setBusy('');
    showMessage(`${file.name}: ${clock(frames / FRAMES_PER_SECOND)} of audio is more than this page `
      + `converts (${clock(MAX_PAGE_FRAMES / FRAMES_PER_SECOND)}); the tonemill command line converts it.`);
    return false;
  }

  setBusy(`Converting ${file.name}…`);
  await nextPaint();
  try {
    const outputName = tonemill.outputName(file.name);
    current = {
      file,
      bytes,
      info: description.info,
      summary: tonemill.summarise(bytes),
      names: [MIX, CHANNEL_A, CHANNEL_B, CHANNEL_C].map((part) => tonemill.stemName(outputName, part)),
      wavs: new Map(),
    };
    ui.names.forEach((span) => { span.textContent = current.names[Number(span.dataset.part)]; });
    audio.src = URL.createObjectURL(wavOf(MIX, FORMAT_PCM16));
    ui.playingForm.textContent = 'Plays the 16-bit form, centred on zero as the computer\'s sound '
      + 'output is (--pcm16).';
  } catch (error) {
    setBusy('');
    current = null;
    showMessage(`${file.name}: ${reason(error)}`);
    return false;
  }
  const duration = frames / FRAMES_PER_SECOND;
  ui.seek.max = String(duration);
  ui.seek.value = '0';
  ui.player.hidden = false;
  drawPicture();
  updatePosition();
  setBusy('');
  return true;
}

// The WAV of a part and format as a Blob, converted once per recording.
function wavOf(part, format) {
  const key = `${part}/${format}`;
  if (!current.wavs.has(key)) {
    current.wavs.set(key, tonemill.convert(current.bytes, part, format, (view) => new Blob([view], { type: 'audio/wav' })));
  }
  return current.wavs.get(key);
}

function selectedFormat() {
  return Number(document.querySelector('input[name="format"]:checked').value) === 1 ? FORMAT_PCM16 : FORMAT_U8;
}

function download(part) {
  if (current === null) return;
  const format = selectedFormat();
  const name = current.names[part];
  // Converted right here, inside the click: a browser lets a page start a download only while
  // the user's action is fresh.
  try {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(wavOf(part, format));
    link.download = name;
    document.body.append(link);
    link.click();
    // Both stay until the browser has surely taken the download over.
    setTimeout(() => {
      link.remove();
      URL.revokeObjectURL(link.href);
    }, 60000);
    setBusy(`${name} is ready.`);
  } catch (error) {
    setBusy('');
    showMessage(`${name}: ${reason(error)}`);
  }
}

// The picture: one strip per channel, each column the highest level of the frames it covers,
// coloured by what the channel played; a band under the strip where the envelope drove it.
function drawPicture() {
  if (current === null) return;
  const canvas = ui.picture;
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  canvas.width = width;
  canvas.height = height;
  ui.playhead.width = width;
  ui.playhead.height = height;
  const g = canvas.getContext('2d');
  const style = getComputedStyle(document.documentElement);
  const colour = (name) => style.getPropertyValue(name).trim();
  const colours = {
    tone: colour('--tone'), noise: colour('--noise'), both: colour('--both'),
    level: colour('--level'), envelope: colour('--envelope'),
  };
  g.clearRect(0, 0, width, height);

  const { frames, peaks, uses } = current.summary;
  const label = Math.round(16 * ratio);
  const strip = height / 3;
  const band = Math.max(2, Math.round(3 * ratio));
  const gap = Math.max(2, Math.round(4 * ratio));
  const plot = width - label;
  g.font = `${Math.round(12 * ratio)}px system-ui, sans-serif`;
  g.textBaseline = 'middle';
  for (let k = 0; k < 3; k += 1) {
    const top = k * strip;
    const bars = strip - band - gap;
    g.fillStyle = '#5b6472';
    g.fillText('ABC'[k], Math.round(3 * ratio), top + bars / 2);
    for (let x = 0; x < plot && frames > 0; x += 1) {
      const first = Math.floor((x * frames) / plot);
      const last = Math.max(first + 1, Math.floor(((x + 1) * frames) / plot));
      let peak = 0;
      let used = 0;
      for (let f = first; f < last && f < frames; f += 1) {
        peak = Math.max(peak, peaks[3 * f + k]);
        used |= uses[3 * f + k];
      }
      if (peak > 0) {
        const tone = (used & USES_TONE) !== 0;
        const noise = (used & USES_NOISE) !== 0;
        g.fillStyle = tone && noise ? colours.both : tone ? colours.tone : noise ? colours.noise : colours.level;
        const h = Math.max(1, (peak / MAX_CHANNEL_PEAK) * bars);
        g.fillRect(label + x, top + bars - h, 1, h);
      }
      if ((used & USES_ENVELOPE) !== 0) {
        g.fillStyle = colours.envelope;
        g.fillRect(label + x, top + bars + 1, 1, band);
      }
    }
  }
  drawPlayhead();
}

function duration() {
  return current === null ? 0 : current.info.frames / FRAMES_PER_SECOND;
}

function drawPlayhead() {
  const canvas = ui.playhead;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (current === null || duration() === 0) return;
  const ratio = window.devicePixelRatio || 1;
  const label = Math.round(16 * ratio);
  const x = label + (audio.currentTime / duration()) * (canvas.width - label);
  g.fillStyle = '#c0262d';
  g.fillRect(Math.round(x), 0, Math.max(1, Math.round(2 * ratio)), canvas.height);
}

function updatePosition() {
  ui.seek.value = String(audio.currentTime);
  ui.time.textContent = `${clock(audio.currentTime)} / ${clock(duration())}`;
  drawPlayhead();
}

function followPlayback() {
  updatePosition();
  if (!audio.paused) requestAnimationFrame(followPlayback);
}

async function togglePlay() {
  if (current === null) return;
  if (!audio.paused) {
    audio.pause();
    return;
  }
  try {
    // Web Audio: the element's sound goes through an AudioContext to the speakers.
    if (audioContext === null) {
      audioContext = new AudioContext();
      audioContext.createMediaElementSource(audio).connect(audioContext.destination);
    }
    audioContext.resume().catch(() => {});
    await audio.play();
  } catch (error) {
    showMessage(`The recording could not be played: ${error.message}`);
  }
}

function seekTo(seconds) {
  if (current === null) return;
  audio.currentTime = Math.min(Math.max(0, seconds), duration());
  updatePosition();
}

audio.addEventListener('play', () => {
  ui.play.textContent = 'Pause';
  document.body.dataset.playing = 'true';
  requestAnimationFrame(followPlayback);
});
audio.addEventListener('pause', () => {
  ui.play.textContent = 'Play';
  delete document.body.dataset.playing;
  updatePosition();
});
audio.addEventListener('error', () => {
  if (audio.getAttribute('src')) showMessage('The browser could not play the converted WAV.');
});

ui.fileInput.addEventListener('change', () => {
  const [file] = ui.fileInput.files;
  if (file !== undefined) openFile(file);
});
ui.play.addEventListener('click', togglePlay);
ui.seek.addEventListener('input', () => seekTo(Number(ui.seek.value)));
ui.playhead.addEventListener('click', (event) => {
  const rect = ui.playhead.getBoundingClientRect();
  const label = 16;
  seekTo(((event.clientX - rect.left - label) / (rect.width - label)) * duration());
});
ui.downloads.forEach((button) => {
  button.addEventListener('click', () => download(Number(button.dataset.part)));
});

// Space plays and pauses, wherever the focus is not on a control that takes it itself.
document.addEventListener('keydown', (event) => {
  if (event.key !== ' ' || event.repeat) return;
  const target = event.target;
  if (target instanceof HTMLButtonElement || target instanceof HTMLInputElement) return;
  event.preventDefault();
  togglePlay();
});

// A file dropped anywhere on the page.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  const file = event.dataTransfer?.files?.[0];
  if (file !== undefined) openFile(file);
});

new ResizeObserver(() => drawPicture()).observe(ui.picture);

start();
