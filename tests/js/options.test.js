'use strict';
// Page address options: keywords, values, lower-casing and long-wins.
const test = require('node:test');
const assert = require('node:assert/strict');
const client = require('../../web/assets/js/app-2.5.4.js');

const PAGE = 'http://192.168.1.20:3000/';
const DEFAULT = {
  pingSamples: 10, pingTimeOut: 5000, dlThreads: 6, ulThreads: 6,
  dlDuration: 12, ulDuration: 12, dlAdjust: 1.04, upAdjust: 1.04, run: null, test: null, loaded: true
};

function parse(query, base) {
  return client.parsePageOptions(PAGE + query, base);
}

// query -> the fields that differ from the defaults
const ROWS = [
  ['', {}],
  ['?ref=abc&foo', {}],
  // ping / p: above 0, else 10
  ['?ping=5', { pingSamples: 5 }],
  ['?p=3', { pingSamples: 3 }],
  ['?p=0', {}],
  ['?ping=-2', {}],
  ['?ping=abc', {}],
  ['?ping', {}],
  // out / o: above 1, else 5000
  ['?out=2000', { pingTimeOut: 2000 }],
  ['?o=1500', { pingTimeOut: 1500 }],
  ['?out=1', {}],
  ['?out=0.5', {}],
  ['?out=1.5', { pingTimeOut: 1.5 }],
  // xhr / x: above 0 up to 32, both directions
  ['?xhr=2', { dlThreads: 2, ulThreads: 2 }],
  ['?x=32', { dlThreads: 32, ulThreads: 32 }],
  ['?x=40', {}],
  ['?x=33', {}],
  ['?xhr=0', {}],
  ['?xhr', {}],
  ['?xhr=%32', { dlThreads: 2, ulThreads: 2 }],
  // stress / s: named levels
  ['?s=l', { dlDuration: 300, ulDuration: 300 }],
  ['?stress=low', { dlDuration: 300, ulDuration: 300 }],
  ['?s=m', { dlDuration: 600, ulDuration: 600 }],
  ['?stress=medium', { dlDuration: 600, ulDuration: 600 }],
  ['?s=h', { dlDuration: 900, ulDuration: 900 }],
  ['?stress=high', { dlDuration: 900, ulDuration: 900 }],
  ['?s=v', { dlDuration: 1800, ulDuration: 1800 }],
  ['?stress=veryhigh', { dlDuration: 1800, ulDuration: 1800 }],
  ['?s=e', { dlDuration: 3600, ulDuration: 3600 }],
  ['?stress=extreme', { dlDuration: 3600, ulDuration: 3600 }],
  ['?s=d', { dlDuration: 86400, ulDuration: 86400 }],
  ['?stress=day', { dlDuration: 86400, ulDuration: 86400 }],
  ['?s=y', { dlDuration: 31557600, ulDuration: 31557600 }],
  ['?stress=year', { dlDuration: 31557600, ulDuration: 31557600 }],
  // stress / s: whole seconds above 12
  ['?s=5', {}],
  ['?s=12', {}],
  ['?s=13', { dlDuration: 13, ulDuration: 13 }],
  ['?s=60', { dlDuration: 60, ulDuration: 60 }],
  ['?stress=45.9', { dlDuration: 45, ulDuration: 45 }],
  ['?s=lowest', {}],
  ['?stress', {}],
  // clean / c: overhead factor
  ['?clean', { dlAdjust: 1, upAdjust: 1 }],
  ['?c=abc', { dlAdjust: 1, upAdjust: 1 }],
  ['?c=0', { dlAdjust: 1, upAdjust: 1 }],
  ['?c=0.9', { dlAdjust: 1, upAdjust: 1 }],
  ['?c=1', { dlAdjust: 1.01, upAdjust: 1.01 }],
  ['?c=2', { dlAdjust: 1.02, upAdjust: 1.02 }],
  ['?clean=3.8', { dlAdjust: 1.03, upAdjust: 1.03 }],
  ['?clean=4', { dlAdjust: 1.04, upAdjust: 1.04 }],
  ['?clean=5', {}],
  ['?clean=9', {}],
  // run / r: countdown seconds
  ['?run', { run: 0 }],
  ['?r=10', { run: 10 }],
  ['?run=3.7', { run: 3 }],
  ['?run=0', { run: 0 }],
  ['?run=-4', { run: 0 }],
  ['?run=soon', { run: 0 }],
  // test / t: single measurement
  ['?test=download', { test: 'download' }],
  ['?t=d', { test: 'download' }],
  ['?test=upload', { test: 'upload' }],
  ['?t=u', { test: 'upload' }],
  ['?test=ping', { test: 'ping' }],
  ['?t=p', { test: 'ping' }],
  ['?test=jitter', {}],
  ['?test', {}],
  // the whole address is lower-cased first
  ['?Run', { run: 0 }],
  ['?R=10', { run: 10 }],
  ['?T=D', { test: 'download' }],
  ['?S=L', { dlDuration: 300, ulDuration: 300 }],
  ['?Stress=Low', { dlDuration: 300, ulDuration: 300 }],
  ['?XHR=4&PING=3&OUT=900&CLEAN&TEST=UPLOAD', {
    dlThreads: 4, ulThreads: 4, pingSamples: 3, pingTimeOut: 900, dlAdjust: 1, upAdjust: 1, test: 'upload'
  }],
  // long keyword wins over short, in either order, even with a bad value
  ['?p=3&ping=7', { pingSamples: 7 }],
  ['?ping=7&p=3', { pingSamples: 7 }],
  ['?ping=0&p=3', {}],
  ['?o=900&out=1', {}],
  ['?x=8&xhr=2', { dlThreads: 2, ulThreads: 2 }],
  ['?stress=60&s=l', { dlDuration: 60, ulDuration: 60 }],
  ['?c=2&clean=3', { dlAdjust: 1.03, upAdjust: 1.03 }],
  ['?clean=9&c=2', {}],
  ['?r=5&run=2', { run: 2 }],
  ['?t=u&test=d', { test: 'download' }],
  // loaded / l: latency under load, on by default and unless the value says no
  ['?loaded', {}],
  ['?L', {}],
  ['?loaded=1', {}],
  ['?loaded=0', { loaded: false }],
  ['?Loaded=OFF', { loaded: false }],
  ['?l=false', { loaded: false }],
  ['?l=no&loaded', {}],
  ['?loaded=no&l', { loaded: false }],
  // combined, with a fragment
  ['?t=d&xhr=3&s=20#top', { test: 'download', dlThreads: 3, ulThreads: 3, dlDuration: 20, ulDuration: 20 }]
];

