// What the user hands the page: files chosen or dropped one by one (all taken), or a folder's
// recordings, however deep, as the playlist's new entries ({ file, path, refusal }).

// The files a folder contributes to the playlist.
const RECORDING_NAME = /\.(psg|epsg|ym|vtx|ay)$/i;

export const fromFiles = (files, folderOnly) => [...files]
  .filter((file) => !folderOnly || RECORDING_NAME.test(file.name))
  .map((file) => ({ file, path: file.webkitRelativePath || file.name, refusal: '' }));

// Everything in a dropped folder, however deep.
async function entriesOf(entry, path) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    return RECORDING_NAME.test(file.name) ? [{ file, path: `${path}${file.name}`, refusal: '' }] : [];
  }
  const reader = entry.createReader();
  const found = [];
  for (;;) {
    const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    if (batch.length === 0) break;
    for (const child of batch) {
      for (const one of await entriesOf(child, `${path}${entry.name}/`)) found.push(one);
    }
  }
  return found;
}

export async function fromDrop(transfer) {
  const items = [...(transfer.items ?? [])];
  const entries = items.map((item) => (item.kind === 'file' ? item.webkitGetAsEntry?.() : null));
  if (entries.length === 0 || entries.some((e) => e === null || e === undefined)) return fromFiles(transfer.files, false);
  const found = [];
  for (let i = 0; i < entries.length; i += 1) {
    if (entries[i].isDirectory) {
      for (const one of await entriesOf(entries[i], '')) found.push(one);
    } else {
      found.push(...fromFiles([items[i].getAsFile()], false));
    }
  }
  return found;
}
