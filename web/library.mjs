// The library: the recordings chosen, kept in the browser's IndexedDB, each as its File (its
// bytes and name), its path and what the playlist shows of it, so that the playlist is there
// again on the next visit until its files are removed; the page's small choices (shuffle,
// repeat, the recording on show) in its localStorage. Without them (a private window may refuse
// both) the playlist lasts as long as the page. A failure to keep is told the user, once per
// call, through onFailure.
import { setKeeping } from './state.mjs';

const LIBRARY = { name: 'tonemill-library', version: 1, store: 'recordings' };
let database = null;
let onFailure = () => {};

const answer = (request) => new Promise((resolve, reject) => {
  request.onsuccess = () => resolve(request.result);
  request.onerror = () => reject(request.error);
});

// failed(error) is told each failure to keep.
export async function openLibrary(failed) {
  onFailure = failed;
  if (typeof indexedDB === 'undefined') return;
  try {
    const opening = indexedDB.open(LIBRARY.name, LIBRARY.version);
    opening.onupgradeneeded = () => opening.result.createObjectStore(LIBRARY.store, { keyPath: 'id', autoIncrement: true });
    database = await answer(opening);
  } catch (error) {
    database = null;
    throw error;
  }
}

// The library is given up (the page goes on without it).
export function closeLibrary() {
  database = null;
}

// use(store) within one transaction of the library; resolves once the transaction is complete.
// The state's keeping counts those under way.
function inLibrary(mode, use) {
  if (database === null) return Promise.resolve();
  const transaction = database.transaction(LIBRARY.store, mode);
  use(transaction.objectStore(LIBRARY.store));
  setKeeping(1);
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(transaction.error ?? new Error('the browser gave up'));
  }).finally(() => setKeeping(-1));
}

const recordOf = ({ file, path, title, author, seconds, titled, settings }) => ({ file, path, title, author, seconds, titled, settings });

// Keeps new entries, each getting its id.
export const keep = (entries) => inLibrary('readwrite', (store) => {
  for (const entry of entries) {
    store.add(recordOf(entry)).onsuccess = (event) => { entry.id = event.target.result; };
  }
}).catch((error) => onFailure(error));

export const keepAgain = (entry) => (entry.id === undefined ? Promise.resolve()
  : inLibrary('readwrite', (store) => store.put({ id: entry.id, ...recordOf(entry) })).catch((error) => onFailure(error)));

export const forget = (entries) => inLibrary('readwrite', (store) => {
  for (const { id } of entries) if (id !== undefined) store.delete(id);
}).catch((error) => onFailure(error));

export async function keptEntries() {
  if (database === null) return [];
  const records = await answer(database.transaction(LIBRARY.store).objectStore(LIBRARY.store).getAll());
  return records.map((record) => ({ ...record, refusal: '' }));
}

export function remember(key, value) {
  try {
    localStorage.setItem(`tonemill-${key}`, JSON.stringify(value));
  } catch {
    // not kept: the choice lasts while the page is open
  }
}

export function recalled(key) {
  try {
    return JSON.parse(localStorage.getItem(`tonemill-${key}`) ?? 'null');
  } catch {
    return null;
  }
}