test('page address options', async (t) => {
  for (const [query, changes] of ROWS) {
    await t.test(query || '(none)', () => {
      assert.deepEqual(parse(query), { ...DEFAULT, ...changes });
    });
  }
});

test('clean of 5 or more and out-of-range values keep the page configuration', () => {
  const base = { dlAdjust: 1.07, upAdjust: 1.07, dlThreads: 4, ulThreads: 3, pingSamples: 20 };
  const opts = parse('?clean=7&x=99&s=5', base);
  assert.equal(opts.dlAdjust, 1.07);
  assert.equal(opts.upAdjust, 1.07);
  assert.equal(opts.dlDuration, 12);
  // invalid stream and probe counts fall back to the fixed defaults
  assert.equal(opts.dlThreads, 6);
  assert.equal(opts.ulThreads, 6);
  assert.equal(parse('?p=0', base).pingSamples, 10);
  assert.equal(parse('', base).pingSamples, 20);
});

test('query splitting', () => {
  assert.deepEqual(client.parseQuery('http://h/?A=1&b&c=x%20y&&d='), { a: '1', b: null, c: 'x y', d: '' });
  assert.deepEqual(client.parseQuery('http://h/index.html'), {});
  // a broken escape keeps its text instead of failing
  assert.deepEqual(client.parseQuery('http://h/?s=%zz'), { s: '%zz' });
});
