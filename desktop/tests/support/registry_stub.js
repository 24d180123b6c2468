#!/usr/bin/env node
// A package registry on loopback for the adapter install tests: it serves the packument of
// @halvex/adapter and its tarballs. Every version is made from one tarball packed by npm, with the
// version inside its package.json rewritten, so one `npm pack` serves a whole suite.
//
//   node registry_stub.js <tarball> <versions file> <port file>
//
// The versions file holds a JSON array of version texts in registry order; it is read again on
// each request, so a test publishes a version by rewriting it. The port is written once listening.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const zlib = require('zlib');

const [tarballPath, versionsPath, portPath] = process.argv.slice(2);
const base = zlib.gunzipSync(fs.readFileSync(tarballPath));
const built = new Map();

// The tar archive with package/package.json's version replaced (ustar headers rewritten).
function withVersion(version) {
  const out = [];
  for (let at = 0; at + 512 <= base.length;) {
    const header = Buffer.from(base.subarray(at, at + 512));
    if (header.every((b) => b === 0)) break;
    const name = header.subarray(0, 100).toString('utf8').replace(/\0.*$/s, '');
    const size = parseInt(header.subarray(124, 136).toString('ascii').replace(/\0.*$/s, '').trim() || '0', 8);
    let body = base.subarray(at + 512, at + 512 + size);
    if (name === 'package/package.json') {
      const manifest = JSON.parse(body.toString('utf8'));
      manifest.version = version;
      body = Buffer.from(JSON.stringify(manifest, null, 2) + '\n');
      header.write(body.length.toString(8).padStart(11, '0') + '\0', 124, 12, 'ascii');
      header.fill(' ', 148, 156);
      let sum = 0;
      for (const b of header) sum += b;
      header.write(sum.toString(8).padStart(6, '0') + '\0 ', 148, 8, 'ascii');
    }
    const padded = Buffer.alloc(Math.ceil(body.length / 512) * 512);
    body.copy(padded);
    out.push(header, padded);
    at += 512 + Math.ceil(size / 512) * 512;
  }
  out.push(Buffer.alloc(1024));
  return zlib.gzipSync(Buffer.concat(out));
}

function tarball(version) {
  if (!built.has(version)) built.set(version, withVersion(version));
  return built.get(version);
}

function packument(port) {
  const versions = JSON.parse(fs.readFileSync(versionsPath, 'utf8'));
  const doc = { name: '@halvex/adapter', 'dist-tags': {}, versions: {} };
  for (const version of versions) {
    const bytes = tarball(version);
    doc.versions[version] = {
      name: '@halvex/adapter',
      version,
      bin: { 'halvex-adapter': 'dist/cli.js' },
      dist: {
        tarball: `http://127.0.0.1:${port}/tarballs/halvex-adapter-${version}.tgz`,
        shasum: crypto.createHash('sha1').update(bytes).digest('hex'),
        integrity: 'sha512-' + crypto.createHash('sha512').update(bytes).digest('base64'),
      },
    };
    if (!version.includes('-')) doc['dist-tags'].latest = version;
  }
  return doc;
}

const server = http.createServer((req, res) => {
  const port = server.address().port;
  const url = decodeURIComponent(req.url.split('?')[0]);
  if (url === '/@halvex/adapter') {
    const body = JSON.stringify(packument(port));
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(body);
  }
  const match = /^\/tarballs\/halvex-adapter-(.+)\.tgz$/.exec(url);
  if (match) {
    const listed = JSON.parse(fs.readFileSync(versionsPath, 'utf8'));
    if (listed.includes(match[1])) {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      return res.end(tarball(match[1]));
    }
  }
  res.writeHead(404, { 'content-type': 'application/json' });
  return res.end('{"error":"not found"}');
});

server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portPath + '.tmp', String(server.address().port));
  fs.renameSync(portPath + '.tmp', portPath);
});
