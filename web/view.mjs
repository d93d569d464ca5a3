// The page's view: what the document shows, rendered from the state (state.mjs) on each change
// it is told of, by topic. It holds the document's elements and the picture (picture.mjs), and
// turns the user's presses into the handlers it is started with; it changes no state itself.
// The body's data attributes say what the page is at, for the test and a curious user:
// data-state ("loaded" or "refused" once an opening is done), data-loaded (the recording on
// show), data-rendered, data-playing, data-gains, data-order, data-keeping, data-downloading,
// data-audio, data-ready and data-offline.
import { Picture } from './picture.mjs';
import { TOPIC, duration, following, state, watch } from './state.mjs';
import { clock, oneLine, subtitleOf, warningsOf } from './words.mjs';
import { showSongs, songTitle } from './songs.mjs';

const $ = (id) => document.getElementById(id);
export const ui = {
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
  beeper: $('download-beeper'),  // a .ay song's beeper file, shown when its beeper sounds
  formats: document.querySelectorAll('input[name="format"]'),
  encodings: document.querySelectorAll('input[name="encoding"]'),
  about: $('about'),
  zoomIn: $('zoom-in'),
  zoomOut: $('zoom-out'),
  zoomAll: $('zoom-all'),
};

const PAGE_TITLE = 'tonemill: PSG, YM, VTX and AY to WAV or FLAC in the browser';
const body = document.body.dataset;
const hasSession = 'mediaSession' in navigator;
let picture = null;

// ---- The transport ---------------------------------------------------------------------------

function showPlaying() {
  const { playing } = state.player;
  ui.play.textContent = playing ? 'Pause' : 'Play';
  if (playing) body.playing = 'true';
  else delete body.playing;
  if (hasSession) {
    navigator.mediaSession.playbackState = state.current === null ? 'none' : playing ? 'playing' : 'paused';
    showSessionPosition();
  }
}

// The system's media controls: where the recording on show is, for their position bar.
function showSessionPosition() {
  const length = duration();
  if (!hasSession || !navigator.mediaSession.setPositionState || state.current?.song == null || length <= 0) return;
  const position = Math.min(length, state.player.position / state.tonemill.limits.SAMPLE_RATE);
  navigator.mediaSession.setPositionState({ duration: length, position, playbackRate: 1 });
}

// detail: { seeked } when the user moved it (the media controls are told then).
function showPosition(_, detail) {
  const seconds = state.player.position / state.tonemill.limits.SAMPLE_RATE;
  if (document.activeElement !== ui.seek || !ui.seek.matches(':active')) ui.seek.value = String(seconds);
  ui.time.textContent = `${clock(seconds)} / ${clock(duration())}`;
  picture.setPosition(seconds);
  if (detail?.seeked) showSessionPosition();
}

function showGains() {
  const { mute, solo } = state.player;
  ui.channels.forEach((strip, k) => {
    strip.querySelector('.mute').setAttribute('aria-pressed', String(mute[k]));
    strip.querySelector('.solo').setAttribute('aria-pressed', String(solo[k]));
  });
  const anySolo = solo.some(Boolean);
  body.gains = [0, 1, 2].map((k) => ((anySolo ? solo[k] : !mute[k]) ? 1 : 0)).join('');
}

// ---- The recording on show ------------------------------------------------------------------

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
  if (hasSession) {
    navigator.mediaSession.metadata = new MediaMetadata({ title: title || entry.file.name, artist: author, album: 'tonemill' });
  }
}

function showWarnings(about, text = '') {
  const said = about == null ? [] : warningsOf(about, text);
  ui.warnings.hidden = said.length === 0;
  const label = document.createElement('strong');
  label.textContent = 'Not played as recorded: ';
  ui.warnings.replaceChildren(...(said.length ? [label, said.join('; ')] : []));
}

function showDescription(recording) {
  ui.info.textContent = `File: ${recording.entry.file.name}\n${recording.text}`;
  ui.subtitle.textContent = subtitleOf(recording.about);
  showTitle(recording.entry, recording.about);
  showWarnings(recording.about, recording.text);
  showSongs(ui.songChoice, ui.song, recording.about, clock);
}

// An entry's settings on show: { chip, stereo, loops, fade_ms } as tonemill_options holds them.
export const LAYOUTS = ['mono', 'abc', 'acb', 'bac', 'bca', 'cab', 'cba'];
function showSettings(entry) {
  const { limits } = state.tonemill;
  const settings = entry.settings ?? {};
  ui.settingChip.value = settings.chip === limits.CHIP_AY ? 'ay' : settings.chip === limits.CHIP_YM ? 'ym' : '';
  ui.settingStereo.value = settings.stereo ? LAYOUTS[settings.stereo - limits.STEREO_MONO] : '';
  ui.settingLoops.value = String(Math.max(1, settings.loops ?? 1));
  ui.settingFade.value = String((settings.fade_ms ?? 0) / 1000);
}

