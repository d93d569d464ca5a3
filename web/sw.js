// The page's service worker: keeps a copy of the page and the converter, so that once loaded
// the page works without the network. Every request of the site goes to the network first
// (so a new build is seen at once) and falls back to the copy when the network fails.
const CACHE = 'tonemill-page';
const FILES = ['./', 'index.html', 'style.css', 'app.mjs', 'picture.mjs', 'tonemill.mjs', 'worker.mjs',
  'zip.mjs', 'player.worklet.js', 'tonemill-core.mjs', 'tonemill-core.wasm', 'manifest.webmanifest', 'icon.svg'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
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
