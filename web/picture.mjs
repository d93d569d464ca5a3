// The picture of a recording: one lane per channel, each a piano roll of the notes it sounds
// over time (the tone period as a pitch at the recording's clock; a voice on the envelope at the
// envelope's pitch where it repeats fast enough to be heard, as pitch.mjs finds it; the line
// the thicker the louder), the noise as a dotted line along the lane's foot and the envelope as a
// line along its head; a time axis below. Each lane has its own range of notes, from the most of
// what it plays: a rare note beyond it (a drum written as a very high note) is drawn at its edge.
// A second canvas on top holds what moves: the playhead, and the time and notes under the
// pointer. Clicking or tapping seeks; the view zooms in time.
//
// Drawing never holds the page up: frames that arrive draw only the columns they fall in, and
// a whole redraw (a new range, a resize, a zoom) goes column by column over as many animation
// frames as it needs, a few milliseconds of each, in a task of its own after the frame's layout.
//
// Channels are told apart by their lane and its letter, not by colour alone; the playhead is a
// black line between two white ones, so that one of the two stands out at 3:1 or more against
// any colour it crosses.

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];
export const noteName = (note) => `${NOTE_NAMES[((note % 12) + 12) % 12]}${Math.floor(note / 12) - 1}`;

const GUTTER = 34;      // CSS pixels for the letters and the note names
const AXIS = 22;        // CSS pixels for the time axis
const MIN_SPAN = 2;     // the closest zoom: seconds across the picture
// The notes a lane can show, C0 to C10: a tone period the frame's end leaves outside them (a
// period of 0 after a tone, say) is not drawn.
const LOWEST_NOTE = 12;
const HIGHEST_NOTE = 132;
// The share of a lane's notes below its range and above it, at most (a range of at least an
// octave and a note, so that a C is always in it and named).
const OUTLIERS = 0.02;
const MIN_RANGE = 13;
const MARGIN = 2;
// The time a drawing task may take before it leaves the rest to the next animation frame.
const DRAW_BUDGET_MS = 6;
const COLUMNS_PER_STEP = 16;
const TICKS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

// Runs work in a task of its own after the next animation frame, once the browser has laid the
// page out and painted it for that frame.
const afterFrame = (work) => requestAnimationFrame(() => setTimeout(work, 0));