// The player appears in two steps, a frame apart: first what the first screen shows of it (the
// title and the transport), then the rest (the picture, the settings, the downloads) and the
// playlist. Shown at once, laying out and painting all of it made one task of the page's thread
// of more than 50 ms on a slow machine.
function reveal() {
  body.opening = 'true';
  requestAnimationFrame(() => setTimeout(() => { delete body.opening; }, 0));
}

// The recording on show, by its phase: 'reading' (just opened), 'described', 'refused'; or none.
function showRecording() {
  const recording = state.current;
  showBeeper(recording);
  if (recording === null) {
    picture.clear();
    ui.progress.hidden = true;
    return;
  }
  switch (recording.phase) {
    case 'reading':
      for (const key of ['state', 'loaded', 'rendered']) delete body[key];
      picture.clear();
      ui.progress.hidden = true;
      showTitle(recording.entry, null);
      showWarnings(null);
      ui.subtitle.textContent = 'Reading…';
      ui.info.textContent = '';
      ui.about.open = false;
      if (ui.player.hidden) reveal();
      ui.player.hidden = false;
      showSettings(recording.entry);
      break;
    case 'described':
      showDescription(recording);
      break;
    case 'refused':
      if (recording.unfold) {
        showDescription(recording);
        ui.about.open = true;
      }
      if (recording.about === null) ui.subtitle.textContent = '';
      // In a playlist the title and the transport stay, to go on to the next recording.
      ui.player.hidden = recording.about === null && state.playlist.length < 2;
      body.state = 'refused';
      break;
    default:
      break;
  }
}

// Nothing on show: the playlist is empty.
export function showNothing() {
  ui.player.hidden = true;
  document.title = PAGE_TITLE;
  for (const key of ['state', 'loaded', 'rendered']) delete body[key];
  if (hasSession) {
    navigator.mediaSession.metadata = null;
    navigator.mediaSession.playbackState = 'none';
  }
}

// The beeper's download, for a .ay song whose beeper sounds (its description's "beeper"), as the
// command line's --stems writes its file for that song alone.
function showBeeper(recording) {
  ui.beeper.hidden = recording?.about?.beeper !== true;
}

// The downloads' names, for the choices made (a WAV's or a FLAC's).
function showNames() {
  ui.names.forEach((span) => { span.textContent = state.current.names[Number(span.dataset.part)]; });
  showBeeper(state.current);
}

// The recording's render has begun: the picture, the slider and the downloads' names get it.
function showSong() {
  const recording = state.current;
  showNames();
  ui.seek.max = String(duration());
  picture.show(recording.song);
  showPosition(state, { seeked: true });
  body.loaded = recording.entry.file.name;
  body.state = 'loaded';
}

// Frames rendered: the picture draws them; progress for the long ones (more than a few runs).
function showFrames(_, { first, count }) {
  picture.framesArrived(first, count);
  const { song } = state.current;
  const done = first + count;
  if (done < song.frames && song.frames > 2000) {
    ui.progress.hidden = false;
    ui.progressBar.value = done / song.frames;
    ui.progressText.textContent = `Rendered ${clock(done / song.framesPerSecond)} of ${clock(song.frames / song.framesPerSecond)}`;
  } else {
    ui.progress.hidden = true;
  }
}

function showRendered() {
  ui.progress.hidden = true;
  body.rendered = 'true';
}

// ---- The playlist -----------------------------------------------------------------------------

// The playlist's list, made anew when entries come or go (ten thousand files make ten thousand
// items, not one more per recording opened); showMarks then marks the one on show and the
// refusals met, and showEntry what is known of each.
let listed = [];
let handlers = null;

// What the playlist says of an entry: its title (its path until it is read, and for a recording
// that names none), its author and its length.
function showEntry(entry, shown) {
  shown.title.textContent = entry.title || entry.path;
  shown.author.textContent = entry.author ?? '';
  shown.length.textContent = entry.seconds > 0 ? clock(entry.seconds) : '';
  shown.remove.setAttribute('aria-label', `Remove ${entry.title || entry.path}`);
}

function showPlaylist() {
  const { playlist } = state;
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
    open.addEventListener('click', () => handlers.onOpen(entry));
    shown.remove = document.createElement('button');
    shown.remove.type = 'button';
    shown.remove.className = 'remove small';
    shown.remove.textContent = 'Remove';
    shown.remove.addEventListener('click', () => handlers.onRemove(entry));
    shown.note = part('refusal');
    item.append(open, shown.remove, shown.note);
    showEntry(entry, shown);
    return shown;
  });
  const items = document.createDocumentFragment();
  for (const { open } of listed) items.append(open.parentElement);
  ui.playlist.replaceChildren(items);
}

