'use strict';
// The earlier, minified edition of the client built by tools/minify.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');
const minifier = require('../../tools/minify/minify.js');

const source = minifier.source();
const shipped = fs.readFileSync(minifier.TARGET, 'utf8');

test('the shipped minified edition is what the tool builds from the current client', async () => {
  assert.equal(shipped, await minifier.build(source));
});

test('the earlier edition uploads random data and sends no result', () => {
  assert.doesNotMatch(shipped, /\/result|fetch\(/);
  assert.match(shipped, /getRandomValues/);
  assert.ok(shipped.length < source.length / 2, 'it is minified');
  // the current client does the opposite
  assert.match(source, /fetch\(url\)/);
  assert.doesNotMatch(source, /getRandomValues/);
});

test('the earlier edition still runs: its computations load and agree', () => {
  const sandbox = { module: { exports: {} }, URLSearchParams };
  vm.runInNewContext(shipped, sandbox);
  const earlier = sandbox.module.exports;
  const current = require('../../web/assets/js/app-2.5.4.js');
  // spread: the sandbox's objects have the other realm's prototype
  assert.deepEqual({ ...earlier.parsePageOptions('http://h/?x=2&s=60&t=d') }, current.parsePageOptions('http://h/?x=2&s=60&t=d'));
  assert.equal(earlier.gaugeOffset(55), current.gaugeOffset(55));
  assert.equal(earlier.reportQuery({ ping: 1 }), '');
  // one file: the meter and the others the page loads beside the client are inside it
  assert.equal(typeof sandbox.brimletMeter.meterTick, 'function');
  assert.equal(typeof sandbox.brimletChart.chartSvg, 'function');
});

test('function replacement matches braces past strings and comments', () => {
  const src = 'var a = 1;\nfunction f(x) {\n  // }\n  var s = "}{";\n  /* { */\n  if (x) { return `}`; }\n}\nfunction g() {}\n';
  assert.equal(minifier.replaceFunction(src, 'f', 'function f() {}'), 'var a = 1;\nfunction f() {}\nfunction g() {}\n');
  assert.throws(() => minifier.replaceFunction(src, 'h', ''), /not found/);
});
