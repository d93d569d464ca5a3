// The page: a player for PSG, YM and VTX recordings. Pick or drop files or a folder: they join
// the library, a playlist of titles kept in the browser (IndexedDB) from one visit to the next,
// played in order or shuffled, repeated or not, and from the system's media controls; the
// recording on show gets its title and transport first, mute and solo per channel, a piano roll
// of its notes, its downloads and (folded) what --info says about it. Each is played with its
// own settings (chip, clock, frame rate, stereo layout), as the command line plays it without
// options, or with the chip, layout, loops and fade chosen for it (kept with it).
//
// Nothing converts here. A Web Worker (worker.mjs, workers.mjs) holds the WebAssembly module and
// renders the recording run by run; its runs go to the audio thread (player.worklet.js,
// sound.mjs), which mixes the three channels, so the sound starts while the rest is rendered
// and the page never waits on the converter.
//
// This module is the page's conductor: it starts the page, takes the user's actions and the
// threads' reports (their messages are messages.mjs'), and changes the state (state.mjs)
// accordingly; the view (view.mjs) shows what the state holds.
import { loadTonemill, samplesBefore } from './tonemill.mjs';
import { DONE_BY, FROM_PLAYER, jobs, toPlayer } from './messages.mjs';
import {
  MAX_PAGE_SECONDS, TOPIC, addEntries, changed, dropEntries, duration, following, lengthOf, setBusy, setChoices,
  setDownload, setIndex, setMessage, setModes, setPlaying, setPosition, setRecording, setTitled, state, toggleGain, watch,
} from './state.mjs';
import {
  LAYOUTS, choicesOnShow, downloadOnShow, refuseFiles, settingsOnShow, showAudio, showDragging, showMarker, showNothing,
  showVersion, startView, ui,
} from './view.mjs';
import { choiceChanged, download, downloadAll, optionsOf, partNames } from './downloads.mjs';
import { closeLibrary, forget, keep, keepAgain, keptEntries, openLibrary, recalled, remember } from './library.mjs';
import { ensureAudio, handRecordingToPlayer, hasPlayer, passRun, resumeAudio, sendGains, tellPlayer, wakeAudio } from './sound.mjs';
import { runJob, startWorkers, takeWorker } from './workers.mjs';
import { fromDrop, fromFiles } from './files.mjs';
import { failureText, oneLine } from './words.mjs';
import { songTitle, withSong } from './songs.mjs';

// What the test and a curious user can read: when each step of the latest opening happened
// (performance.now() milliseconds).
const times = {};
window.tonemillTimes = times;

const { player } = state;

// ---- Sound --------------------------------------------------------------------------------

const audioSettings = () => ({ volume: state.choices.volume, loop: state.choices.loop });
const startAudio = () => ensureAudio(audioSettings, fromPlayer);

function fromPlayer(data) {
  // What the audio thread last said of itself; port messages keep their order, so once it says
  // "paused" no report of a position it played to is still on its way.
  if (data.type === FROM_PLAYER.STATE) showAudio(data.playing);
  if (data.type === FROM_PLAYER.ENDED) {
    if (state.modes.repeat === 'one') {
      seekTo(0);
      tellPlayer(toPlayer.play());
      return;
    }
    const next = following(1);
    if (state.choices.playThrough && next !== -1) {
      openEntry(next, true);
      return;
    }
    setPlaying(false);
    return;
  }
  // A report from before the latest seek would take the position back.
  if (data.seekId !== player.seekId) return;
  if (data.sounding && !player.sounding && state.current !== null) {
    player.sounding = true;
    times.sounding = performance.now();
  }
  // Whether it plays is the user's word: a report sent before a pause arrived must not undo it.
  setPosition(data.position);
}

async function play() {
  if (state.current === null) return;
  setPlaying(true);
  try {
    await startAudio();
    await resumeAudio();
    tellPlayer(toPlayer.play());
  } catch (error) {
    setPlaying(false);
    setMessage(`The browser could not play sound: ${error.message}`);
  }
}

function pause() {
  player.playing = false;
  tellPlayer(toPlayer.pause());
  changed(TOPIC.PLAYING);
}

const togglePlay = () => (player.playing ? pause() : play());

function stop() {
  pause();
  seekTo(0);
}

