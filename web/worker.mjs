// The page's converter, off the main thread: a Web Worker holding the WebAssembly module. The
// page sends it one job at a time and gets messages back as the job goes:
//
// Each file may come with the command line's render options for it (options: see tonemill.mjs;
// none, the file's own settings).
//
//   { job: 'open', file, options }
//                               a PSG, YM, VTX or .ay recording to play: 'described' (or 'refused')
//                               with its --info text and its --json object (about), then 'run'
//                               messages of each channel's samples (from sample start on) and
//                               the frames' notes (tone periods, and the envelope's pitch
//                               measured by pitch.mjs), the first after half a second of sound, then
//                               'done'
//   { job: 'convert', file, part, format, options }
//                               one WAV file for a download: 'converted' with its Blob
//   { job: 'titles', files, maxSeconds }
//                               what the playlist shows of each file: 'titled' { at, title,
//                               author, seconds } per file (seconds 0 for one the page does not
//                               play), then 'done'
//   { job: 'zip', files: [{ file, name, options }], format, maxSeconds }
//                               the mixes of many recordings as one ZIP (those that last no
//                               longer than the page plays): 'progress' per file, then
//                               'zipped' with the Blob and the files refused
//
// A refusal carries the converter's status (or 'empty' for a file of no bytes); anything else
// that goes wrong is 'failed' with the browser's words. Every byte comes from the module.
import { loadTonemill, samplesBefore, TonemillError } from './tonemill.mjs';
import { ZipWriter, crc32 } from './zip.mjs';
import { envelopePitches } from './pitch.mjs';
import { songTitle } from './songs.mjs';

// Frames handed over by the module at a time, and the frames gathered before a message: the
// first message as soon as half a second is rendered, so that the sound can start; then runs of
// ten seconds.
const FRAMES_PER_CALL = 25;
const FRAMES_PER_MESSAGE = 500;

let tonemill = null;

const refusal = (error) => (error instanceof TonemillError
  ? { type: 'refused', status: error.status, about: error.about, text: error.text, reason: error.reason }
  : { type: 'failed', reason: error.message });

// A file's bytes; one larger than any recording is refused before a byte of it is read.
async function readBytes(file) {
  if (file.size > tonemill.limits.MAX_INPUT_BYTES) {
    throw new TonemillError(tonemill.status.TOO_LARGE, tonemill.message(tonemill.status.TOO_LARGE));
  }
  return new Uint8Array(await file.arrayBuffer());
}

// The page's own limit, for playing and for the ZIP alike: a recording that lasts longer than
// maxSeconds is left to the command line.
const tooLongForPage = (about, maxSeconds) => about.played_frames > maxSeconds * about.frame_rate_hz;

function open({ bytes, name, maxSeconds, options = null }) {
  if (bytes.length === 0) {
    postMessage({ type: 'refused', status: 'empty' });
    return;
  }
  const { about, text } = tonemill.describeWith(bytes, tonemill.format.U8, name, options);
  postMessage({ type: 'described', about, text });
  if (tooLongForPage(about, maxSeconds)) {
    postMessage({ type: 'refused', status: 'too-long-for-page', about, text });
    return;
  }
  // Gathered runs, sent as one message: each channel's samples and the frames' entries.
  let pending = [];
  let pendingFrames = 0;
  let first = 0;
  const send = () => {
    if (pendingFrames === 0) return;
    const join = (pick, Type) => {
      const out = new Type(pending.reduce((sum, run) => sum + pick(run).length, 0));
      let at = 0;
      for (const run of pending) {
        out.set(pick(run), at);
        at += pick(run).length;
      }
      return out;
    };
    const samples = [0, 1, 2].map((k) => join((run) => run.samples[k], Uint8Array));
    const periods = join((run) => run.periods, Uint16Array);
    const peaks = join((run) => run.peaks, Uint8Array);
    const uses = join((run) => run.uses, Uint8Array);
    const start = samplesBefore(about, first);
    const starts = Array.from({ length: pendingFrames + 1 }, (_, f) => samplesBefore(about, first + f) - start);
    const pitches = envelopePitches(samples, starts, uses, tonemill.uses.ENVELOPE, about.sample_rate_hz);
    postMessage({ type: 'run', first, count: pendingFrames, start, samples, periods, peaks, uses, pitches },
      [...samples.map((s) => s.buffer), periods.buffer, peaks.buffer, uses.buffer, pitches.buffer]);
    first += pendingFrames;
    pending = [];
    pendingFrames = 0;
  };
  tonemill.playWith(bytes, about, FRAMES_PER_CALL, (runFirst, count, samples, periods, peaks, uses) => {
    pending.push({ samples, periods, peaks, uses });
    pendingFrames += count;
    if (runFirst === 0 || pendingFrames >= FRAMES_PER_MESSAGE) send();
    return true;
  }, options);
  send();
  postMessage({ type: 'done' });
}

