// The JavaScript side of tonemill's C API (include/tonemill.h), for the page and for node alike:
// loads the WebAssembly module, copies a recording in, and hands the results back as
// Uint8Arrays and plain objects. Nothing here converts: every byte comes from the module.

import createModule from './tonemill-core.mjs';

export const MIX = 0;
export const CHANNEL_A = 1;
export const CHANNEL_B = 2;
export const CHANNEL_C = 3;
export const FORMAT_U8 = 0;
export const FORMAT_PCM16 = 1;
export const USES_TONE = 1;
export const USES_NOISE = 2;
export const USES_ENVELOPE = 4;

// The status numbers of tonemill_status.
export const status = Object.freeze({
  OK: 0,
  UNKNOWN_FORMAT: 1,
  UNKNOWN_COMPUTER: 2,
  TOO_LARGE: 3,
  TOO_LONG: 4,
  NO_MEMORY: 5,
  INVALID_ARGUMENT: 6,
});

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

// wasmBinary: the bytes of tonemill-core.wasm (the caller reads or fetches them, so that no
// server setting for .wasm files matters).
export async function loadTonemill(wasmBinary) {
  const module = await createModule({ wasmBinary });
  return new Tonemill(module);
}

class Tonemill {
  #m;

  constructor(module) {
    this.#m = module;
  }

  get version() {
    return this.#string(this.#m._tonemill_version());
  }

  message(statusNumber) {
    return this.#string(this.#m._tonemill_status_message(statusNumber));
  }

  // { info, text } for a recording; throws TonemillError for a refusal. A recording too long for
  // a WAV still gets its description, in the error's info and text.
  describe(input, format = FORMAT_U8) {
    return this.#withInput(input, (inputPtr, inputSize) => this.#withOut(INFO_BYTES + 4, (out) => {
      const infoPtr = out;
      const textPtr = out + INFO_BYTES;
      const result = this.#m._tonemill_describe(inputPtr, inputSize, format, infoPtr, textPtr);
      if (result !== status.OK && result !== status.TOO_LONG) this.#fail(result);
      const view = new DataView(this.#m.HEAPU8.buffer, infoPtr, INFO_BYTES);
      const info = {};
      INFO_FIELDS32.forEach((name, i) => { info[name] = view.getInt32(4 * i, true); });
      INFO_FIELDS64.forEach((name, i) => { info[name] = Number(view.getBigUint64(16 + 8 * i, true)); });
      const text = this.#takeString(this.#pointerAt(textPtr));
      if (result === status.TOO_LONG) {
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
  convert(input, part = MIX, format = FORMAT_U8, take = (view) => view.slice()) {
    return this.#withInput(input, (inputPtr, inputSize) => this.#withOut(8, (out) => {
      const result = this.#m._tonemill_convert(inputPtr, inputSize, part, format, out, out + 4);
      if (result !== status.OK) this.#fail(result);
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
      if (result !== status.OK) this.#fail(result);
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

  // The output name that the command line derives from an input name.
  outputName(inputName) {
    return this.#withString(inputName, (namePtr) => this.#m._tonemill_output_name(namePtr));
  }

  // The name of a part's file beside the output file outputName (outputName itself for MIX).
  stemName(outputName, part) {
    return this.#withString(outputName, (namePtr) => this.#m._tonemill_stem_name(namePtr, part));
  }

  #withString(text, use) {
    const bytes = new TextEncoder().encode(text);
    const ptr = this.#alloc(bytes.length + 1);
    try {
      this.#m.HEAPU8.set(bytes, ptr);
      this.#m.HEAPU8[ptr + bytes.length] = 0;
      const result = use(ptr);
      if (result === 0) this.#fail(status.NO_MEMORY);
      return this.#takeString(result);
    } finally {
      this.#m._free(ptr);
    }
  }

  #fail(statusNumber) {
    throw new TonemillError(statusNumber, this.message(statusNumber));
  }

  #alloc(size) {
    const ptr = this.#m._malloc(Math.max(size, 1));
    if (ptr === 0) this.#fail(status.NO_MEMORY);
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