function seekTo(seconds) {
  if (state.current?.song == null) return;
  const clamped = Math.min(Math.max(0, seconds), duration());
  player.position = Math.round(clamped * state.tonemill.limits.SAMPLE_RATE);
  player.seekId += 1;
  tellPlayer(toPlayer.seek(player.position, player.seekId));
  changed(TOPIC.POSITION, { seeked: true });
}

const seekBy = (seconds) => seekTo(player.position / state.tonemill.limits.SAMPLE_RATE + seconds);

// ---- Recordings ---------------------------------------------------------------------------

function resetRecording() {
  if (state.current?.worker) state.current.worker.terminate();
  player.position = 0;
  // The reports of the recording that goes, still on their way, must not move the new one's
  // position: they belong to an earlier seek.
  player.seekId += 1;
  player.sounding = false;
  tellPlayer(toPlayer.load(0));
  setRecording(null);
}

// Opens playlist entry i; the body's data-state says when it is done ("loaded" or "refused"),
// data-loaded names the recording on show, and data-rendered is set once all of it is rendered.
async function openEntry(i, autoplay = player.playing, startAt = 0) {
  if (i < 0 || i >= state.playlist.length) return;
  const entry = state.playlist[i];
  const { file } = entry;
  setIndex(i);
  remember('on-show', entry.id ?? null);
  resetRecording();
  for (const key of Object.keys(times)) delete times[key];
  times.chosen = performance.now();
  setPlaying(autoplay);
  setMessage('');
  if (!state.downloading.part && !state.downloading.zip) setBusy('');
  const recording = {
    entry, phase: 'reading', worker: null, about: null, text: '', unfold: false, heldRuns: [], beeper: null, song: null, samples: 0, startAt,
  };
  setRecording(recording);
  changed(TOPIC.ORDER);
  let worker;
  try {
    worker = await takeWorker();
  } catch (error) {
    refuse(recording, `The converter could not be started: ${error.message}`);
    return;
  }
  if (state.current !== recording) {
    worker.terminate();
    return;
  }
  recording.worker = worker;
  worker.onmessage = ({ data }) => {
    if (state.current === recording) fromWorker(recording, data);
  };
  worker.onerror = (event) => refuse(recording, `The converter stopped: ${event.message}`);
  worker.postMessage(jobs.open(file, MAX_PAGE_SECONDS, optionsOf(entry)));
}

function refuse(recording, text) {
  if (state.current !== recording) return;
  recording.worker?.terminate();
  recording.entry.refusal = text;
  setMessage(`${recording.entry.file.name}: ${text}`);
  // Playing through goes on by itself.
  const next = following(1);
  const goOn = player.playing && state.choices.playThrough && next !== -1 && next !== state.index;
  setPlaying(false);
  changed(TOPIC.MARKS);
  recording.phase = 'refused';
  changed(TOPIC.RECORDING);
  if (goOn) openEntry(next, true);
}

function fromWorker(recording, data) {
  switch (data.type) {
    case DONE_BY.DESCRIBED: {
      times.described = performance.now();
      Object.assign(recording, { about: data.about, text: data.text, phase: 'described' });
      changed(TOPIC.RECORDING);
      titled(recording.entry, { title: oneLine(data.about.title ?? songTitle(data.about)), author: oneLine(data.about.author),
        seconds: lengthOf(data.about) > MAX_PAGE_SECONDS ? 0 : lengthOf(data.about) });
      break;
    }
    case DONE_BY.REFUSED:
    case DONE_BY.FAILED:
      if (data.text !== undefined) Object.assign(recording, { about: data.about, text: data.text, unfold: true });
      refuse(recording, failureText(state.tonemill, data));
      break;
    case DONE_BY.BEEPER:
      recording.beeper = data.samples;
      break;
    case DONE_BY.RUN:
      if (recording.song === null) startSong(recording);
      takeRun(recording, data);
      break;
    case DONE_BY.DONE:
      times.done = performance.now();
      if (recording.song === null) startSong(recording);
      recording.worker.terminate();
      recording.worker = null;
      changed(TOPIC.RENDERED);
      break;
    default:
      break;
  }
}

