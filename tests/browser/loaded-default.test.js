'use strict';
// Latency under load is measured by default, over the probe socket beside
// the six streams of each phase, so a default test shows its grade; turned
// off in the settings (and so remembered), a test sends exactly the requests
// it sent before there was such a measurement: no socket, no probe under
// load, one HTTP connection's worth of requests at a time per stream.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

// Runs before the page's scripts: notes every WebSocket and worker the page makes.
function socketRecorder() {
  const made = [];
  window.__made = made;
  for (const name of ['WebSocket', 'Worker']) {
    const Real = window[name];
    if (typeof Real !== 'function') continue;
    window[name] = class extends Real {
      constructor(url, ...rest) {
        super(url, ...rest);
        made.push(name + (name === 'WebSocket' ? ' ' + new URL(String(url)).pathname : ''));
      }
    };
  }
}

// A test from /?run with phases of 3 s; the page's requests, in order, as kinds.
async function runTest(session, address) {
  const { page } = session;
  await page.goto(shared.server.origin + address);
  await h.waitStatus(page, 'All done', 45000);
  const log = await h.pageLog(page);
  const kinds = log.xhr.map((x) => `${x.method} ${x.url.split('?')[0]}`);
  // consecutive repeats run together: the pattern of the test
  const pattern = kinds.filter((k, i) => k !== kinds[i - 1]);
  const engine = await page.evaluate(() => {
    const e = window.brimletEngine;
    return { loaded: e.options.loaded, made: window.__made, down: e.dl.probes.length, up: e.ul.probes.length };
  });
  return { log, kinds, pattern, engine };
}

async function openSession() {
  const session = await h.openPage(shared.browser, { phaseSeconds: 3 });
  await session.page.addInitScript(socketRecorder);
  return session;
}

test('a default test measures latency under load over the socket, keeps six streams and shows its grade', { timeout: 60000 }, async () => {
  const session = await openSession();
  const { page } = session;
  // the setting is on, and says what it does in one line
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await page.click('#settingsButtonDesk');
  assert.equal(await page.isChecked('#settingsPanel input[name=loaded]'), true);
  const note = await page.getAttribute('#settingsPanel input[name=loaded]', 'aria-describedby');
  assert.match(await page.textContent('#' + note), /^Times a few bytes to the server and back .*\.$/);
  await page.keyboard.press('Escape');
  const { log, kinds, pattern, engine } = await runTest(session, '/?run');
  assert.equal(engine.loaded, true);
  // (the worker's own socket is out of this page's reach)
  assert.deepEqual(engine.made, ['Worker'], 'the probe socket, on a worker of its own');
  assert.ok(engine.down >= 3 && engine.up >= 3, `probes under load: ${engine.down} down, ${engine.up} up`);
  // the probes take no HTTP connection: the same requests as without them
  assert.deepEqual(pattern, ['GET upload', 'GET downloading', 'POST upload', 'GET received']);
  assert.equal(kinds.filter((k) => k === 'GET upload').length, 11);
  assert.equal(log.xhr.filter((x) => x.url.startsWith('downloading') && !x.chained).length, 6, 'six download streams');
  assert.equal(log.xhr.filter((x) => x.method === 'POST' && !x.chained).length, 6, 'six upload streams');
  assert.match(await page.textContent('#loadedPingDesk'), /^loaded \u2193[\d.]+ \u2191[\d.]+ ms$/);
  assert.match((await page.innerText('#gradeLine')).replace(/\s+/g, ' ').trim(), /^Grade (A\+|A|B|C|D|F) \u00b7 \d+ RPM \? /);
  assert.deepEqual(session.errors, []);
  await session.context.close();
});

test('turned off in the settings: remembered, and the test sends what it always sent', { timeout: 60000 }, async () => {
  const session = await openSession();
  const { page } = session;
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await page.click('#settingsButtonDesk');
  await page.setChecked('#settingsPanel input[name=loaded]', false);
  await Promise.all([page.waitForNavigation(), page.click('#settingsApply')]);
  await h.waitReady(page);
  assert.equal(await page.evaluate(() => localStorage.getItem('brimlet-loaded')), '0');
  // the next visit, without the address saying so
  const { log, kinds, pattern, engine } = await runTest(session, '/?run');
  assert.equal(engine.loaded, false);
  assert.deepEqual(engine.made, [], 'no socket and no worker');
  assert.deepEqual([engine.down, engine.up], [0, 0]);
  assert.deepEqual(pattern, ['GET upload', 'GET downloading', 'POST upload', 'GET received']);
  assert.equal(kinds.filter((k) => k === 'GET upload').length, 11);
  assert.equal(kinds.filter((k) => k === 'GET received').length, 1);
  assert.equal(log.xhr.filter((x) => x.url.startsWith('downloading') && !x.chained).length, 6);
  assert.equal(log.xhr.filter((x) => x.method === 'POST' && !x.chained).length, 6);
  assert.deepEqual(log.fetches.map((f) => new URL(f.url, 'http://h').pathname), ['/result']);
  assert.equal(await page.textContent('#loadedPingDesk'), '');
  assert.equal(await page.isVisible('#gradeLine'), false);
  assert.deepEqual(session.errors, []);
  await session.context.close();
});

test("a probe's round trip is not the time the page's own thread was busy when its echo came", { timeout: 60000 }, async () => {
  const session = await openSession();
  const { page } = session;
  // the page's thread stays busy for 120 ms after each probe leaves, as it is while it takes in a download
  await page.addInitScript(() => {
    const busy = (send) => function (...args) {
      const out = send.apply(this, args);
      const until = performance.now() + 120;
      while (performance.now() < until) { /* busy */ }
      return out;
    };
    WebSocket.prototype.send = busy(WebSocket.prototype.send);
    if (window.Worker) Worker.prototype.postMessage = busy(Worker.prototype.postMessage);
  });
  await page.goto(shared.server.origin + '/?loaded&t=d');
  await h.waitStatus(page, 'All done', 45000);
  const probes = await page.evaluate(() => window.brimletEngine.dl.probes.filter((p) => p.ms !== null).map((p) => p.ms));
  assert.ok(probes.length >= 3, `${probes.length} probes`);
  // on loopback an echo takes well under a millisecond; the page's thread was busy for 120
  const sorted = probes.slice().sort((a, b) => a - b);
  assert.ok(sorted[sorted.length >> 1] < 30, `round trips ${sorted.join(', ')} ms`);
  assert.deepEqual(session.errors, []);
  await session.context.close();
});
