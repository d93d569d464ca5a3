// The page's player, on the browser's audio thread: mixes the three channels' samples into
// stereo as the converter's mix does in the recording's stereo layout (a .ay song's beeper added
// to both sides, as the converter adds it, whatever the channels' gains), with each channel's gain
// (mute and solo) and the volume, through the computer's output capacitor (the DC blocker of
// --pcm16), so that what plays is the 16-bit form. The samples arrive from the converter in runs
// while it renders; playback starts with the first run and waits (in silence) wherever it gets
// ahead of the converter.
//
// Two rules of the converter are restated here, in floating point, for speed on the audio
// thread: the mix's weights (the page's, from the module's TONEMILL_MIX_*_EIGHTHS placed by the
// layout, but each part is not truncated on its own) and the DC blocker (dc_block in
// src/core/conversion.hpp).
// The browser test renders this player offline and compares it with the --pcm16 mix: on the
// bundled tune a mean of 160 and at most 683 steps of 16 bits apart.
//
// Its messages, in and out, are those of messages.mjs (TO_PLAYER, FROM_PLAYER).
import { TO_PLAYER, fromPlayer } from './messages.mjs';

// The DC blocker's decay per sample, as the converter's: 32745 / 32768.
const DECAY = 32745 / 32768;
// How fast a gain follows its control: about 5 ms to settle, so that mute and solo do not click.
const GAIN_STEP = 0.01;
const REPORT_EVERY = 12;  // render quanta of 128 samples: 35 ms

class TonemillPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.weights = [[0, 0], [0, 0], [0, 0]];
    this.beeper = null;  // a .ay song's beeper, added to both sides (see load)
    this.loopStart = 0;
    this.runs = [];
    this.total = 0;
    this.position = 0;
    this.runIndex = 0;
    this.playing = false;
    this.loop = false;
    this.volume = 1;
    this.target = [1, 1, 1];
    this.gains = [1, 1, 1];
    this.blockers = [{ x: 0, y: 0 }, { x: 0, y: 0 }];
    // The levels held while nothing plays: the blocker then decays smoothly, without a click.
    this.held = new Uint8Array(3);
    this.heldBeeper = 0;
    this.waiting = false;
    this.sounding = false;
    this.quanta = 0;
    this.seekId = 0;  // the latest seek taken: the page ignores reports from before its latest
    this.port.onmessage = ({ data }) => this.take(data);
  }

  take(message) {
    switch (message.type) {
      case TO_PLAYER.LOAD:
        this.runs = [];
        this.total = message.samples;
        this.loopStart = (message.loopStart ?? 0) < message.samples ? (message.loopStart ?? 0) : 0;
        if (message.weights !== undefined) this.weights = message.weights.map(([l, r]) => [l / 8, r / 8]);
        this.beeper = message.beeper ?? null;
        this.position = 0;
        this.runIndex = 0;
        this.playing = false;
        this.sounding = false;
        break;
      case TO_PLAYER.RUN:
        this.runs.push({ start: message.start, end: message.start + message.a.length, a: message.a, b: message.b, c: message.c });
        break;
      case TO_PLAYER.PLAY:
        if (this.position >= this.total) this.position = 0;
        this.playing = true;
        break;
      case TO_PLAYER.PAUSE:
        this.playing = false;
        break;
      case TO_PLAYER.SEEK:
        this.position = Math.min(Math.max(0, Math.round(message.sample)), this.total);
        this.seekId = message.id;
        break;
      case TO_PLAYER.LOOP:
        this.loop = message.on;
        break;
      case TO_PLAYER.VOLUME:
        this.volume = message.value;
        break;
      case TO_PLAYER.GAINS:
        this.target = message.values;
        break;
      default:
        break;
    }
    this.report();
  }

  report() {
    this.port.postMessage(fromPlayer.state(this.seekId, this.position, this.playing, this.waiting, this.sounding));
  }

  // The run that holds the sample at the position, or null while the converter has not got there.
  runAt(position) {
    const runs = this.runs;
    const near = runs[this.runIndex];
    if (near !== undefined && position >= near.start && position < near.end) return near;
    for (let i = 0; i < runs.length; i += 1) {
      if (position >= runs[i].start && position < runs[i].end) {
        this.runIndex = i;
        return runs[i];
      }
    }
    return null;
  }

  // One output level through the DC blocker, as a float of -1 to 1.
  static blocked(blocker, level) {
    const x = 128 * level;
    const y = x - blocker.x + DECAY * blocker.y;
    blocker.x = x;
    blocker.y = y;
    return y / 32768;
  }

  process(_inputs, outputs) {
    const [left, right] = outputs[0];
    const [[al, ar], [bl, br], [cl, cr]] = this.weights;
    const [leftBlocker, rightBlocker] = this.blockers;
    let waiting = false;
    for (let i = 0; i < left.length; i += 1) {
      const held = this.held;
      let a = held[0];
      let b = held[1];
      let c = held[2];
      let beeper = this.heldBeeper;
      if (this.playing) {
        const run = this.runAt(this.position);
        if (run === null) {
          waiting = true;
        } else {
          const at = this.position - run.start;
          a = run.a[at];
          b = run.b[at];
          c = run.c[at];
          held[0] = a;
          held[1] = b;
          held[2] = c;
          beeper = this.beeper === null ? 0 : this.beeper[this.position] ?? 0;
          this.heldBeeper = beeper;
          this.position += 1;
          this.sounding = true;
          if (this.position >= this.total) {
            if (this.loop) this.position = this.loopStart;
            else {
              this.playing = false;
              this.port.postMessage(fromPlayer.ended());
            }
          }
        }
      }
      const g = this.gains;
      for (let k = 0; k < 3; k += 1) g[k] += (this.target[k] - g[k]) * GAIN_STEP;
      a *= g[0];
      b *= g[1];
      c *= g[2];
      left[i] = this.volume * TonemillPlayer.blocked(leftBlocker, al * a + bl * b + cl * c + beeper);
      if (right !== undefined) {
        right[i] = this.volume * TonemillPlayer.blocked(rightBlocker, ar * a + br * b + cr * c + beeper);
      }
    }
    const changed = waiting !== this.waiting;
    this.waiting = waiting;
    this.quanta += 1;
    if (changed || (this.playing && this.quanta % REPORT_EVERY === 0)) this.report();
    return true;
  }
}

registerProcessor('tonemill-player', TonemillPlayer);