// Each channel's [left, right] weight in the mix (in eighths of its sample) under a stereo layout
// as --info names it: the letters name the channels heard left, centre and right; mono puts all
// three in the centre.
function mixWeights(layout) {
  const { MIX_NEAR_EIGHTHS: near, MIX_FAR_EIGHTHS: far, MIX_CENTRE_EIGHTHS: centre } = state.tonemill.limits;
  return ['a', 'b', 'c'].map((channel) => {
    const at = layout === 'mono' ? 1 : layout.indexOf(channel);
    return at === 0 ? [near, far] : at === 2 ? [far, near] : [centre, centre];
  });
}

// The first run: the player and the picture get the recording.
function startSong(recording) {
  const { limits, uses } = state.tonemill;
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
  recording.names = partNames(recording.entry.file.name);
  player.position = Math.round(Math.min(recording.startAt, lengthOf(about)) * limits.SAMPLE_RATE);
  if (hasPlayer()) handRecordingToPlayer();
  changed(TOPIC.SONG);
}

function takeRun(recording, run) {
  if (run.first === 0) times.firstRun = performance.now();
  const { song } = recording;
  song.periods.set(run.periods, 3 * run.first);
  song.pitches.set(run.pitches, 3 * run.first);
  song.peaks.set(run.peaks, 3 * run.first);
  song.uses.set(run.uses, 3 * run.first);
  changed(TOPIC.FRAMES, { first: run.first, count: run.count });
  const [a, b, c] = run.samples;
  passRun(run.start, a, b, c);
}

// ---- A recording's own settings ------------------------------------------------------------

// An entry's settings are the command line's render options for it: { chip, stereo, loops,
// fade_ms } as tonemill_options holds them (0: the file's own), or none. The form's settings,
// for the entry on show, once checked: kept, and the recording opened again with them where it was.
function takeSettings() {
  const { limits } = state.tonemill;
  const shown = settingsOnShow();
  const loops = Math.round(Number(shown.loops));
  const fade = Number(shown.fade);
  if (!Number.isFinite(loops) || loops < 1 || loops > limits.MAX_LOOPS) {
    setMessage(`Loops: a whole number of 1 to ${limits.MAX_LOOPS}.`);
    return;
  }
  if (!Number.isFinite(fade) || fade < 0 || fade * 1000 > limits.MAX_FADE_MS) {
    setMessage(`Fade: 0 to ${limits.MAX_FADE_MS / 1000} seconds.`);
    return;
  }
  const chip = { ay: limits.CHIP_AY, ym: limits.CHIP_YM }[shown.chip] ?? 0;
  const layout = LAYOUTS.indexOf(shown.stereo);
  changeSettings({ chip, stereo: layout === -1 ? 0 : limits.STEREO_MONO + layout, loops: loops === 1 ? 0 : loops, fade_ms: Math.round(fade * 1000) });
}

const AS_RECORDED = { chip: 0, stereo: 0, loops: 0, fade_ms: 0 };

function changeSettings(given) {
  const entry = state.playlist[state.index];
  if (entry === undefined) return;
  // A .ay file's song stays chosen whatever else changes (its own control, the song chooser).
  const settings = entry.settings?.song ? { ...given, song: entry.settings.song } : given;
  // A field's change is told again when it loses the focus.
  if (JSON.stringify(settings) === JSON.stringify(entry.settings ?? AS_RECORDED)) {
    changed(TOPIC.SETTINGS);
    return;
  }
  entry.settings = settings;
  keepAgain(entry);
  openEntry(state.index, player.playing, player.position / state.tonemill.limits.SAMPLE_RATE);
}

// ---- The playlist -------------------------------------------------------------------------

function libraryFailed(error) {
  setMessage(`The browser did not keep the playlist for the next visit (${error?.message ?? error}); it lasts while the page is open.`);
}

// What is read of an entry (its title, author and length) is shown and kept.
function titled(entry, known) {
  if (setTitled(entry, known)) keepAgain(entry);
}

// Reads the titles of entries not yet read, in a worker of their own.
function readTitles(entries) {
  const unread = entries.filter((entry) => !entry.titled);
  if (unread.length === 0) return;
  runJob(jobs.titles(unread.map(({ file }) => file), MAX_PAGE_SECONDS), (data) => {
    if (data.type === DONE_BY.TITLED) titled(unread[data.at], data);
    return data.type !== DONE_BY.TITLED;
  }).catch(() => {});
}

