#!/usr/bin/env node
// Serves the built page (build-web/site, from `make web`) on this computer only:
//
//   node web/serve.mjs [PORT] [FOLDER]      then open http://127.0.0.1:PORT/ (8000 by default)
//
// Any static file server does; this one needs nothing but node, binds to 127.0.0.1, and serves
// files only from inside the folder. The browser test starts it too (startServer).
import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.webmanifest': 'application/manifest+json',
};

export const DEFAULT_SITE = join(dirname(fileURLToPath(import.meta.url)), '..', 'build-web', 'site');

// Resolves to the listening server; port 0 picks a free one (server.address().port).
export function startServer(root = DEFAULT_SITE, port = 8000) {
  const base = resolve(root);
  const server = createServer(async (request, response) => {
    let path;
    try {
      path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    } catch {
      response.writeHead(400).end();
      return;
    }
    const file = normalize(join(base, path.endsWith('/') ? `${path}index.html` : path));
    if (file !== base && !file.startsWith(base + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error('not a file');
      const body = await readFile(file);
      response.writeHead(200, {
        'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-cache',
      });
      response.end(request.method === 'HEAD' ? undefined : body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' }).end('Not found\n');
    }
  });
  return new Promise((resolvePromise, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolvePromise(server));
  });
}

if (process.argv[1] !== undefined && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = Number(process.argv[2] ?? 8000);
  const root = process.argv[3] ?? DEFAULT_SITE;
  try {
    await stat(join(root, 'index.html'));
  } catch {
    console.error(`tonemill: ${join(root, 'index.html')}: not found (run \`make web\` first)`);
    process.exit(1);
  }
  const server = await startServer(root, port);
  console.log(`Serving ${root} at http://127.0.0.1:${server.address().port}/ (Ctrl-C stops)`);
}
