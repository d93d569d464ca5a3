// The JavaScript side of tonemill's C API (include/tonemill.h), for the page and for node alike:
// loads the WebAssembly module, copies a recording in, and hands the results back as
// Uint8Arrays and plain objects. Nothing here converts: every byte comes from the module.

import createModule from './tonemill-core.mjs';

// A refusal of the converter: message is its own line, status the tonemill_status.
export class TonemillError extends Error {
  constructor(statusNumber, message) {
    super(message);
    this.name = 'TonemillError';
    this.status = statusNumber;
  }
}

// tonemill_info, as laid out in memory: four 32-bit fields, then six 64-bit ones.
const INFO_BYTES = 64;
const INFO_FIELDS32 = ['extended', 'computer', 'frameTstates', 'cutLastToken'];
const INFO_FIELDS64 = ['frames', 'registerWrites', 'withoutEffect', 'writeCapFrames',
  'writesAfterLastFrame', 'outputBytes'];

// wasm: the bytes of tonemill-core.wasm (the caller reads or fetches them, so that no server
// setting for .wasm files matters), or the WebAssembly.Module compiled from them (a page's
// workers share one that way).
export async function loadTonemill(wasm) {
  const settings = wasm instanceof WebAssembly.Module
    ? { instantiateWasm: (imports, done) => { WebAssembly.instantiate(wasm, imports).then((instance) => done(instance)); return {}; } }
    : { wasmBinary: wasm };
  return new Tonemill(await createModule(settings));
}

// The header's names without their TONEMILL_ prefix, grouped as the page uses them: part.MIX,
// format.PCM16, encoding.FLAC, status.TOO_LONG, uses.NOISE, limits.MAX_INPUT_BYTES,
// limits.DEFAULT_FLAC_LEVEL and so on.
function groupConstants(table) {
  const pick = (test, rename = (name) => name) => Object.freeze(Object.fromEntries(
    Object.entries(table).filter(([name]) => test(name)).map(([name, value]) => [rename(name), value])));
  const parts = new Set(['MIX', 'CHANNEL_A', 'CHANNEL_B', 'CHANNEL_C', 'BEEPER']);
  const statuses = new Set(['OK', 'UNKNOWN_FORMAT', 'UNKNOWN_COMPUTER', 'TOO_LARGE', 'TOO_LONG', 'NO_MEMORY', 'INVALID_ARGUMENT',
    'REFUSED_FORMAT', 'BAD_SETTINGS', 'DAMAGED_INPUT', 'UNSUPPORTED']);
  const prefixed = ['FORMAT_', 'USES_', 'ENCODING_'];
  const group = (prefix) => pick((name) => name.startsWith(prefix), (name) => name.slice(prefix.length));
  return {
    part: pick((name) => parts.has(name)),
    format: group('FORMAT_'),
    encoding: group('ENCODING_'),
    status: pick((name) => statuses.has(name)),
    uses: group('USES_'),
    limits: pick((name) => !parts.has(name) && !statuses.has(name) && !prefixed.some((prefix) => name.startsWith(prefix))),
  };
}

// The samples a render at the recording's frame rate and sample rate (about.frame_rate_hz and
// about.sample_rate_hz) holds before frame f, as tonemill_play_with counts them.
export function samplesBefore(about, frame) {
  return Math.floor((frame * about.sample_rate_hz) / about.frame_rate_hz);
}

// A PSG recording's --json names no render settings: they are the converter's for it, or the
// options' chip and stereo layout.
const LAYOUTS = ['mono', 'abc', 'acb', 'bac', 'bca', 'cab', 'cba'];
function withSettings(about, limits, options) {
  if (about.frame_rate_hz !== undefined) return about;
  return {
    ...about,
    chip: options?.chip === limits.CHIP_YM ? 'YM2149' : 'AY-3-8910',
    stereo: options?.stereo ? LAYOUTS[options.stereo - limits.STEREO_MONO] : 'acb',
    // The chip's clock on the recorded computer, named by its frame length: the pitch of a tone.
    clock_hz: limits[`CLOCK_HZ_${about.tstates_per_frame}`],
    frame_rate_hz: limits.FRAMES_PER_SECOND,
    sample_rate_hz: limits.SAMPLE_RATE,
    played_frames: about.frames,
  };
}