// The same file chosen again is the entry it made.
const sameFile = (a, b) => a.path === b.path && a.file.size === b.file.size && a.file.lastModified === b.file.lastModified;

// Chosen or dropped files join the playlist after those there (in the order of their paths), and
// the first of them is opened.
function addToPlaylist(entries) {
  if (entries.length === 0) {
    setMessage('No PSG, YM, VTX or AY files there.');
    return;
  }
  entries.sort((a, b) => a.path.localeCompare(b.path, 'en', { numeric: true }));
  const known = entries.map((entry) => state.playlist.find((there) => sameFile(there, entry)));
  const added = entries.filter((_, i) => known[i] === undefined);
  if (added.length > 0) addEntries(added);
  openEntry(state.playlist.indexOf(known[0] ?? added[0]));
  keep(added).then(() => {
    remember('on-show', state.playlist[state.index]?.id ?? null);
    // A title read before its entry was kept is kept now.
    for (const entry of added) if (entry.titled) keepAgain(entry);
    readTitles(added);
  });
}

// Removes entries from the playlist and from the library; with the one on show goes its player.
function removeEntries(entries) {
  const { index } = state;
  const onShow = state.playlist[index];
  const gone = new Set(entries);
  const next = onShow !== undefined && gone.has(onShow) ? state.playlist.slice(index + 1).find((e) => !gone.has(e)) : undefined;
  dropEntries(gone);
  forget(entries);
  if (state.index === -1 && onShow !== undefined) {
    if (state.playlist.length > 0) {
      openEntry(next === undefined ? state.playlist.length - 1 : state.playlist.indexOf(next), false);
    } else {
      pause();
      resetRecording();
      setMessage('');
      showNothing();
      remember('on-show', null);
    }
  }
  changed(TOPIC.MARKS);
}

// The library of the last visit, with the recording that was on show opened again (not playing).
async function restoreLibrary() {
  try {
    await openLibrary(libraryFailed);
    const entries = await keptEntries();
    if (entries.length === 0) return;
    addEntries(entries);
    const onShow = state.playlist.findIndex(({ id }) => id === recalled('on-show'));
    const opened = settled();
    openEntry(Math.max(0, onShow), false);
    await opened;
    readTitles(entries);
  } catch (error) {
    closeLibrary();
    libraryFailed(error);
  }
}

// Resolves once the opening under way is done: its recording loaded or refused.
const settled = () => new Promise((resolve) => {
  let waiting = true;
  const done = () => {
    if (waiting) resolve();
    waiting = false;
  };
  watch(TOPIC.SONG, done);
  watch(TOPIC.RECORDING, () => { if (state.current?.phase === 'refused') done(); });
});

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

document.addEventListener('keydown', (event) => {
  const { target } = event;
  if (isTextField(target) || target instanceof HTMLSelectElement || event.ctrlKey || event.metaKey || event.altKey || state.current === null) return;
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
    toggleGain('mute', focusedChannel());
  } else if (event.key === 's' || event.key === 'S') {
    toggleGain('solo', focusedChannel());
  }
});
// A button takes Space on its release: that press has played or paused already.
document.addEventListener('keyup', (event) => {
  if (event.key === ' ' && !isTextField(event.target) && state.current !== null) event.preventDefault();
});

// ---- Start --------------------------------------------------------------------------------

