// A static web server of the tests' own on the loopback address, as any host serves the site:
// each file with its type, nothing else. `wasmType` serves the program as another type, as a
// misconfigured host does; `files` (name to text, changeable while it serves) stands in for the
// site's own files of those names, as an operator's settings do; `handle(req, res)`, when it
// returns true, has answered a request itself (a receiver on the site's own origin).
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
};

function serve(root, { wasmType, files = {}, handle } = {}) {
  const server = http.createServer((req, res) => {
    if (handle && handle(req, res)) return;
    const url = new URL(req.url, 'http://localhost');
    let name = decodeURIComponent(url.pathname);
    if (name.endsWith('/')) name += 'index.html';
    const given = files[name.replace(/^\//, '')];
    if (given !== undefined) {
      const body = Buffer.from(given);
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(name)] || 'application/octet-stream',
                           'Content-Length': body.length, 'Cache-Control': 'no-store' });
      res.end(body);
      return;
    }
    const file = path.join(root, path.normalize(name).replace(/^(\.\.[/\\])+/, ''));
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    const ext = path.extname(file);
    let type = TYPES[ext] || 'application/octet-stream';
    if (ext === '.wasm' && wasmType) type = wasmType;
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': type, 'Content-Length': body.length, 'Cache-Control': 'no-store' });
    res.end(body);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const origin = 'http://127.0.0.1:' + server.address().port;
      resolve({ url: origin + '/', origin, files, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

module.exports = { serve };