// m:ss, or m:ss.s for ticks under a second apart.
function tickLabel(seconds, fine) {
  const whole = Math.floor(seconds);
  const rest = fine ? `.${Math.round((seconds - whole) * 10) % 10}` : '';
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}${rest}`;
}

// The range of a lane from its notes' counts (one per semitone): from the note that leaves
// OUTLIERS of them below to the one that leaves OUTLIERS above, MARGIN semitones beyond each (so
// that its lowest and highest notes stand clear of the lane's edges and of the envelope's line),
// widened about its middle to MIN_RANGE; null for a lane of no notes.
export function laneRange(counts) {
  let total = 0;
  for (const n of counts) total += n;
  if (total === 0) return null;
  const cut = Math.floor(total * OUTLIERS);
  let low = 0;
  for (let seen = counts[0]; seen <= cut; seen += counts[low]) low += 1;
  let high = counts.length - 1;
  for (let seen = counts[high]; seen <= cut; seen += counts[high]) high -= 1;
  low -= MARGIN;
  high += MARGIN;
  if (high - low < MIN_RANGE) {
    const middle = (low + high) / 2;
    low = Math.floor(middle - MIN_RANGE / 2);
    high = low + MIN_RANGE;
  }
  return { low, high };
}

export class Picture {
  #canvas;
  #overlay;
  #options;
  #song = null;
  #view = { start: 0, span: 1 };
  #position = 0;
  #pointer = null;  // CSS x of the pointer over the picture, or null
  #counts = [0, 1, 2].map(() => new Uint32Array(HIGHEST_NOTE + 1));
  #ranges = [0, 1, 2].map(() => ({ low: 48, high: 72 }));
  #whole = true;            // the next drawing starts afresh
  #columns = null;          // { from, to }: the plot's columns left to draw, or null
  #framesDue = null;        // { from, to }: the frames arrived since the last drawing, or null
  #drawPending = false;
  #overlayPending = false;

  // options: { onSeek(seconds), colours: { a, b, c, noise, envelope, grid, text, paper, ink } }
  constructor(canvas, overlay, options) {
    this.#canvas = canvas;
    this.#overlay = overlay;
    this.#options = options;
    overlay.addEventListener('pointermove', (event) => {
      this.#pointer = event.offsetX;
      this.#drawOverlay();
    });
    overlay.addEventListener('pointerleave', () => {
      this.#pointer = null;
      this.#drawOverlay();
    });
    overlay.addEventListener('click', (event) => {
      const seconds = this.#timeAt(event.offsetX);
      if (seconds !== null) options.onSeek(seconds);
    });
    overlay.addEventListener('wheel', (event) => {
      if (this.#song === null) return;
      if (event.ctrlKey || event.metaKey) {
        event.preventDefault();
        this.zoom(event.deltaY < 0 ? 0.5 : 2, this.#timeAt(event.offsetX) ?? undefined);
      } else if (Math.abs(event.deltaX) > Math.abs(event.deltaY) || event.shiftKey) {
        event.preventDefault();
        this.#scrollTo(this.#view.start + ((event.shiftKey ? event.deltaY : event.deltaX) / this.#plotWidth()) * this.#view.span);
      }
    }, { passive: false });
  }

  // A recording to show: { frames, framesPerSecond, clockHz, bits: { TONE, NOISE, ENVELOPE },
  // maxPeak, periods, pitches, peaks, uses (arrays of 3 x frames entries, filled as runs
  // arrive; pitches the envelope's in Hz, 0 for none) }.
  show(song) {
    this.#song = song;
    this.#song.rendered = 0;
    for (const counts of this.#counts) counts.fill(0);
    this.#ranges = [0, 1, 2].map(() => ({ low: 48, high: 72 }));
    this.#view = { start: 0, span: this.#duration() };
    this.#position = 0;
    this.requestDraw();
  }

  clear() {
    this.#song = null;
    this.requestDraw();
  }

  // New colours (the system's theme changed).
  setColours(colours) {
    this.#options.colours = colours;
    this.requestDraw();
  }

  // Frames first to first + count - 1 have arrived in the song's arrays.
  framesArrived(first, count) {
    const song = this.#song;
    if (song === null) return;
    song.rendered = Math.max(song.rendered, first + count);
    for (let f = first; f < first + count; f += 1) {
      for (let k = 0; k < 3; k += 1) {
        const note = this.#noteOf(3 * f + k);
        if (note === note) this.#counts[k][Math.round(note)] += 1;
      }
    }
    // A lane's range moves when its notes leave it, or when it has grown far too wide for them.
    let moved = false;
    this.#ranges = this.#ranges.map((range, k) => {
      const wanted = laneRange(this.#counts[k]);
      if (wanted === null) return range;
      const outside = wanted.low < range.low || wanted.high > range.high;
      const loose = (range.high - range.low) - (wanted.high - wanted.low) > 6;
      if (!outside && !loose) return range;
      moved = true;
      return wanted;
    });
    if (moved) {
      this.requestDraw();
      return;
    }
    // Their columns are found when they are drawn, from the layout of that moment: read here,
    // it would make the page's layout within the converter's message.
    this.#framesDue = this.#framesDue === null ? { from: first, to: first + count }
      : { from: Math.min(this.#framesDue.from, first), to: Math.max(this.#framesDue.to, first + count) };
    this.#schedule();
  }

  get view() {
    return { ...this.#view };
  }

  // The lanes' ranges of notes, lowest and highest: [{ low, high }] for A, B and C.
  get ranges() {
    return this.#ranges.map((range) => ({ ...range }));
  }

  // Zooms by factor (0.5 shows half as much) around a time (the playhead by default).
  zoom(factor, around = this.#position) {
    if (this.#song === null) return;
    const duration = this.#duration();
    const span = Math.min(duration, Math.max(MIN_SPAN, this.#view.span * factor));
    const share = (around - this.#view.start) / this.#view.span;
    this.#view.span = span;
    this.#scrollTo(around - share * span);
  }

  zoomAll() {
    this.#view = { start: 0, span: this.#duration() };
    this.requestDraw();
  }

  // The playhead, in seconds; a zoomed view turns its page when the playhead leaves it. The
  // playhead moves after the next animation frame, as the drawings do (see #schedule): drawn at
  // once, a position that comes with other changes (a recording opened) made the page's layout
  // within the handler's task.
  setPosition(seconds) {
    this.#position = seconds;
    const { start, span } = this.#view;
    if (seconds < start || seconds > start + span) this.#scrollTo(seconds - span * 0.1);
    else if (!this.#overlayPending) {
      this.#overlayPending = true;
      afterFrame(() => {
        this.#overlayPending = false;
        this.#drawOverlay();
      });
    }
  }

  // The whole picture again, from the next animation frame on.
  requestDraw() {
    this.#whole = true;
    this.#schedule();
  }

  // Columns from to to - 1 of the plot to draw again (clipped to it), by the drawing under way.
  #addColumns(from, to) {
    const plot = Math.ceil(this.#plotWidth());
    const a = Math.max(0, from);
    const b = Math.min(plot, to);
    if (a >= b) return;
    this.#columns = this.#columns === null ? { from: a, to: b }
      : { from: Math.min(this.#columns.from, a), to: Math.max(this.#columns.to, b) };
  }

  // Each drawing is a task of its own, posted from an animation frame: the browser lays the page
  // out and paints it at that frame, and the drawing reads a layout already made. Drawn within
  // the frame, the first drawing after the picture appears made the page's whole layout in the
  // same task as its own work (on a slow machine more than 50 ms).
  #schedule() {
    if (this.#drawPending) return;
    this.#drawPending = true;
    afterFrame(() => {
      this.#drawPending = false;
      this.draw();
    });
  }

  #duration() {
    const song = this.#song;
    return song === null ? 1 : Math.max(song.frames / song.framesPerSecond, 1 / song.framesPerSecond);
  }

  #scrollTo(start) {
    this.#view.start = Math.min(Math.max(0, start), Math.max(0, this.#duration() - this.#view.span));
    this.requestDraw();
  }

  #note(period) {
    return 69 + 12 * Math.log2(this.#song.clockHz / (16 * period) / 440);
  }

  // The note that entry i sounds (a fraction of a semitone), or NaN for none: the envelope's
  // where it is heard as a pitch, else the tone's.
  #noteOf(i) {
    const song = this.#song;
    if (song.peaks[i] === 0) return NaN;
    const used = song.uses[i];
    const inRange = (note) => note >= LOWEST_NOTE && note <= HIGHEST_NOTE;
    // An envelope slower than the lowest note is heard as a swell, not a pitch: the tone's then.
    if ((used & song.bits.ENVELOPE) !== 0 && song.pitches[i] > 0) {
      const note = 69 + 12 * Math.log2(song.pitches[i] / 440);
      if (inRange(note)) return note;
    }
    const note = (used & song.bits.TONE) !== 0 ? this.#note(song.periods[i]) : NaN;
    return inRange(note) ? note : NaN;
  }

  #plotWidth() {
    return Math.max(1, this.#canvas.clientWidth - GUTTER);
  }

  #columnAt(seconds) {
    return Math.floor(((seconds - this.#view.start) / this.#view.span) * this.#plotWidth());
  }

  #timeAt(x) {
    if (this.#song === null || x < GUTTER) return null;
    return this.#view.start + ((x - GUTTER) / this.#plotWidth()) * this.#view.span;
  }

  // The channels' notes at a time, for the pointer's label: "A C#4  B –  C noise".
  #notesAt(seconds) {
    const song = this.#song;
    const f = Math.min(song.frames - 1, Math.floor(seconds * song.framesPerSecond));
    if (f < 0 || f >= song.rendered) return '';
    return [0, 1, 2].map((k) => {
      const i = 3 * f + k;
      const parts = [];
      const note = this.#noteOf(i);
      if (note === note) parts.push(noteName(Math.round(note)));
      if ((song.uses[i] & song.bits.NOISE) !== 0 && song.peaks[i] > 0) parts.push('noise');
      return `${'ABC'[k]} ${parts.length ? parts.join('+') : '–'}`;
    }).join('  ');
  }

  // The canvas at the size it is shown, in CSS pixels; cleared when clear is set (the overlay
  // each time, the picture on a whole redraw).
  #fit(canvas, clear) {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    const resized = canvas.width !== width || canvas.height !== height;
    if (resized) {
      canvas.width = width;
      canvas.height = height;
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (clear || resized) g.clearRect(0, 0, canvas.clientWidth, canvas.clientHeight);
    return { g, resized };
  }

  // Draws what is due: on a whole redraw the lanes' frames and the axis, then the columns left,
  // as many as fit in DRAW_BUDGET_MS; the rest on the next animation frame.
  draw() {
    const began = performance.now();
    const { g, resized } = this.#fit(this.#canvas, this.#whole);
    const song = this.#song;
    if (this.#framesDue !== null && song !== null && !resized && !this.#whole) {
      const fps = song.framesPerSecond;
      this.#addColumns(this.#columnAt(this.#framesDue.from / fps), this.#columnAt(this.#framesDue.to / fps) + 1);
    }
    this.#framesDue = null;
    if (resized || this.#whole) {
      this.#whole = false;
      this.#columns = song === null ? null : { from: 0, to: Math.ceil(this.#plotWidth()) };
      this.#canvas.dataset.view = `${this.#view.start.toFixed(2)} ${this.#view.span.toFixed(2)}`;
      this.#canvas.dataset.ranges = this.#ranges.map(({ low, high }) => `${low}-${high}`).join(' ');
      if (song !== null) this.#drawFrame(g);
    }
    while (this.#columns !== null && song !== null) {
      const { from, to } = this.#columns;
      const end = Math.min(to, from + COLUMNS_PER_STEP);
      this.#drawSong(g, song, from, end);
      this.#columns = end >= to ? null : { from: end, to };
      if (performance.now() - began > DRAW_BUDGET_MS) break;
    }
    if (this.#columns !== null) this.#schedule();
    else this.#canvas.dataset.drawn = String(song?.rendered ?? 0);
    this.#drawOverlay();
  }

  // What does not change as frames arrive: the letters, the octaves' names, the time axis.
  #drawFrame(g) {
    const colours = this.#options.colours;
    const width = this.#canvas.clientWidth;
    const lane = (this.#canvas.clientHeight - AXIS) / 3;
    const plot = this.#plotWidth();
    g.textBaseline = 'middle';
    for (let k = 0; k < 3; k += 1) {
      const top = k * lane;
      const { low, high } = this.#ranges[k];
      const semitone = (lane - 8) / (high - low);
      // The octaves' names at each C, every other one (or fewer) where they would crowd.
      const every = 12 * Math.max(1, Math.ceil(13 / (12 * semitone)));
      g.font = '11px system-ui, sans-serif';
      g.fillStyle = colours.text;
      // Each name beside its note's line, kept inside the lane (one at its very edge was cut).
      for (let note = Math.ceil(low / every) * every; note <= high; note += every) {
        g.fillText(noteName(note), 2, Math.min(Math.max(top + 4 + (high - note) * semitone, top + 7), top + lane - 7));
      }
      if (k > 0) g.fillRect(0, Math.round(top), width, 1);
      g.fillStyle = [colours.a, colours.b, colours.c][k];
      g.font = 'bold 14px system-ui, sans-serif';
      g.fillText('ABC'[k], GUTTER - 13, top + lane / 2);
    }
    g.font = '11px system-ui, sans-serif';

    const { start, span } = this.#view;
    const axisTop = 3 * lane;
    g.fillStyle = colours.grid;
    g.fillRect(GUTTER, Math.round(axisTop), plot, 1);
    const step = TICKS.find((t) => (t / span) * plot >= 64) ?? TICKS[TICKS.length - 1];
    g.fillStyle = colours.text;
    g.textBaseline = 'top';
    g.textAlign = 'center';
    for (let t = Math.ceil(start / step) * step; t <= start + span + 1e-9; t += step) {
      const x = GUTTER + ((t - start) / span) * plot;
      g.fillRect(Math.round(x), axisTop, 1, 5);
      if (x > GUTTER + 12 && x < width - 14) g.fillText(tickLabel(t, step < 1), x, axisTop + 6);
    }
    g.textAlign = 'start';
  }

  // The plot's columns from to to - 1 in every lane, drawn afresh.
  #drawSong(g, song, from, to) {
    const colours = this.#options.colours;
    const lane = (this.#canvas.clientHeight - AXIS) / 3;
    const plot = this.#plotWidth();
    const { start, span } = this.#view;
    const fps = song.framesPerSecond;
    const framesAcross = span * fps;

    for (let k = 0; k < 3; k += 1) {
      const top = k * lane;
      const colour = [colours.a, colours.b, colours.c][k];
      const { low, high } = this.#ranges[k];
      const semitone = (lane - 8) / (high - low);
      const yOf = (note) => top + 4 + (high - Math.min(high, Math.max(low, note))) * semitone;
      const clearTop = Math.round(top) + 1;
      g.clearRect(GUTTER + from, clearTop, to - from, Math.round(top + lane) - clearTop);
      // Octave lines at each C.
      g.fillStyle = colours.grid;
      for (let note = Math.ceil(low / 12) * 12; note <= high; note += 12) g.fillRect(GUTTER + from, Math.round(yOf(note)), to - from, 1);

      // Column by column: the frames under each pixel, their notes as short bars.
      for (let x = from; x < to; x += 1) {
        const first = Math.floor(start * fps + (x * framesAcross) / plot);
        const last = Math.min(song.rendered, Math.max(first + 1, Math.floor(start * fps + ((x + 1) * framesAcross) / plot)));
        let noise = false;
        let envelope = false;
        let lastNote = -1;
        let lastPeak = 0;
        const bar = (note, peak) => {
          // A note beyond the lane's range is drawn thin at its edge.
          const inside = note >= low && note <= high;
          const thickness = inside ? 1.5 + (4.5 * peak) / song.maxPeak : 1;
          g.fillRect(GUTTER + x, yOf(note) - thickness / 2, 1, thickness);
        };
        g.fillStyle = colour;
        for (let f = first; f < last; f += 1) {
          const i = 3 * f + k;
          if (song.peaks[i] === 0) continue;
          const used = song.uses[i];
          if ((used & song.bits.NOISE) !== 0) noise = true;
          if ((used & song.bits.ENVELOPE) !== 0) envelope = true;
          const exact = this.#noteOf(i);
          if (exact !== exact) continue;
          const note = Math.round(exact * 4) / 4;
          if (note !== lastNote) {
            if (lastNote !== -1) bar(lastNote, lastPeak);
            lastNote = note;
            lastPeak = 0;
          }
          lastPeak = Math.max(lastPeak, song.peaks[i]);
        }
        if (lastNote !== -1) bar(lastNote, lastPeak);
        if (noise && x % 3 === 0) {
          g.fillStyle = colours.noise;
          g.fillRect(GUTTER + x, top + lane - 4, 2, 2);
        }
        if (envelope) {
          g.fillStyle = colours.envelope;
          g.fillRect(GUTTER + x, top + 3, 1, 2);
        }
      }
    }
  }

  #drawOverlay() {
    const { g } = this.#fit(this.#overlay, true);
    const song = this.#song;
    if (song === null) return;
    const colours = this.#options.colours;
    const height = this.#overlay.clientHeight - AXIS;
    const plot = this.#plotWidth();
    const { start, span } = this.#view;
    const xOf = (seconds) => GUTTER + ((seconds - start) / span) * plot;

    if (this.#pointer !== null && this.#pointer >= GUTTER) {
      const seconds = this.#timeAt(this.#pointer);
      g.fillStyle = colours.ink;
      g.globalAlpha = 0.55;
      g.fillRect(Math.round(this.#pointer), 0, 1, height);
      g.globalAlpha = 1;
      const label = `${tickLabel(seconds, false)}.${String(Math.floor((seconds % 1) * 100)).padStart(2, '0')}  ${this.#notesAt(seconds)}`;
      g.font = '12px system-ui, sans-serif';
      const w = g.measureText(label).width + 10;
      const x = Math.min(Math.max(GUTTER, this.#pointer + 6), GUTTER + plot - w);
      g.fillStyle = colours.paper;
      g.fillRect(x, 2, w, 18);
      g.strokeStyle = colours.ink;
      g.strokeRect(x + 0.5, 2.5, w - 1, 17);
      g.fillStyle = colours.ink;
      g.textBaseline = 'middle';
      g.fillText(label, x + 5, 11);
      this.#overlay.dataset.pointer = label;
    } else {
      delete this.#overlay.dataset.pointer;
    }

    // The playhead: white, black, white; kept inside the picture at the very end.
    const x = Math.min(Math.max(GUTTER, Math.round(xOf(this.#position))), GUTTER + plot - 4);
    if (this.#position >= start && this.#position <= start + span) {
      g.fillStyle = '#ffffff';
      g.fillRect(x - 2, 0, 6, height);
      g.fillStyle = '#000000';
      g.fillRect(x, 0, 2, height);
    }
  }
}
