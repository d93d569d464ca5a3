// The page's state, in one place: the playlist and the entry on show, how the playlist plays,
// the recording on show and its player's state, the user's choices, the page's words to the
// user. The changes below change it and tell the view (view.mjs) what it has to show again, by
// topic; where the page's conductor (app.mjs) sets a field itself (a recording's, as its
// reports come in), it tells the view with changed(topic). Nothing here touches the document.

// The longest recording the page plays: 30 minutes (each channel's samples are held for the
// player: 238 MB). Longer ones are described, and left to the command line.
export const MAX_PAGE_SECONDS = 30 * 60;

// What the view is told has changed: each topic names what it shows of the state.
export const TOPIC = Object.freeze({
  MESSAGE: 'message',       // state.message
  BUSY: 'busy',             // state.busy
  PLAYING: 'playing',       // state.player.playing
  POSITION: 'position',     // state.player.position
  GAINS: 'gains',           // state.player.mute, state.player.solo
  PLAYLIST: 'playlist',     // the entries themselves came or went
  MARKS: 'marks',           // the entry on show, the refusals met
  ENTRY: 'entry',           // what is known of one entry (its title, author, length): detail the entry
  ORDER: 'order',           // state.order, state.modes
  RECORDING: 'recording',   // the recording on show opened, described, refused or gone
  SONG: 'song',             // the recording on show is ready to play (state.current.song)
  NAMES: 'names',           // the names of its downloads (state.current.names)
  FRAMES: 'frames',         // frames of it rendered: detail { first, count, frames }
  RENDERED: 'rendered',     // all of it rendered
  KEEPING: 'keeping',       // state.keeping: the library's transactions under way
  DOWNLOADING: 'downloading', // state.downloading.part, .zip
  SETTINGS: 'settings',     // the settings of the entry on show, as the form shows them
});

export const state = {
  // The module on this thread (names, messages and numbers only) once loaded.
  tonemill: null,
  // { id, file, path, refusal, title, author, seconds, titled, settings }: see library.mjs.
  // What is known and kept of each file (its titles, its settings) is its entry's.
  playlist: [],
  index: -1,                // the entry on show, -1 for none
  // How the playlist plays: shuffled or in order; repeat 'off', 'all' (the playlist again) or
  // 'one' (the recording again). Kept in the browser, as the library is.
  modes: { shuffle: false, repeat: 'off' },
  order: [],                // the playlist's indices in playing order
  // The recording on show: { entry, worker, about, text, heldRuns, song, samples, loopStart,
  // weights, names, startAt }, or null.
  current: null,
  player: {
    playing: false,         // what the user asked for
    sounding: false,
    position: 0,            // in samples
    seekId: 0,              // the latest seek sent to the audio thread
    mute: [false, false, false],
    solo: [false, false, false],
  },
  // The user's choices of how to play: on to the next recording at the end, loop, volume.
  choices: { playThrough: true, loop: false, volume: 0.8 },
  // The choices a download is made with (downloads.mjs turns them into the converter's): the
  // sample format, 16-bit (--pcm16) or 8-bit, and the file, FLAC (--format flac) or WAV.
  download: { pcm16: false, flac: false },
  message: '',
  busy: '',
  keeping: 0,
  downloading: { part: false, zip: false }, // a part of the recording's, the playlist's ZIP
};

const watchers = new Map();

// render(state, detail) is called on each change of topic.
export function watch(topic, render) {
  if (!watchers.has(topic)) watchers.set(topic, []);
  watchers.get(topic).push(render);
}

export function changed(topic, detail) {
  for (const render of watchers.get(topic) ?? []) render(state, detail);
}

// ---- Changes --------------------------------------------------------------------------------

export function setMessage(text) {
  state.message = text;
  changed(TOPIC.MESSAGE);
}

export function setBusy(text) {
  state.busy = text;
  changed(TOPIC.BUSY);
}

export function setPlaying(on) {
  state.player.playing = on;
  changed(TOPIC.PLAYING);
}

export function setPosition(samples) {
  state.player.position = samples;
  changed(TOPIC.POSITION);
}

export function toggleGain(kind, k) {
  state.player[kind][k] = !state.player[kind][k];
  changed(TOPIC.GAINS);
}

// Each channel's gain, 0 or 1: with any soloed, the soloed ones; else the ones not muted.
export function gains() {
  const { mute, solo } = state.player;
  const anySolo = solo.some(Boolean);
  return [0, 1, 2].map((k) => ((anySolo ? solo[k] : !mute[k]) ? 1 : 0));
}

export function setIndex(i) {
  state.index = i;
  changed(TOPIC.MARKS);
}

export function setModes(modes) {
  Object.assign(state.modes, modes);
  reorder();
}

export function setRecording(recording) {
  state.current = recording;
  changed(TOPIC.RECORDING);
}

// The names of the downloads of the recording on show, for the download choices made.
export function setNames(names) {
  if (state.current === null) return;
  state.current.names = names;
  changed(TOPIC.NAMES);
}

export function setKeeping(delta) {
  state.keeping += delta;
  changed(TOPIC.KEEPING);
}

// kind: 'part' (one of the recording's) or 'zip' (the playlist's).
export function setDownloading(kind, on) {
  state.downloading[kind] = on;
  changed(TOPIC.DOWNLOADING);
}

export function setChoices(choices) {
  Object.assign(state.choices, choices);
}

export function setDownload(choices) {
  Object.assign(state.download, choices);
}

// The playing order: the playlist's, or shuffled with the recording on show first.
export function reorder() {
  const order = state.playlist.map((_, i) => i);
  if (state.modes.shuffle) {
    for (let i = order.length - 1; i > 0; i -= 1) {
      const j = Math.floor(Math.random() * (i + 1));
      [order[i], order[j]] = [order[j], order[i]];
    }
    const at = order.indexOf(state.index);
    if (at > 0) order.unshift(...order.splice(at, 1));
  }
  state.order = order;
  changed(TOPIC.ORDER);
}

// The entry step places (1 or -1) from the one on show in playing order, -1 for none; with
// repeat 'all' the playlist goes round.
export function following(step) {
  const { order, index } = state;
  if (order.length === 0) return -1;
  let at = order.indexOf(index) + step;
  if (index === -1) at = 0;
  if (at < 0 || at >= order.length) {
    if (state.modes.repeat !== 'all') return -1;
    at = (at + order.length) % order.length;
  }
  return order[at];
}

// Entries join the playlist, or leave it (the one on show kept on show where it stays).
export function addEntries(entries) {
  for (const entry of entries) state.playlist.push(entry);
  changed(TOPIC.PLAYLIST);
  reorder();
}

export function dropEntries(gone) {
  const onShow = state.playlist[state.index];
  state.playlist = state.playlist.filter((entry) => !gone.has(entry));
  state.index = onShow === undefined ? -1 : state.playlist.indexOf(onShow);
  changed(TOPIC.PLAYLIST);
  reorder();
}

// What is read of an entry (its title, author and length); false when it was known already.
export function setTitled(entry, { title, author, seconds }) {
  if (entry.titled && entry.title === title && entry.author === author && entry.seconds === seconds) return false;
  Object.assign(entry, { title, author, seconds, titled: true });
  changed(TOPIC.ENTRY, entry);
  return true;
}

// A recording's length in seconds, as its render lasts: its frames at its frame rate.
export const lengthOf = (about) => about.played_frames / about.frame_rate_hz;

// The length of the recording on show, 0 until it is described.
export const duration = () => (state.current?.about ? lengthOf(state.current.about) : 0);
