// The downloads: one part of the recording on show (its mix, a channel or a .ay song's beeper), or the mixes of the
// whole playlist as one ZIP, each converted in a worker of its own and handed to the browser's
// downloads at once. The choices a download is made with (the sample format, and WAV or FLAC)
// are read in one place, downloadChoice, and the names each part gets in another, partNames.
import { DONE_BY, jobs } from './messages.mjs';
import { MAX_PAGE_SECONDS, setBusy, setDownloading, setMessage, setNames, state } from './state.mjs';
import { runJob } from './workers.mjs';
import { failureText, megabytes } from './words.mjs';

// An entry's render options for the worker: null for none, so that the file plays as the
// command line plays it without options.
export const optionsOf = (entry) => (entry?.settings && Object.values(entry.settings).some((v) => v !== 0) ? entry.settings : null);

// What a download is made with, from the user's choices (state.download): { format, encoding }
// (a tonemill_format and a tonemill_encoding: a FLAC is the command line's --format flac, tagged,
// at its default level), the fields the worker's jobs take.
export function downloadChoice() {
  const { format, encoding } = state.tonemill;
  return { format: state.download.pcm16 ? format.PCM16 : format.U8, encoding: state.download.flac ? encoding.FLAC : encoding.WAV };
}

// The names of a recording's downloads, by part: the command line's for an input of this name
// (with --format flac for a FLAC), the beeper's among them (shown for a .ay song whose beeper
// sounds). A download never replaces its input: a.wav's mix may keep the name a.wav.
export function partNames(inputName, { encoding } = downloadChoice()) {
  const { tonemill } = state;
  const outputName = tonemill.outputName(inputName, encoding) ?? inputName;
  const { part } = tonemill;
  return [part.MIX, part.CHANNEL_A, part.CHANNEL_B, part.CHANNEL_C, part.BEEPER].map((p) => tonemill.stemName(outputName, p));
}

// WAV or FLAC chosen: the recording on show's downloads are named again.
export function choiceChanged() {
  if (state.current?.names !== undefined) setNames(partNames(state.current.entry.file.name));
}

// Hands a Blob to the browser's downloads, and gives up the page's hold on it once the download
// has begun: its URL is revoked on the next task, so nothing piles up however many are made.
function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export async function download(part) {
  const { current, tonemill } = state;
  if (current === null || current.names === undefined) return;
  const { file } = current.entry;
  const name = current.names[part];
  const { format, encoding } = downloadChoice();
  setBusy(`Converting ${name}…`);
  setDownloading('part', true);
  await runJob(jobs.convert(file, part, format, optionsOf(current.entry), encoding), (data) => {
    if (data.type === DONE_BY.CONVERTED) {
      saveBlob(data.blob, name);
      setBusy(`${name} (${megabytes(data.blob.size)}) is handed to the browser's downloads.`);
    } else {
      setBusy('');
      setMessage(`${name}: ${failureText(tonemill, data)}`);
    }
    return true;
  });
  setDownloading('part', false);
}

// The ZIP's names: each recording's output name, from its path in a dropped folder.
function zipNames(encoding) {
  const used = new Set();
  return state.playlist.map(({ path }) => {
    const derived = state.tonemill.outputName(path, encoding) ?? path;
    let name = derived;
    for (let n = 2; used.has(name); n += 1) name = derived.replace(/(\.(?:wav|flac))$/, `-${n}$1`);
    used.add(name);
    return name;
  });
}

export async function downloadAll() {
  const { playlist, tonemill } = state;
  if (playlist.length === 0) return;
  const { format, encoding } = downloadChoice();
  const kind = encoding === tonemill.encoding.FLAC ? 'FLAC' : 'WAV';
  const names = zipNames(encoding);
  const files = playlist.map((entry, i) => ({ file: entry.file, name: names[i], options: optionsOf(entry) }));
  const folders = new Set(playlist.map(({ path }) => (path.includes('/') ? path.slice(0, path.indexOf('/')) : '')));
  const zipName = folders.size === 1 && !folders.has('') ? `${[...folders][0]}.zip` : `tonemill-${kind.toLowerCase()}.zip`;
  setDownloading('zip', true);
  setBusy(`Converting for ${zipName}…`);
  await runJob(jobs.zip(files, format, encoding, MAX_PAGE_SECONDS), (data) => {
    if (data.type === DONE_BY.PROGRESS) {
      setBusy(`Converting for ${zipName}: ${data.done} of ${data.of}…`);
      return false;
    }
    if (data.type === DONE_BY.ZIPPED) {
      saveBlob(data.blob, zipName);
      const refused = data.refused.map((r) => `${r.name} (${failureText(tonemill, r)})`);
      setBusy(`${zipName} (${data.stored} ${kind} file${data.stored === 1 ? '' : 's'}, ${megabytes(data.blob.size)}) is handed to the browser's downloads.`
        + (refused.length ? ` Not in it: ${refused.join('; ')}` : ''));
    } else {
      setBusy('');
      setMessage(`${zipName}: ${failureText(tonemill, data)}`);
    }
    return true;
  });
  setDownloading('zip', false);
}

