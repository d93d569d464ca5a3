// The pitch a channel's envelope sounds at, for the picture: a voice on the envelope (its volume
// register's bit 4 set) sounds at the envelope's repeat rate when the envelope repeats (shapes
// 8, 10, 12 and 14: every 256 x R11/R12 chip clocks for the sawtooths, twice that for the
// triangles, on the AY's 16 steps and the YM2149's 32 alike). The converter's frame entries
// (tonemill_channel_frame_v2) carry each frame's envelope period and shape, and from them comes
// the pitch (envelopePitch), except where something restarted the envelope or switched the voice
// within the frame (the entry's rewrites: a YM file's effects, say): then the pitch heard is the
// restarts', and it is measured from the channel's own samples (envelopePitches), which hold
// what plays, whatever made it.
//
// A frame's samples, with a frame on either side where they are there, are cut at their middle
// level: the rises through it come once a cycle for a sawtooth or a triangle. They count as a
// pitch only when they come evenly (a noise or a tone gating the envelope gives uneven ones, and
// then the tone's period is what the picture draws).

// The chip clocks of one cycle of each repeating shape, per unit of the envelope's period.
const CYCLE_CLOCKS = new Map([[8, 256], [10, 512], [12, 256], [14, 512]]);

// The pitch in Hz of an envelope of this period and shape at this chip clock; 0 for a shape that
// sounds once and holds.
export function envelopePitch(clockHz, period, shape) {
  const cycle = CYCLE_CLOCKS.get(shape);
  return cycle === undefined ? 0 : clockHz / (cycle * Math.max(1, period));
}

// The least swing, in steps of a channel's sample (0 to 159), that makes a cycle.
const MIN_SWING = 12;
// The rises a cycle length is taken from, at least, and the share of the gaps between them that
// must agree with their median.
const MIN_GAPS = 2;
const AGREEING = 0.75;

// The mean gap between the rises of samples[from] to samples[to - 1] through their middle level,
// in samples; 0 when they make no even cycle.
export function cycleLength(samples, from, to) {
  let low = 255;
  let high = 0;
  for (let i = from; i < to; i += 1) {
    const s = samples[i];
    if (s < low) low = s;
    if (s > high) high = s;
  }
  if (high - low < MIN_SWING) return 0;
  const middle = (low + high) / 2;
  const gaps = [];
  let previous = -1;
  for (let i = from + 1; i < to; i += 1) {
    if (samples[i - 1] < middle && samples[i] >= middle) {
      if (previous >= 0) gaps.push(i - previous);
      previous = i;
    }
  }
  if (gaps.length < MIN_GAPS) return 0;
  const sorted = Float64Array.from(gaps).sort();
  const median = sorted[sorted.length >> 1];
  const tolerance = Math.max(1.5, median * 0.08);
  let sum = 0;
  let agreeing = 0;
  for (const gap of gaps) {
    if (Math.abs(gap - median) <= tolerance) {
      sum += gap;
      agreeing += 1;
    }
  }
  return agreeing >= AGREEING * gaps.length ? sum / agreeing : 0;
}

// The envelope's pitch in Hz (0: none heard) of each channel in each of count frames, as
// 3 x count entries like the frames' own, measured: samples are the three channels' samples of
// the frames, starts[f] the first sample of frame f (count + 1 entries, the last the end), uses
// the frames' USES bits and envelopeBit the one for the envelope, rate the samples a second;
// wanted(i), when given, says which entries to measure (the others are 0).
export function envelopePitches(samples, starts, uses, envelopeBit, rate, wanted = () => true) {
  const count = starts.length - 1;
  const pitches = new Float32Array(3 * count);
  for (let f = 0; f < count; f += 1) {
    for (let k = 0; k < 3; k += 1) {
      const i = 3 * f + k;
      if ((uses[i] & envelopeBit) === 0 || !wanted(i)) continue;
      // The frames on either side too, where the envelope plays there: a bass note's cycle is
      // longer than a frame's third.
      const before = f > 0 && (uses[i - 3] & envelopeBit) !== 0 ? f - 1 : f;
      const after = f + 1 < count && (uses[i + 3] & envelopeBit) !== 0 ? f + 2 : f + 1;
      const length = cycleLength(samples[k], starts[before], starts[after]);
      if (length > 0) pitches[i] = rate / length;
    }
  }
  return pitches;
}

// The envelope's pitch of each entry as the picture draws it: from the entry's envelope
// (envelopes: { periods, shapes, rewrites } as tonemill.mjs's playWith gives them) at the chip
// clock clockHz for a voice on the envelope alone (a tone or a noise gating it: none, and the
// tone's period is what the picture draws, as for a measured voice), measured where its rewrites
// say the registers cannot tell it. gatingBits are the USES bits of the tone and the noise; the
// other arguments are envelopePitches'.
export function voicePitches(samples, starts, uses, envelopeBit, rate, envelopes, clockHz, gatingBits) {
  const { periods, shapes, rewrites } = envelopes;
  const restarted = (i) => rewrites[i] > 0;
  const pitches = uses.some((used, i) => (used & envelopeBit) !== 0 && restarted(i))
    ? envelopePitches(samples, starts, uses, envelopeBit, rate, restarted) : new Float32Array(uses.length);
  for (let i = 0; i < uses.length; i += 1) {
    if ((uses[i] & envelopeBit) !== 0 && (uses[i] & gatingBits) === 0 && !restarted(i)) {
      pitches[i] = envelopePitch(clockHz, periods[i], shapes[i]);
    }
  }
  return pitches;
}