// tonemill_options of version 3, as laid out in memory: twelve 32-bit fields. An options object
// names any of them (chip and stereo as the header's numbers, limits.CHIP_YM say, the version
// added here; fade_ms in milliseconds; a .ay file's song from 1, length_ms, which sets
// length_set, and timing, limits.AY_TIMING_128K say); the others are 0, the file's own.
const OPTION_FIELDS = ['chip', 'stereo', 'clock_hz', 'frame_rate_hz', 'rate_hz', 'loops', 'fade_ms', 'effects', 'song',
  'length_set', 'length_ms', 'timing'];

// tonemill_channel_frame: peak, uses, then the 16-bit tone period; tonemill_channel_frame_v2
// (tonemill_play_with_v2) the same, then the 16-bit envelope period, its shape and the rewrites.
const CHANNEL_FRAME_BYTES = 4;
const CHANNEL_FRAME_V2_BYTES = 8;

class Tonemill {
  #m;

  constructor(module) {
    this.#m = module;
    const table = {};
    const count = this.#withOut(4, (out) => {
      const entries = this.#m._tonemill_constants(out);
      return { entries, count: this.#pointerAt(out) };
    });
    const view = new DataView(this.#m.HEAPU8.buffer);
    for (let i = 0; i < count.count; i += 1) {
      const entry = count.entries + 16 * i;  // a pointer, 4 bytes of padding, a 64-bit value
      table[this.#string(view.getUint32(entry, true)).replace(/^TONEMILL_/, '')] = Number(view.getBigInt64(entry + 8, true));
    }
    Object.assign(this, groupConstants(table));
  }

  get version() {
    return this.#string(this.#m._tonemill_version());
  }

  message(statusNumber) {
    return this.#string(this.#m._tonemill_status_message(statusNumber));
  }

  // { info, text } for a recording; throws TonemillError for a refusal. A recording too long for
  // a WAV still gets its description, in the error's info and text.
  describe(input, format = this.format.U8) {
    return this.#withInput(input, (inputPtr, inputSize) => this.#withOut(INFO_BYTES + 4, (out) => {
      const infoPtr = out;
      const textPtr = out + INFO_BYTES;
      const result = this.#m._tonemill_describe(inputPtr, inputSize, format, infoPtr, textPtr);
      if (result !== this.status.OK && result !== this.status.TOO_LONG) this.#fail(result);
      const view = new DataView(this.#m.HEAPU8.buffer, infoPtr, INFO_BYTES);
      const info = {};
      INFO_FIELDS32.forEach((name, i) => { info[name] = view.getInt32(4 * i, true); });
      INFO_FIELDS64.forEach((name, i) => { info[name] = Number(view.getBigUint64(16 + 8 * i, true)); });
      const text = this.#takeString(this.#pointerAt(textPtr));
      if (result === this.status.TOO_LONG) {
        const error = new TonemillError(result, this.message(result));
        Object.assign(error, { info, text });
        throw error;
      }
      return { info, text };
    }));
  }

  // The WAV bytes of the command line for this recording, part and format: a Uint8Array, or
  // what take makes of a view of the bytes in the module's memory (valid only during the call;
  // the page makes a Blob of it, so that a long WAV is not copied twice).
  convert(input, part = this.part.MIX, format = this.format.U8, take = (view) => view.slice()) {
    return this.#withInput(input, (inputPtr, inputSize) => this.#withOut(8, (out) => {
      const result = this.#m._tonemill_convert(inputPtr, inputSize, part, format, out, out + 4);
      if (result !== this.status.OK) this.#fail(result);
      const wav = this.#pointerAt(out);
      try {
        return take(this.#m.HEAPU8.subarray(wav, wav + this.#pointerAt(out + 4)));
      } finally {
        this.#m._tonemill_free(wav);
      }
    }));
  }

  // { frames, peaks, uses }: for frame f and channel k (0 to 2), peaks[3 * f + k] is the
  // channel's highest sample (0 to 159) and uses[3 * f + k] its USES_* bits.
  summarise(input) {
    return this.#withInput(input, (inputPtr, inputSize) => this.#withOut(8, (out) => {
      const result = this.#m._tonemill_summarise(inputPtr, inputSize, out, out + 4);
      if (result !== this.status.OK) this.#fail(result);
      const frames = this.#pointerAt(out + 4);
      const pairs = this.#takeBytes(this.#pointerAt(out), 6 * frames);
      const peaks = new Uint8Array(3 * frames);
      const uses = new Uint8Array(3 * frames);
      for (let i = 0; i < 3 * frames; i += 1) {
        peaks[i] = pairs[2 * i];
        uses[i] = pairs[2 * i + 1];
      }
      return { frames, peaks, uses };
    }));
  }

  // What a PSG, YM, VTX or .ay recording holds, rendered with the file's own settings: { text, about }
  // for tonemill_describe_with, text the --info lines after "File:" and about the --json object
  // (its "file" the given name), parsed, with the render's settings filled in for a PSG
  // recording, which names none (chip, clock_hz, frame_rate_hz, sample_rate_hz, stereo,
  // played_frames). Throws TonemillError for a refusal; a recording too long for a WAV still
  // gets its description, in the error's text and about.
  // options: the command line's render options (see OPTION_FIELDS), or null for none; so for
  // convertWith, playWith.
  describeWith(input, format = this.format.U8, name = '', options = null) {
    return this.#withInput(input, (inputPtr, inputSize) => this.#withString(name, (namePtr) => this.#withOptions(options, (optionsPtr) => this.#withOut(8, (out) => {
      const result = this.#m._tonemill_describe_with(inputPtr, inputSize, optionsPtr, format, namePtr, out, out + 4);
      const text = this.#takeString(this.#pointerAt(out));
      const json = this.#takeString(this.#pointerAt(out + 4));
      if (result !== this.status.OK && result !== this.status.TOO_LONG) this.#refuse(result, inputPtr, inputSize, format, optionsPtr);
      const about = withSettings(JSON.parse(json), this.limits, options);
      if (result === this.status.TOO_LONG) {
        const error = new TonemillError(result, this.message(result));
        Object.assign(error, { text, about });
        throw error;
      }
      return { text, about };
    })), false));
  }

  // convert for a PSG, YM, VTX or .ay recording with the file's own settings (tonemill_convert_with):
  // the bytes of `tonemill [--pcm16] [--stems]` without options.
  convertWith(input, part = this.part.MIX, format = this.format.U8, take = (view) => view.slice(), options = null) {
    return this.#withInput(input, (inputPtr, inputSize) => this.#withOptions(options, (optionsPtr) => this.#withOut(8, (out) => {
      const result = this.#m._tonemill_convert_with(inputPtr, inputSize, optionsPtr, part, format, out, out + 4);
      if (result !== this.status.OK) this.#refuse(result, inputPtr, inputSize, format, optionsPtr);
      const wav = this.#pointerAt(out);
      try {
        return take(this.#m.HEAPU8.subarray(wav, wav + this.#pointerAt(out + 4)));
      } finally {
        this.#m._tonemill_free(wav);
      }
    })));
  }

  // convertWith in either encoding (tonemill_encode_with): the bytes of
  // `tonemill [--pcm16] [--stems] --format wav|flac [--flac-level N] [--tags]`. output names
  // them: { encoding: this.encoding.FLAC or .WAV (the default), flacLevel (a FLAC's, default
  // limits.DEFAULT_FLAC_LEVEL), wavTags (a WAV's LIST/INFO chunk, default false) }. A FLAC
  // carries the recording's tags, its length and the MD5 signature of its samples.
  encodeWith(input, part = this.part.MIX, format = this.format.U8, output = {}, take = (view) => view.slice(), options = null) {
    const encoding = output.encoding ?? this.encoding.WAV;
    const flacLevel = output.flacLevel ?? this.limits.DEFAULT_FLAC_LEVEL;
    const wavTags = output.wavTags ? 1 : 0;
    return this.#withInput(input, (inputPtr, inputSize) => this.#withOptions(options, (optionsPtr) => this.#withOut(8, (out) => {
      const result = this.#m._tonemill_encode_with(inputPtr, inputSize, optionsPtr, part, format, encoding, flacLevel, wavTags,
        out, out + 4);
      if (result !== this.status.OK) this.#refuse(result, inputPtr, inputSize, format, optionsPtr);
      const bytes = this.#pointerAt(out);
      try {
        return take(this.#m.HEAPU8.subarray(bytes, bytes + this.#pointerAt(out + 4)));
      } finally {
        this.#m._tonemill_free(bytes);
      }
    })));
  }

  // play for a PSG, YM, VTX or .ay recording with the file's own settings (tonemill_play_with_v2),
  // whose about (from describeWith) gives the frame rate: a run of frames first to first + count
  // - 1 holds samplesBefore(first + count) - samplesBefore(first) samples of each channel. onRun
  // gets, after play's arguments, the entries' envelopes: { periods (Uint16Array), shapes,
  // rewrites (Uint8Arrays) }, as tonemill_channel_frame_v2 has them.
  playWith(input, about, framesPerCall, onRun, options = null) {
    return this.#withOptions(options, (optionsPtr) => this.#play(input, framesPerCall, onRun, about,
      (inputPtr, inputSize, callback) => this.#m._tonemill_play_with_v2(inputPtr, inputSize, optionsPtr, framesPerCall, callback, 0),
      optionsPtr, CHANNEL_FRAME_V2_BYTES));
  }

  // Renders a recording run by run (tonemill_play): onRun(first, count, samples, periods, peaks,
  // uses) gets frames first to first + count - 1, samples as three Uint8Arrays of count x 882
  // samples (channels A, B, C), and for the 3 x count channel entries their tone periods
  // (Uint16Array), peaks and USES bits (Uint8Arrays): copies of its own. Returning false stops.
  play(input, framesPerCall, onRun) {
    return this.#play(input, framesPerCall, onRun, null,
      (inputPtr, inputSize, callback) => this.#m._tonemill_play(inputPtr, inputSize, framesPerCall, callback, 0));
  }

  #play(input, framesPerCall, onRun, about, call, optionsPtr = 0, entryBytes = CHANNEL_FRAME_BYTES) {
    return this.#withInput(input, (inputPtr, inputSize) => {
      const samplesPerFrame = this.limits.SAMPLES_PER_FRAME;
      const callback = this.#m.addFunction((user, first, count, samplesPtr, framesPtr) => {
        const heap = this.#m.HEAPU8;
        const length = about === null ? count * samplesPerFrame
          : samplesBefore(about, first + count) - samplesBefore(about, first);
        const samples = [0, 1, 2].map((k) => heap.slice(samplesPtr + k * length, samplesPtr + (k + 1) * length));
        const entries = new DataView(heap.buffer, framesPtr, 3 * count * entryBytes);
        const periods = new Uint16Array(3 * count);
        const peaks = new Uint8Array(3 * count);
        const uses = new Uint8Array(3 * count);
        for (let i = 0; i < 3 * count; i += 1) {
          peaks[i] = entries.getUint8(entryBytes * i);
          uses[i] = entries.getUint8(entryBytes * i + 1);
          periods[i] = entries.getUint16(entryBytes * i + 2, true);
        }
        if (entryBytes === CHANNEL_FRAME_BYTES) return onRun(first, count, samples, periods, peaks, uses) === false ? 0 : 1;
        const envelopes = { periods: new Uint16Array(3 * count), shapes: new Uint8Array(3 * count), rewrites: new Uint8Array(3 * count) };
        for (let i = 0; i < 3 * count; i += 1) {
          envelopes.periods[i] = entries.getUint16(entryBytes * i + 4, true);
          envelopes.shapes[i] = entries.getUint8(entryBytes * i + 6);
          envelopes.rewrites[i] = entries.getUint8(entryBytes * i + 7);
        }
        return onRun(first, count, samples, periods, peaks, uses, envelopes) === false ? 0 : 1;
      }, 'iiiiii');
      try {
        const result = call(inputPtr, inputSize, callback);
        if (result !== this.status.OK) this.#refuse(result, inputPtr, inputSize, this.format.U8, optionsPtr);
      } finally {
        this.#m.removeFunction(callback);
      }
    });
  }

  // The output name that the command line derives from an input name; null for a name that is
  // its own output name ("a.wav"), which the command line refuses as replacing its input. For a
  // FLAC (encoding this.encoding.FLAC), the name of --format flac: .flac for the WAV's .wav.
  outputName(inputName, encoding = this.encoding.WAV) {
    const wav = inputName.endsWith('.wav') ? null
      : this.#withString(inputName, (namePtr) => this.#m._tonemill_output_name(namePtr));
    if (encoding === this.encoding.WAV) return wav;
    const flac = `${(wav ?? inputName).slice(0, -'.wav'.length)}.flac`;
    return flac === inputName ? null : flac;
  }

  // The name of a part's file beside the output file outputName (outputName itself for MIX).
  stemName(outputName, part) {
    return this.#withString(outputName, (namePtr) => this.#m._tonemill_stem_name(namePtr, part));
  }

  // The name of a .ay file's song (1 for the first) under --song all: outputName with "-song".
  songName(outputName, song) {
    return this.#withString(outputName, (namePtr) => this.#m._tonemill_song_name(namePtr, song));
  }

  // use(ptr) with text as a NUL-terminated string; a call whose result is a string to take
  // (takes, the default) fails on NULL, as out of memory.
  #withString(text, use, takes = true) {
    const bytes = new TextEncoder().encode(text);
    const ptr = this.#alloc(bytes.length + 1);
    try {
      this.#m.HEAPU8.set(bytes, ptr);
      this.#m.HEAPU8[ptr + bytes.length] = 0;
      const result = use(ptr);
      if (!takes) return result;
      if (result === 0) this.#fail(this.status.NO_MEMORY);
      return this.#takeString(result);
    } finally {
      this.#m._free(ptr);
    }
  }

  #fail(statusNumber) {
    throw new TonemillError(statusNumber, this.message(statusNumber));
  }

  // Throws a call's refusal of a recording; a file's own refusals (a kind not converted, damage,
  // its settings) carry as reason the command line's words for the file (tonemill_refusal).
  #refuse(statusNumber, inputPtr, inputSize, format, optionsPtr = 0) {
    const error = new TonemillError(statusNumber, this.message(statusNumber));
    // The command line's reason (tonemill_refusal) for every refusal of the file or its options.
    if (statusNumber !== this.status.NO_MEMORY) {
      error.reason = this.#withOut(4, (out) => {
        this.#m._tonemill_refusal(inputPtr, inputSize, optionsPtr, format, out);
        return this.#takeString(this.#pointerAt(out));
      });
    }
    throw error;
  }

  // use(ptr) with options as a tonemill_options (0 for null).
  #withOptions(options, use) {
    if (options === null) return use(0);
    return this.#withOut(4 * OPTION_FIELDS.length, (ptr) => {
      const view = new DataView(this.#m.HEAPU8.buffer, ptr, 4 * OPTION_FIELDS.length);
      const fields = { ...options, chip: (options.chip ?? 0) | this.limits.OPTIONS_V3,
        length_set: options.length_ms === undefined || options.length_ms === null ? 0 : 1 };
      OPTION_FIELDS.forEach((name, i) => view.setUint32(4 * i, fields[name] ?? 0, true));
      return use(ptr);
    });
  }

  #alloc(size) {
    const ptr = this.#m._malloc(Math.max(size, 1));
    if (ptr === 0) this.#fail(this.status.NO_MEMORY);
    return ptr;
  }

  #withInput(input, use) {
    const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
    const ptr = this.#alloc(bytes.length);
    try {
      this.#m.HEAPU8.set(bytes, ptr);
      return use(ptr, bytes.length);
    } finally {
      this.#m._free(ptr);
    }
  }

  // Zeroed room for a call's out-parameters.
  #withOut(size, use) {
    const ptr = this.#alloc(size);
    try {
      this.#m.HEAPU8.fill(0, ptr, ptr + size);
      return use(ptr);
    } finally {
      this.#m._free(ptr);
    }
  }

  #pointerAt(address) {
    return new DataView(this.#m.HEAPU8.buffer).getUint32(address, true);
  }

  // Copies memory that a call handed out, then releases it.
  #takeBytes(ptr, size) {
    if (ptr === 0) return new Uint8Array(0);
    try {
      return this.#m.HEAPU8.slice(ptr, ptr + size);
    } finally {
      this.#m._tonemill_free(ptr);
    }
  }

  #takeString(ptr) {
    if (ptr === 0) return '';
    try {
      return this.#string(ptr);
    } finally {
      this.#m._tonemill_free(ptr);
    }
  }

  #string(ptr) {
    const heap = this.#m.HEAPU8;
    let end = ptr;
    while (heap[end] !== 0) end += 1;
    return new TextDecoder().decode(heap.subarray(ptr, end));
  }
}
