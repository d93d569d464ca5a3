// The pitch a channel's envelope sounds at, measured from the channel's own samples, for the
// picture: the converter's frame entries carry each channel's tone period but not the envelope's,
// and a voice on the envelope (its volume register's bit 4 set) sounds at the envelope's repeat
// rate when the envelope repeats fast enough to be heard (shapes 8, 10, 12 and 14: every 256 x
// R11/R12 chip clocks for the sawtooths, twice that for the triangles, on the AY's 16 steps and
// the YM2149's 32 alike). What is measured is what plays, whatever made it.
//
// A frame's samples, with a frame on either side where they are there, are cut at their middle
// level: the rises through it come once a cycle for a sawtooth or a triangle. They count as a
// pitch only when they come evenly (a noise or a tone gating the envelope gives uneven ones, and
// then the tone's period is what the picture draws).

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
// 3 x count entries like the frames' own: samples are the three channels' samples of the frames,
// starts[f] the first sample of frame f (count + 1 entries, the last the end), uses the frames'
// USES bits and envelopeBit the one for the envelope, rate the samples a second.
export function envelopePitches(samples, starts, uses, envelopeBit, rate) {
  const count = starts.length - 1;
  const pitches = new Float32Array(3 * count);
  for (let f = 0; f < count; f += 1) {
    for (let k = 0; k < 3; k += 1) {
      const i = 3 * f + k;
      if ((uses[i] & envelopeBit) === 0) continue;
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
