// The page's converter, off the main thread: a Web Worker holding the WebAssembly module. The
// page sends it one job at a time and gets reports back as the job goes; the jobs and the
// reports, their names and fields, are those of messages.mjs. Every byte comes from the module.
import { loadTonemill, samplesBefore, TonemillError } from './tonemill.mjs';
import { ZipWriter, crc32 } from './zip.mjs';
import { voicePitches } from './pitch.mjs';
import { songTitle } from './songs.mjs';
import { JOB, PAGE_STATUS, reports, runBuffers } from './messages.mjs';

// Frames handed over by the module at a time, and the frames gathered before a message: the
// first message as soon as half a second is rendered, so that the sound can start; then runs of
// ten seconds.
const FRAMES_PER_CALL = 25;
const FRAMES_PER_MESSAGE = 500;

// The module's WAV without tags: its 44-byte header, then the samples.
const WAV_HEADER_BYTES = 44;

let tonemill = null;

const refusal = (error) => (error instanceof TonemillError ? reports.refused(error.status, error) : reports.failed(error.message));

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
    postMessage(reports.refused(PAGE_STATUS.EMPTY));
    return;
  }
  const { about, text } = tonemill.describeWith(bytes, tonemill.format.U8, name, options);
  postMessage(reports.described(about, text));
  if (tooLongForPage(about, maxSeconds)) {
    postMessage(reports.refused(PAGE_STATUS.TOO_LONG_FOR_PAGE, { about, text }));
    return;
  }
  // A .ay song's beeper is not among the channels the module plays: its own part, whole, from
  // the command line's -beeper file (8-bit: what it adds to each side of the mix).
  if (about.beeper === true) {
    const wav = tonemill.convertWith(bytes, tonemill.part.BEEPER, tonemill.format.U8, undefined, options);
    const samples = wav.slice(WAV_HEADER_BYTES);
    postMessage(reports.beeper(samples), [samples.buffer]);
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
    const envelopes = {
      periods: join((run) => run.envelopes.periods, Uint16Array),
      shapes: join((run) => run.envelopes.shapes, Uint8Array),
      rewrites: join((run) => run.envelopes.rewrites, Uint8Array),
    };
    const start = samplesBefore(about, first);
    const starts = Array.from({ length: pendingFrames + 1 }, (_, f) => samplesBefore(about, first + f) - start);
    const { ENVELOPE, TONE, NOISE } = tonemill.uses;
    const pitches = voicePitches(samples, starts, uses, ENVELOPE, about.sample_rate_hz, envelopes, about.clock_hz, TONE | NOISE);
    const run = reports.run(first, pendingFrames, start, samples, periods, pitches, peaks, uses);
    postMessage(run, runBuffers(run));
    first += pendingFrames;
    pending = [];
    pendingFrames = 0;
  };
  tonemill.playWith(bytes, about, FRAMES_PER_CALL, (runFirst, count, samples, periods, peaks, uses, envelopes) => {
    pending.push({ samples, periods, peaks, uses, envelopes });
    pendingFrames += count;
    if (runFirst === 0 || pendingFrames >= FRAMES_PER_MESSAGE) send();
    return true;
  }, options);
  send();
  postMessage(reports.done());
}

// The MIME type of an encoding's files.
const typeOf = (encoding) => (encoding === tonemill.encoding.FLAC ? 'audio/flac' : 'audio/wav');

function convert({ bytes, part, format, options = null, encoding }) {
  const blob = tonemill.encodeWith(bytes, part, format, { encoding }, (view) => new Blob([view], { type: typeOf(encoding) }), options);
  postMessage(reports.converted(blob));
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
    postMessage(reports.titled(at, oneLine(about?.title ?? songTitle(about)), oneLine(about?.author), seconds));
  }
  postMessage(reports.done());
}

async function zip({ files, format, encoding, maxSeconds }) {
  const writer = new ZipWriter();
  const refused = [];
  let done = 0;
  for (const { file, name, options = null } of files) {
    try {
      const bytes = await readBytes(file);
      if (bytes.length === 0) {
        refused.push({ name: file.name, ...reports.refused(PAGE_STATUS.EMPTY) });
      } else {
        const { about } = tonemill.describeWith(bytes, format, file.name, options);
        if (tooLongForPage(about, maxSeconds)) throw Object.assign(new TonemillError(PAGE_STATUS.TOO_LONG_FOR_PAGE, ''), { about });
        let crc = 0;
        const blob = tonemill.encodeWith(bytes, tonemill.part.MIX, format, { encoding }, (view) => {
          crc = crc32(view);
          return new Blob([view], { type: typeOf(encoding) });
        }, options);
        writer.add(name, blob, crc);
      }
    } catch (error) {
      refused.push({ name: file.name, ...refusal(error) });
    }
    done += 1;
    postMessage(reports.progress(done, files.length));
  }
  postMessage(reports.zipped(writer.finish(), refused, files.length - refused.length));
}

onmessage = async ({ data }) => {
  try {
    if (data.job === JOB.LOAD) {
      tonemill = await loadTonemill(data.wasm);
      postMessage(reports.ready());
    } else if (data.job === JOB.OPEN) {
      open({ bytes: await readBytes(data.file), name: data.file.name, maxSeconds: data.maxSeconds, options: data.options });
    } else if (data.job === JOB.CONVERT) {
      convert({ bytes: await readBytes(data.file), part: data.part, format: data.format, options: data.options, encoding: data.encoding });
    } else if (data.job === JOB.TITLES) {
      await titles(data);
    } else if (data.job === JOB.ZIP) {
      await zip(data);
    }
  } catch (error) {
    postMessage(refusal(error));
  }
};
