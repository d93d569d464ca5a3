// The page's service worker: keeps a copy of the page and the converter, so that once loaded
// the page works without the network, and opens at once however slow the network is. The page's
// own files are served from the copy of this build without asking the network; a new build
// (whose sw.js names another version: `make web` writes it) is fetched behind, while the copy
// plays, and takes over from the next opening. Any other request of the site goes to the
// network first and falls back to the copy when the network fails.
const VERSION = 'dev';
const PREFIX = 'tonemill-page';
const CACHE = `${PREFIX}-${VERSION}`;
const FILES = ['./', 'index.html', 'style.css', 'app.mjs', 'picture.mjs', 'pitch.mjs', 'songs.mjs', 'tonemill.mjs', 'worker.mjs',
  'zip.mjs', 'player.worklet.js', 'tonemill-core.mjs', 'tonemill-core.wasm', 'manifest.webmanifest', 'icon.svg',
  'messages.mjs', 'state.mjs', 'view.mjs', 'words.mjs', 'library.mjs', 'workers.mjs', 'sound.mjs', 'downloads.mjs', 'files.mjs'];
const OWN = new Set(FILES.map((file) => new URL(file, self.location.href).href));

self.addEventListener('install', (event) => {
  // Fetched past the HTTP cache: the copy is this build's files, not what a cache kept of an older one.
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((file) => new Request(file, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((name) => name.startsWith(PREFIX) && name !== CACHE).map((name) => caches.delete(name))))
    .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  const url = new URL(request.url);
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    url.search = '';
    if (OWN.has(url.href)) {
      const copy = await cache.match(url.href);
      if (copy !== undefined) return copy;
    }
    try {
      const response = await fetch(request);
      if (response.ok) await cache.put(request, response.clone());
      return response;
    } catch (error) {
      const copy = await cache.match(request, { ignoreSearch: true });
      if (copy !== undefined) return copy;
      throw error;
    }
  })());
});