function showMarks() {
  listed.forEach((shown, i) => {
    const isCurrent = i === state.index;
    if (shown.current !== isCurrent) {
      if (isCurrent) shown.open.setAttribute('aria-current', 'true');
      else shown.open.removeAttribute('aria-current');
      shown.current = isCurrent;
    }
    const refusal = state.playlist[i]?.refusal ?? '';
    if (shown.refusal !== refusal) {
      shown.note.textContent = refusal;
      shown.refusal = refusal;
    }
  });
}

function showKnown(_, entry) {
  const at = state.playlist.indexOf(entry);
  if (at !== -1 && listed[at] !== undefined) showEntry(entry, listed[at]);
}

function showOrder() {
  ui.previous.disabled = following(-1) === -1;
  ui.next.disabled = following(1) === -1;
  ui.shuffle.checked = state.modes.shuffle;
  ui.repeat.value = state.modes.repeat;
  body.order = state.order.join(' ');
}

// ---- Start --------------------------------------------------------------------------------

// The picture's colours are the style sheet's, for the system's light or dark theme.
function colours() {
  const style = getComputedStyle(document.documentElement);
  const colour = (name) => style.getPropertyValue(name).trim();
  return {
    a: colour('--channel-a'), b: colour('--channel-b'), c: colour('--channel-c'),
    noise: colour('--noise'), envelope: colour('--envelope'), grid: colour('--grid'), text: colour('--muted'),
    paper: colour('--canvas'), ink: colour('--ink'),
  };
}

// given: { onSeek(seconds), onOpen(entry), onRemove(entry) }.
export function startView(given) {
  handlers = given;
  picture = new Picture($('picture'), $('overlay'), { onSeek: given.onSeek, colours: colours() });
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => picture.setColours(colours()));
  new ResizeObserver(() => picture.requestDraw()).observe($('picture'));
  ui.zoomIn.addEventListener('click', () => picture.zoom(0.5));
  ui.zoomOut.addEventListener('click', () => picture.zoom(2));
  ui.zoomAll.addEventListener('click', () => picture.zoomAll());

  watch(TOPIC.MESSAGE, () => {
    ui.message.textContent = state.message;
    ui.message.hidden = state.message === '';
  });
  watch(TOPIC.BUSY, () => { ui.busy.textContent = state.busy; });
  watch(TOPIC.PLAYING, showPlaying);
  watch(TOPIC.POSITION, showPosition);
  watch(TOPIC.GAINS, showGains);
  watch(TOPIC.RECORDING, showRecording);
  watch(TOPIC.SONG, showSong);
  watch(TOPIC.NAMES, showNames);
  watch(TOPIC.FRAMES, showFrames);
  watch(TOPIC.RENDERED, showRendered);
  watch(TOPIC.PLAYLIST, showPlaylist);
  watch(TOPIC.MARKS, showMarks);
  watch(TOPIC.ENTRY, showKnown);
  watch(TOPIC.ORDER, showOrder);
  watch(TOPIC.KEEPING, () => {
    if (state.keeping > 0) body.keeping = 'true';
    else delete body.keeping;
  });
  watch(TOPIC.DOWNLOADING, () => {
    const { part, zip } = state.downloading;
    if (part || zip) body.downloading = 'true';
    else delete body.downloading;
    ui.downloadAll.disabled = zip;
  });
  watch(TOPIC.SETTINGS, () => {
    const entry = state.playlist[state.index];
    if (entry !== undefined) showSettings(entry);
  });
}

// The form's words for the settings of the entry on show, for the handler to read and check:
// { chip ('', 'ay', 'ym'), stereo ('' or a layout), loops, fade (seconds) } as typed.
export const settingsOnShow = () => ({
  chip: ui.settingChip.value, stereo: ui.settingStereo.value, loops: ui.settingLoops.value, fade: ui.settingFade.value,
});

// The choices as the page's controls hold them when it opens (a browser may give back a
// reloaded page's): { playThrough, loop, volume } and the download's { pcm16 }.
export const choicesOnShow = () => ({
  playThrough: ui.playThrough.checked, loop: ui.loop.checked, volume: Number(ui.volume.value),
});
export const downloadOnShow = () => ({
  pcm16: [...ui.formats].some((radio) => radio.checked && Number(radio.value) === 1),
  flac: [...ui.encodings].some((radio) => radio.checked && radio.value === 'flac'),
});

// The body says what the audio thread last said of itself.
export function showAudio(playing) {
  body.audio = playing ? 'playing' : 'paused';
}

// Files dragged over the page.
export function showDragging(on) {
  document.body.classList.toggle('dragging', on);
}

export function showVersion(version) {
  ui.version.textContent = version;
}

// A marker of the body's for the test: data-ready once the page is ready, data-offline once
// the service worker holds it.
export function showMarker(name, value) {
  body[name] = value;
}

// The converter could not be loaded, or cannot run here: no file to choose.
export function refuseFiles() {
  ui.fileInput.disabled = true;
  ui.folderInput.disabled = true;
}