function wire() {
  startView({
    onSeek: seekTo,
    onOpen: (entry) => openEntry(state.playlist.indexOf(entry)),
    onRemove: (entry) => removeEntries([entry]),
  });
  watch(TOPIC.GAINS, sendGains);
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
  setChoices(choicesOnShow());
  setDownload(downloadOnShow());
  ui.playThrough.addEventListener('change', () => setChoices({ playThrough: ui.playThrough.checked }));
  ui.loop.addEventListener('change', () => {
    setChoices({ loop: ui.loop.checked });
    tellPlayer(toPlayer.loop(state.choices.loop));
  });
  ui.volume.addEventListener('input', () => {
    setChoices({ volume: Number(ui.volume.value) });
    tellPlayer(toPlayer.volume(state.choices.volume));
  });
  for (const radio of ui.formats) radio.addEventListener('change', () => setDownload(downloadOnShow()));
  // The downloads' names follow the encoding chosen (.flac for a FLAC).
  for (const radio of ui.encodings) {
    radio.addEventListener('change', () => {
      setDownload(downloadOnShow());
      choiceChanged();
    });
  }
  ui.channels.forEach((strip, k) => {
    strip.querySelector('.mute').addEventListener('click', () => toggleGain('mute', k));
    strip.querySelector('.solo').addEventListener('click', () => toggleGain('solo', k));
  });
  ui.downloads.forEach((button) => button.addEventListener('click', () => download(Number(button.dataset.part))));
  ui.downloadAll.addEventListener('click', downloadAll);
  ui.removeAll.addEventListener('click', () => removeEntries([...state.playlist]));
  for (const field of [ui.settingChip, ui.settingStereo, ui.settingLoops, ui.settingFade]) field.addEventListener('change', takeSettings);
  ui.settingsReset.addEventListener('click', () => changeSettings(AS_RECORDED));
  // A song chosen: kept with the entry, and played from its start.
  ui.song.addEventListener('change', () => {
    const entry = state.playlist[state.index];
    if (entry === undefined) return;
    entry.settings = withSong(entry.settings, Number(ui.song.value));
    keepAgain(entry);
    openEntry(state.index, true, 0);
  });
  ui.shuffle.addEventListener('change', () => {
    setModes({ shuffle: ui.shuffle.checked });
    remember('modes', state.modes);
  });
  ui.repeat.addEventListener('change', () => {
    state.modes.repeat = ui.repeat.value;
    remember('modes', state.modes);
    changed(TOPIC.ORDER);
  });
  const kept = recalled('modes');
  state.modes.shuffle = kept?.shuffle === true;
  state.modes.repeat = ['off', 'all', 'one'].includes(kept?.repeat) ? kept.repeat : 'off';
  changed(TOPIC.ORDER);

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
        session.setActionHandler(action, (details) => { if (state.current !== null) handler(details); });
      } catch {
        // an action this browser does not offer
      }
    }
  }

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    showDragging(true);
  });
  document.addEventListener('dragleave', (event) => {
    if (event.relatedTarget === null) showDragging(false);
  });
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    showDragging(false);
    if (event.dataTransfer === null || state.tonemill === null) return;
    let entries;
    try {
      entries = await fromDrop(event.dataTransfer);
    } catch (error) {
      setMessage(`What was dropped could not be read: ${error.message}`);
      return;
    }
    addToPlaylist(entries);
  });
}

async function start() {
  wire();
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    setMessage('This browser cannot run WebAssembly, which the converter is compiled to. '
      + 'Please open the page in a current browser, or use the tonemill command line.');
    refuseFiles();
    return;
  }
  try {
    setBusy('Loading the converter…');
    const response = await fetch(new URL('tonemill-core.wasm', import.meta.url));
    if (!response.ok) throw new Error(`tonemill-core.wasm: ${response.status} ${response.statusText}`);
    const wasmModule = await WebAssembly.compile(await response.arrayBuffer());
    state.tonemill = await loadTonemill(wasmModule);
    await startWorkers(wasmModule);
    showVersion(state.tonemill.version);
    setBusy('');
  } catch (error) {
    setBusy('');
    setMessage(`The converter could not be loaded: ${error.message}`);
    refuseFiles();
    return;
  }
  // Offline use: the service worker keeps the page and the module (served over http only).
  if ('serviceWorker' in navigator && window.isSecureContext) {
    navigator.serviceWorker.register('sw.js').then(() => navigator.serviceWorker.ready).then(() => {
      showMarker('offline', 'ready');
    }).catch(() => {});
  }
  // The user's first press anywhere (on "Choose files…", say) starts the audio thread's player,
  // while the file dialog is open, so that the first Play sounds at once.
  const warm = () => {
    startAudio().catch(() => {});
    document.removeEventListener('pointerdown', warm, true);
    document.removeEventListener('keydown', warm, true);
  };
  document.addEventListener('pointerdown', warm, true);
  document.addEventListener('keydown', warm, true);
  wakeAudio();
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
  showMarker('ready', 'true');
}

start();
