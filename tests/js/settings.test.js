'use strict';
// The settings panel's choices, written to the page address and read back.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const client = require('../../web/assets/js/app-2.5.4.js');

const PAGE = fs.readFileSync(path.join(__dirname, '..', '..', 'web', 'index.html'), 'utf8');

// The values each <select name=...> of the panel offers.
function offered(name) {
  const m = PAGE.match(new RegExp('<select name="' + name + '"[^>]*>([\\s\\S]*?)</select>'));
  assert.ok(m, 'panel has a ' + name + ' list');
  return [...m[1].matchAll(/<option value="([^"]*)"/g)].map((o) => o[1]);
}

test('the panel offers test kinds, streams, durations and automatic start', () => {
  assert.deepEqual(offered('test'), ['full', 'download', 'upload', 'ping']);
  assert.ok(offered('streams').includes('6'));
  assert.ok(offered('duration').includes('12'));
  assert.ok(offered('autostart').includes('off'));
});

test('every offered choice survives the round trip through the address', () => {
  const autostart = (v) => (v === 'off' ? null : Number(v));
  for (const test of offered('test')) {
    for (const streams of offered('streams').map(Number)) {
      for (const duration of offered('duration').map(Number)) {
        for (const auto of offered('autostart').map(autostart)) {
          // a single measurement starts by itself: the panel offers no "off" for it
          if (test !== 'full' && auto === null) continue;
          for (const loaded of [false, true]) {
            const choice = { test, streams, duration, autostart: auto, loaded };
            const query = client.settingsQuery(choice);
            const opts = client.parsePageOptions('http://h:3000/' + (query ? '?' + query : ''));
            assert.deepEqual(client.settingsFromOptions(opts), choice, query);
          }
        }
      }
    }
  }
});

test('a single measurement typed without run shows as starting at once', () => {
  const opts = client.parsePageOptions('http://h:3000/?t=u');
  assert.equal(client.settingsFromOptions(opts).autostart, 0);
  // and "at once" adds no countdown to its address
  assert.equal(client.settingsQuery({ test: 'upload', streams: 6, duration: 12, autostart: 0 }), 'test=upload');
});

test('Apply keeps the address options the panel does not manage', () => {
  // latency under load is on unless turned off, so only "off" is written
  const choice = { test: 'download', streams: 2, duration: 12, autostart: 0, loaded: false };
  const rows = [
    ['', '/?test=download&xhr=2&loaded=off'],
    ['?clean=2&ref=mail', '/?clean=2&ref=mail&test=download&xhr=2&loaded=off'],
    // managed ones are replaced, whatever their case or short form
    ['?XHR=8&t=u&S=L&Run=5&l&o=900', '/?o=900&test=download&xhr=2&loaded=off'],
    ['?p=5&stress=60&loaded', '/?p=5&test=download&xhr=2&loaded=off']
  ];
  for (const [search, href] of rows) assert.equal(client.settingsHref('/', search, choice), href, search);
  assert.equal(client.settingsHref('/', '?clean', { test: 'full', streams: 6, duration: 12, autostart: null, loaded: true }), '/?clean');
  assert.equal(client.settingsHref('/', '?run&loaded=0', { test: 'full', streams: 6, duration: 12, autostart: null, loaded: true }), '/');
  assert.equal(client.settingsHref('/', '?run', { test: 'full', streams: 6, duration: 12, autostart: null, loaded: false }), '/?loaded=off');
});

test('the default choice leaves the address bare', () => {
  assert.equal(client.settingsQuery({ test: 'full', streams: 6, duration: 12, autostart: null }), '');
  assert.equal(client.settingsQuery({ test: 'upload', streams: 2, duration: 60, autostart: 10 }),
    'test=upload&xhr=2&stress=60&run=10');
  assert.equal(client.settingsQuery({ test: 'full', streams: 6, duration: 12, autostart: 0 }), 'run');
});

test('the end-of-test link keeps the options and starts at once', () => {
  const rows = [
    ['/', '', '/?run'],
    ['/', '?run', '/?run'],
    ['/index.html', '?xhr=2&R=10', '/index.html?xhr=2&run'],
    ['/', '?RUN=5&t=d&s=60', '/?t=d&s=60&run'],
    ['/', '?ref=mail&rerun=1', '/?ref=mail&rerun=1&run']
  ];
  for (const [pathname, search, href] of rows) assert.equal(client.rerunHref(pathname, search), href);
  // and the link really asks for an immediate start
  assert.equal(client.parsePageOptions('http://h' + client.rerunHref('/', '?r=30')).run, 0);
});
