#!/usr/bin/env node
/*
 * Builds web/assets/js/app-2.5.4.min.js, the earlier edition of the test
 * client, from the current client source (the page options, the meter, the
 * chart, the loss figures and the application script, in the order the page loads them, in one
 * file): the upload body is random data instead of zeros, and there is no
 * result report and no loss stream. No page loads it.
 * An edition with a content of its own, shipped as it is: not a minified page client.
 *
 *   node tools/minify/minify.js           write the file
 *   node tools/minify/minify.js --check   exit 1 if the file is out of date
 */
'use strict';

const fs = require('fs');
const path = require('path');
const { minify } = require('terser');

const ROOT = path.resolve(__dirname, '..', '..');
const SCRIPTS = path.join(ROOT, 'web', 'assets', 'js');
// The client's scripts in the page's order; the application script, last, takes the others'
// functions from the globals they set.
const SOURCES = ['options.js', 'meter.js', 'chart.js', 'loss.js', 'app-2.5.4.js'].map((name) => path.join(SCRIPTS, name));
const TARGET = path.join(SCRIPTS, 'app-2.5.4.min.js');

// The current client as one text.
function source() {
  return SOURCES.map((file) => fs.readFileSync(file, 'utf8')).join('\n');
}

const BANNER = '/*! Brimlet speed test client 2.5.4, earlier edition: random upload data, no result report */';

// Replacements that turn the current client into the earlier edition.
const EARLIER_EDITION = {
  // Upload body: one block of random bytes referenced `blocks` times.
  uploadBody: `function uploadBody(blocks) {
    if (uploadBodyCache === null) {
      var bytes = new Uint8Array(MIB);
      for (var off = 0; off < MIB; off += 65536) {
        crypto.getRandomValues(bytes.subarray(off, off + 65536));
      }
      uploadBlock = new Blob([bytes]);
      var parts = [];
      for (var i = 0; i < blocks; i++) parts.push(uploadBlock);
      uploadBodyCache = new Blob(parts);
    }
    return uploadBodyCache;
  }`,
  // No report: the figures stay on the page.
  sendReport: `function sendReport() {
    return Promise.resolve();
  }`,
  reportQuery: `function reportQuery() {
    return '';
  }`,
  // No loss stream: it came later, with its signalling request.
  streamOn: `function streamOn() {
    return false;
  }`,
  postOffer: `function postOffer() {
    return Promise.reject(new Error('no loss stream'));
  }`
};

// Index just past the brace that closes the block opening at `open`.
// Skips string literals and comments; the replaced functions hold no
// regular-expression literals.
function blockEnd(src, open) {
  let depth = 0;
  for (let i = open; i < src.length; i++) {
    const ch = src[i];
    if (ch === '"' || ch === "'" || ch === '`') {
      for (i++; i < src.length && src[i] !== ch; i++) if (src[i] === '\\') i++;
    } else if (ch === '/' && src[i + 1] === '/') {
      i = src.indexOf('\n', i);
      if (i < 0) break;
    } else if (ch === '/' && src[i + 1] === '*') {
      i = src.indexOf('*/', i + 2) + 1;
      if (i <= 0) break;
    } else if (ch === '{') {
      depth++;
    } else if (ch === '}') {
      depth--;
      if (depth === 0) return i + 1;
    }
  }
  throw new Error('unbalanced braces after offset ' + open);
}

// Replaces the one declaration `function name(` in src.
function replaceFunction(src, name, replacement) {
  const marker = 'function ' + name + '(';
  const start = src.indexOf(marker);
  if (start < 0) throw new Error('function ' + name + ' not found');
  if (src.indexOf(marker, start + 1) >= 0) throw new Error('function ' + name + ' declared twice');
  const end = blockEnd(src, src.indexOf('{', start));
  return src.slice(0, start) + replacement + src.slice(end);
}

function earlierEditionSource(src) {
  let out = src;
  for (const name of Object.keys(EARLIER_EDITION)) out = replaceFunction(out, name, EARLIER_EDITION[name]);
  return out;
}

async function build(src) {
  const result = await minify(earlierEditionSource(src), {
    ecma: 5,
    compress: { passes: 2 },
    mangle: true,
    format: { comments: false, preamble: BANNER, ascii_only: true }
  });
  const code = result.code + '\n';
  if (/\/result|fetch\(/.test(code)) throw new Error('earlier edition still reports results');
  if (code.indexOf('getRandomValues') < 0) throw new Error('earlier edition does not upload random data');
  return code;
}

async function main() {
  const code = await build(source());
  if (process.argv.includes('--check')) {
    const current = fs.existsSync(TARGET) ? fs.readFileSync(TARGET, 'utf8') : '';
    if (current !== code) {
      console.error(path.relative(ROOT, TARGET) + ' is out of date: run node tools/minify/minify.js');
      process.exit(1);
    }
    return;
  }
  fs.writeFileSync(TARGET, code);
  console.log('wrote ' + path.relative(ROOT, TARGET) + ' (' + Buffer.byteLength(code) + ' bytes)');
}

module.exports = { build, earlierEditionSource, replaceFunction, source, SOURCES, TARGET };

if (require.main === module) {
  main().catch((err) => {
    console.error(err.message);
    process.exit(1);
  });
}
