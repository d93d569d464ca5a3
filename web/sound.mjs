// The audio thread's player (player.worklet.js), from the page's side: made at the first press
// (browsers start sound only on a user's action), told what the state says of the sound (the
// recording on show and its runs, play, pause, seek, loop, volume, gains) and telling the page
// what it reports back through onReport.
import { toPlayer } from './messages.mjs';
import { gains, state } from './state.mjs';

let context = null;
let node = null;
let starting = null;

export const hasPlayer = () => node !== null;

// Wakes the browser's audio service while the page waits for a file, without waiting on it: in
// Chromium the first AudioContext of a browser otherwise blocks the page's thread some 35 ms
// (more on a slow machine) while that service starts, in the task of the user's first press.
// Listing the devices starts it in the background, and asks the user nothing.
export function wakeAudio() {
  navigator.mediaDevices?.enumerateDevices?.().catch(() => {});
}

// The player, made once; settings() gives what it starts with ({ volume, loop }) and onReport
// gets each of its reports. It is made in a task of its own, after the press that asks for it
// (which the browser counts as the user's leave to sound for the page from then on): an
// AudioContext costs the page's thread some milliseconds, more on a slow machine, which the
// press's own work need not wait for.
export function ensureAudio(settings, onReport) {
  if (starting === null) {
    starting = (async () => {
      await new Promise((resolve) => { setTimeout(resolve, 0); });
      const made = new AudioContext({ sampleRate: state.tonemill.limits.SAMPLE_RATE, latencyHint: 'interactive' });
      await made.audioWorklet.addModule(new URL('player.worklet.js', import.meta.url));
      const madeNode = new AudioWorkletNode(made, 'tonemill-player', { numberOfInputs: 0, outputChannelCount: [2] });
      madeNode.connect(made.destination);
      madeNode.port.onmessage = ({ data }) => onReport(data);
      context = made;
      node = madeNode;
      const { volume, loop } = settings();
      tellPlayer(toPlayer.volume(volume));
      tellPlayer(toPlayer.loop(loop));
      sendGains();
      if (state.current !== null) handRecordingToPlayer();
    })();
  }
  return starting;
}

export const resumeAudio = () => context.resume();

export function tellPlayer(message, transfer = []) {
  if (node !== null) node.port.postMessage(message, transfer);
}

export const sendGains = () => tellPlayer(toPlayer.gains(gains()));

// The recording on show, to the audio thread: its length, the runs so far, the position.
export function handRecordingToPlayer() {
  const { current, player } = state;
  tellPlayer(toPlayer.load(current.samples, current.loopStart, current.weights, current.beeper));
  for (const run of current.heldRuns) tellPlayer(run, [run.a.buffer, run.b.buffer, run.c.buffer]);
  current.heldRuns = [];
  tellPlayer(toPlayer.seek(player.position, player.seekId));
  if (player.playing) tellPlayer(toPlayer.play());
}

// A run of the recording on show: to the player, or held until there is one.
export function passRun(start, a, b, c) {
  const message = toPlayer.run(start, a, b, c);
  if (node !== null) tellPlayer(message, [a.buffer, b.buffer, c.buffer]);
  else state.current.heldRuns.push(message);
}