function convert({ bytes, part, format, options = null }) {
  const blob = tonemill.convertWith(bytes, part, format, (view) => new Blob([view], { type: 'audio/wav' }), options);
  postMessage({ type: 'converted', blob });
}

// A recorded text for one line: its runs of spaces and control characters as one space.
const oneLine = (text) => (typeof text === 'string' ? text.replace(/[\s\u0000-\u001f\u007f-\u009f]+/g, ' ').trim() : '');

async function titles({ files, maxSeconds }) {
  for (let at = 0; at < files.length; at += 1) {
    const file = files[at];
    let about = null;
    try {
      const bytes = await readBytes(file);
      if (bytes.length > 0) ({ about } = tonemill.describeWith(bytes, tonemill.format.U8, file.name));
    } catch (error) {
      about = error.about ?? null;
    }
    const seconds = about === null || tooLongForPage(about, maxSeconds) ? 0 : about.played_frames / about.frame_rate_hz;
    postMessage({ type: 'titled', at, title: oneLine(about?.title ?? songTitle(about)), author: oneLine(about?.author), seconds });
  }
  postMessage({ type: 'done' });
}

async function zip({ files, format, maxSeconds }) {
  const writer = new ZipWriter();
  const refused = [];
  let done = 0;
  for (const { file, name, options = null } of files) {
    try {
      const bytes = await readBytes(file);
      if (bytes.length === 0) {
        refused.push({ name: file.name, type: 'refused', status: 'empty' });
      } else {
        const { about } = tonemill.describeWith(bytes, format, file.name, options);
        if (tooLongForPage(about, maxSeconds)) throw Object.assign(new TonemillError('too-long-for-page', ''), { about });
        let crc = 0;
        const blob = tonemill.convertWith(bytes, tonemill.part.MIX, format, (view) => {
          crc = crc32(view);
          return new Blob([view], { type: 'audio/wav' });
        }, options);
        writer.add(name, blob, crc);
      }
    } catch (error) {
      refused.push({ name: file.name, ...refusal(error) });
    }
    done += 1;
    postMessage({ type: 'progress', done, of: files.length });
  }
  postMessage({ type: 'zipped', blob: writer.finish(), refused, stored: files.length - refused.length });
}

onmessage = async ({ data }) => {
  try {
    if (data.job === 'load') {
      tonemill = await loadTonemill(data.wasm);
      postMessage({ type: 'ready' });
    } else if (data.job === 'open') {
      open({ bytes: await readBytes(data.file), name: data.file.name, maxSeconds: data.maxSeconds, options: data.options });
    } else if (data.job === 'convert') {
      convert({ bytes: await readBytes(data.file), part: data.part, format: data.format, options: data.options });
    } else if (data.job === 'titles') {
      await titles(data);
    } else if (data.job === 'zip') {
      await zip(data);
    }
  } catch (error) {
    postMessage(refusal(error));
  }
};
