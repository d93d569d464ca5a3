// The messages between the page's threads, in one place: the page (app.mjs and the modules it
// uses), the converter's worker (worker.mjs) and the audio thread's player (player.worklet.js)
// import their type names and make them here, so that both ends of each agree on its name and
// its fields. Nothing here touches a window, a worker or a worklet: it loads in all three.

// ---- The page to the converter's worker: one job at a time ---------------------------------
//
// Each file may come with the command line's render options for it (options: see tonemill.mjs;
// null, the file's own settings).
export const JOB = Object.freeze({
  LOAD: 'load',       // { wasm }: the compiled module, instantiated in the worker: 'ready'
  OPEN: 'open',       // { file, maxSeconds, options }: to play: 'described' (or 'refused'), 'run'..., 'done'
  CONVERT: 'convert', // { file, part, format, options, encoding }: one WAV or FLAC for a download: 'converted'
  TITLES: 'titles',   // { files, maxSeconds }: what the playlist shows of each: 'titled'..., 'done'
  ZIP: 'zip',         // { files: [{ file, name, options }], format, encoding, maxSeconds }: 'progress'..., 'zipped'
});

export const jobs = {
  // wasm: the bytes of tonemill-core.wasm, or the WebAssembly.Module compiled from them.
  load: (wasm) => ({ job: JOB.LOAD, wasm }),
  open: (file, maxSeconds, options) => ({ job: JOB.OPEN, file, maxSeconds, options }),
  // encoding: a tonemill_encoding (tonemill.encoding.WAV or .FLAC: a FLAC at the command line's
  // default level, tagged with the recording's fields).
  convert: (file, part, format, options, encoding) => ({ job: JOB.CONVERT, file, part, format, options, encoding }),
  titles: (files, maxSeconds) => ({ job: JOB.TITLES, files, maxSeconds }),
  zip: (files, format, encoding, maxSeconds) => ({ job: JOB.ZIP, files, format, encoding, maxSeconds }),
};

// ---- The converter's worker to the page -----------------------------------------------------
export const DONE_BY = Object.freeze({
  READY: 'ready',
  DESCRIBED: 'described',
  // A refusal carries the converter's status (or 'empty' for a file of no bytes, or
  // 'too-long-for-page'), and where the file was read its description; anything else that goes
  // wrong is 'failed' with the browser's words.
  REFUSED: 'refused',
  FAILED: 'failed',
  RUN: 'run',
  BEEPER: 'beeper',
  DONE: 'done',
  CONVERTED: 'converted',
  TITLED: 'titled',
  PROGRESS: 'progress',
  ZIPPED: 'zipped',
});

// The page's own refusals, beside the converter's statuses.
export const PAGE_STATUS = Object.freeze({ EMPTY: 'empty', TOO_LONG_FOR_PAGE: 'too-long-for-page' });

export const reports = {
  ready: () => ({ type: DONE_BY.READY }),
  // about: the --json object (see tonemill.mjs describeWith), text: the --info lines.
  described: (about, text) => ({ type: DONE_BY.DESCRIBED, about, text }),
  refused: (status, { about, text, reason } = {}) => ({ type: DONE_BY.REFUSED, status, about, text, reason }),
  failed: (reason) => ({ type: DONE_BY.FAILED, reason }),
  // Frames first to first + count - 1 of a recording being played: samples, three Uint8Arrays
  // (channels A, B, C) from sample start on; 3 x count entries of each frame's channels: tone
  // periods (Uint16Array), envelope pitches in Hz (Float32Array, 0: none), peaks and USES bits
  // (Uint8Arrays). Their buffers are transferred.
  run: (first, count, start, samples, periods, pitches, peaks, uses) => ({
    type: DONE_BY.RUN, first, count, start, samples, periods, pitches, peaks, uses,
  }),
  // A .ay song's beeper, where it sounds: what it adds to each side of the 8-bit mix, sample by
  // sample over the whole song (a Uint8Array, its buffer transferred), before the first run.
  beeper: (samples) => ({ type: DONE_BY.BEEPER, samples }),
  done: () => ({ type: DONE_BY.DONE }),
  converted: (blob) => ({ type: DONE_BY.CONVERTED, blob }),
  // seconds 0 for a file the page does not play.
  titled: (at, title, author, seconds) => ({ type: DONE_BY.TITLED, at, title, author, seconds }),
  progress: (done, of) => ({ type: DONE_BY.PROGRESS, done, of }),
  // refused: [{ name, ...a refusal }].
  zipped: (blob, refused, stored) => ({ type: DONE_BY.ZIPPED, blob, refused, stored }),
};

// The buffers of a run, to transfer rather than copy.
export const runBuffers = (run) => [...run.samples.map((s) => s.buffer), run.periods.buffer, run.pitches.buffer,
  run.peaks.buffer, run.uses.buffer];

// ---- The page to the audio thread's player -------------------------------------------------
export const TO_PLAYER = Object.freeze({
  LOAD: 'load', RUN: 'run', PLAY: 'play', PAUSE: 'pause', SEEK: 'seek', LOOP: 'loop', VOLUME: 'volume', GAINS: 'gains',
});

export const toPlayer = {
  // samples: the recording's length; loopStart: the sample a loop goes back to; weights: each
  // channel's [left, right] weight in eighths. load(0) empties the player.
  // beeper: a .ay song's beeper samples (see reports.beeper), null for none; copied, not
  // transferred, as a recording may be handed to the player again.
  load: (samples, loopStart, weights, beeper = null) => (weights === undefined ? { type: TO_PLAYER.LOAD, samples }
    : { type: TO_PLAYER.LOAD, samples, loopStart, weights, beeper }),
  // A run of each channel's samples from sample start on (their buffers transferred).
  run: (start, a, b, c) => ({ type: TO_PLAYER.RUN, start, a, b, c }),
  play: () => ({ type: TO_PLAYER.PLAY }),
  pause: () => ({ type: TO_PLAYER.PAUSE }),
  // id: the page's count of seeks, which the player's reports carry back.
  seek: (sample, id) => ({ type: TO_PLAYER.SEEK, sample, id }),
  loop: (on) => ({ type: TO_PLAYER.LOOP, on }),
  volume: (value) => ({ type: TO_PLAYER.VOLUME, value }),
  // values: channels A, B and C's gains, 0 or 1.
  gains: (values) => ({ type: TO_PLAYER.GAINS, values }),
};

// ---- The audio thread's player to the page -------------------------------------------------
export const FROM_PLAYER = Object.freeze({ STATE: 'state', ENDED: 'ended' });

export const fromPlayer = {
  // About 30 times a second while playing and on every change.
  state: (seekId, position, playing, waiting, sounding) => ({ type: FROM_PLAYER.STATE, seekId, position, playing, waiting, sounding }),
  // The end is reached without loop.
  ended: () => ({ type: FROM_PLAYER.ENDED }),
};
