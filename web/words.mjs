// The page's words: times and sizes as the page writes them, its refusals, the warnings and the
// subtitle from what the converter says of a recording. Text only: nothing here touches the
// document or the state.
import { PAGE_STATUS, DONE_BY } from './messages.mjs';
import { MAX_PAGE_SECONDS, lengthOf } from './state.mjs';
import { aySubtitle, isAy } from './songs.mjs';

// m:ss.cc, or h:mm:ss.cc from an hour on, as --info prints durations.
export function clock(seconds) {
  const centiseconds = Math.max(0, Math.round(seconds * 100));
  const whole = Math.floor(centiseconds / 100);
  const two = (n) => String(n).padStart(2, '0');
  const fraction = `${two(whole % 60)}.${two(centiseconds % 100)}`;
  return whole >= 3600 ? `${Math.floor(whole / 3600)}:${two(Math.floor(whole / 60) % 60)}:${fraction}`
    : `${Math.floor(whole / 60)}:${fraction}`;
}

export const megabytes = (bytes) => (bytes < 1e6 ? `${Math.max(1, Math.round(bytes / 1e3))} kB`
  : `${(bytes / 1e6).toFixed(bytes < 1e7 ? 1 : 0)} MB`);

// A recorded text for one line: its runs of spaces and control characters as one space.
export const oneLine = (text) => (typeof text === 'string' ? text.replace(/[\s\u0000-\u001f\u007f-\u009f]+/g, ' ').trim() : '');

// The page's words for a refusal: status is the converter's, or one of PAGE_STATUS; reason the
// command line's for the file, when the converter gives one.
export function refusalText(tonemill, status, about, reason) {
  const { status: s, limits } = tonemill;
  switch (status) {
    case PAGE_STATUS.EMPTY: return 'This file is empty.';
    case PAGE_STATUS.TOO_LONG_FOR_PAGE:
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

// A worker's failure or refusal report as the page's words.
export function failureText(tonemill, data) {
  return data.type === DONE_BY.REFUSED ? refusalText(tonemill, data.status, data.about, data.reason)
    : `The page could not go on: ${data.reason}`;
}

// What of a recording is not played as recorded, in the command line's words for its warnings:
// the damage it was read with and the effects it cannot render (a YM or VTX file; in the words
// of its --info text's Unrendered line), or a PSG stream's cut last record, writes cut by the cap and
// writes after its last frame. [] for none.
export function warningsOf(about, text) {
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

// What the --info lines say, for the subtitle: the kind of recording, its chip and clock where
// the file names them, its length.
export function subtitleOf(about) {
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
