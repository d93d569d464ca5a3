// The picture of a recording: one lane per channel, each a piano roll of its notes over time
// (the tone period as a pitch at the recording's clock, the line the thicker the louder), the
// noise as a dotted line along the lane's foot and the envelope as a line along its head; a
// time axis below. A second canvas on top holds what moves: the playhead, and the time and
// notes under the pointer. Clicking or tapping seeks; the view zooms in time.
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
const TICKS = [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

// m:ss, or m:ss.s for ticks under a second apart.
function tickLabel(seconds, fine) {
  const whole = Math.floor(seconds);
  const rest = fine ? `.${Math.round((seconds - whole) * 10) % 10}` : '';
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}${rest}`;
}

export class Picture {
  #canvas;
  #overlay;
  #options;
  #song = null;
  #view = { start: 0, span: 1 };
  #position = 0;
  #pointer = null;  // CSS x of the pointer over the picture, or null
  #range = { low: 48, high: 72 };
  #drawPending = false;

  // options: { onSeek(seconds), colours: { a, b, c, noise, envelope, grid, text } }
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

  // A recording to show: { frames, framesPerSecond, clockHz, uses: { TONE, NOISE, ENVELOPE },
  // maxPeak, periods, peaks, uses (arrays of 3 x frames entries, filled as runs arrive) }.
  show(song) {
    this.#song = song;
    this.#song.rendered = 0;
    this.#range = { low: 48, high: 72 };
    this.#view = { start: 0, span: this.#duration() };
    this.#position = 0;
    this.requestDraw();
  }

  clear() {
    this.#song = null;
    this.requestDraw();
  }

  // Frames first to first + count - 1 have arrived in the song's arrays.
  framesArrived(first, count) {
    const song = this.#song;
    if (song === null) return;
    song.rendered = Math.max(song.rendered, first + count);
    let { low, high } = this.#range;
    for (let i = 3 * first; i < 3 * (first + count); i += 1) {
      if ((song.uses[i] & song.bits.TONE) !== 0 && song.peaks[i] > 0) {
        const note = this.#note(song.periods[i]);
        if (!(note >= LOWEST_NOTE && note <= HIGHEST_NOTE)) continue;
        if (note < low + 1) low = Math.floor(note) - 1;
        if (note > high - 1) high = Math.ceil(note) + 1;
      }
    }
    this.#range = { low, high };
    this.requestDraw();
  }

  get view() {
    return { ...this.#view };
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

  // The playhead, in seconds; a zoomed view turns its page when the playhead leaves it.
  setPosition(seconds) {
    this.#position = seconds;
    const { start, span } = this.#view;
    if (seconds < start || seconds > start + span) this.#scrollTo(seconds - span * 0.1);
    else this.#drawOverlay();
  }

  requestDraw() {
    if (this.#drawPending) return;
    this.#drawPending = true;
    requestAnimationFrame(() => {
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

  #plotWidth() {
    return Math.max(1, this.#canvas.clientWidth - GUTTER);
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
      const note = Math.round(this.#note(song.periods[i]));
      if ((song.uses[i] & song.bits.TONE) !== 0 && song.peaks[i] > 0 && note >= LOWEST_NOTE && note <= HIGHEST_NOTE) {
        parts.push(noteName(note));
      }
      if ((song.uses[i] & song.bits.NOISE) !== 0 && song.peaks[i] > 0) parts.push('noise');
      return `${'ABC'[k]} ${parts.length ? parts.join('+') : '–'}`;
    }).join('  ');
  }

  #fit(canvas) {
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const g = canvas.getContext('2d');
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, canvas.clientWidth, canvas.clientHeight);
    return g;
  }

  draw() {
    const g = this.#fit(this.#canvas);
    const song = this.#song;
    this.#canvas.dataset.view = `${this.#view.start.toFixed(2)} ${this.#view.span.toFixed(2)}`;
    if (song !== null) this.#drawSong(g, song);
    this.#drawOverlay();
  }

  #drawSong(g, song) {
    const colours = this.#options.colours;
    const width = this.#canvas.clientWidth;
    const lane = (this.#canvas.clientHeight - AXIS) / 3;
    const plot = this.#plotWidth();
    const { low, high } = this.#range;
    const semitone = (lane - 8) / (high - low);
    const { start, span } = this.#view;
    const fps = song.framesPerSecond;
    g.font = '11px system-ui, sans-serif';
    g.textBaseline = 'middle';

    for (let k = 0; k < 3; k += 1) {
      const top = k * lane;
      const colour = [colours.a, colours.b, colours.c][k];
      // Octave lines at each C, named where there is room.
      g.fillStyle = colours.grid;
      for (let note = Math.ceil(low / 12) * 12; note <= high; note += 12) {
        const y = top + 4 + (high - note) * semitone;
        g.fillRect(GUTTER, Math.round(y), plot, 1);
        if (semitone * 12 >= 14) {
          g.fillStyle = colours.text;
          g.fillText(noteName(note), 2, y);
          g.fillStyle = colours.grid;
        }
      }
      g.fillStyle = colours.text;
      if (k > 0) g.fillRect(0, Math.round(top), width, 1);
      g.fillStyle = colour;
      g.font = 'bold 14px system-ui, sans-serif';
      g.fillText('ABC'[k], GUTTER - 13, top + lane / 2);
      g.font = '11px system-ui, sans-serif';

      // Column by column: the frames under each pixel, their notes as short bars.
      const framesAcross = span * fps;
      for (let x = 0; x < plot; x += 1) {
        const first = Math.floor(start * fps + (x * framesAcross) / plot);
        const last = Math.min(song.rendered, Math.max(first + 1, Math.floor(start * fps + ((x + 1) * framesAcross) / plot)));
        let noise = false;
        let envelope = false;
        let lastNote = -1;
        let lastPeak = 0;
        const bar = (note, peak) => {
          const thickness = 1.5 + (4.5 * peak) / song.maxPeak;
          const y = top + 4 + (high - note) * semitone;
          g.fillRect(GUTTER + x, y - thickness / 2, 1, thickness);
        };
        g.fillStyle = colour;
        for (let f = first; f < last; f += 1) {
          const i = 3 * f + k;
          if (song.peaks[i] === 0) continue;
          const used = song.uses[i];
          if ((used & song.bits.NOISE) !== 0) noise = true;
          if ((used & song.bits.ENVELOPE) !== 0) envelope = true;
          if ((used & song.bits.TONE) === 0) continue;
          const note = Math.round(this.#note(song.periods[i]) * 4) / 4;
          if (!(note >= LOWEST_NOTE && note <= HIGHEST_NOTE)) continue;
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

    // The time axis.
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

  #drawOverlay() {
    const g = this.#fit(this.#overlay);
    const song = this.#song;
    if (song === null) return;
    const height = this.#overlay.clientHeight - AXIS;
    const plot = this.#plotWidth();
    const { start, span } = this.#view;
    const xOf = (seconds) => GUTTER + ((seconds - start) / span) * plot;

    if (this.#pointer !== null && this.#pointer >= GUTTER) {
      const seconds = this.#timeAt(this.#pointer);
      g.fillStyle = 'rgba(29, 36, 48, 0.55)';
      g.fillRect(Math.round(this.#pointer), 0, 1, height);
      const label = `${tickLabel(seconds, false)}.${String(Math.floor((seconds % 1) * 100)).padStart(2, '0')}  ${this.#notesAt(seconds)}`;
      g.font = '12px system-ui, sans-serif';
      const w = g.measureText(label).width + 10;
      const x = Math.min(Math.max(GUTTER, this.#pointer + 6), GUTTER + plot - w);
      g.fillStyle = '#ffffff';
      g.fillRect(x, 2, w, 18);
      g.strokeStyle = '#1d2430';
      g.strokeRect(x + 0.5, 2.5, w - 1, 17);
      g.fillStyle = '#1d2430';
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
