'use strict';
// What the client does when the server goes away mid-test: the pause
// before a failed request is retried, and the rule that ends the phase.
const test = require('node:test');
const assert = require('node:assert/strict');
const client = require('../../web/assets/js/app-2.5.4.js');

test('retry pause: 250 ms doubling to 2 s, none before the first failure', () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 9, 40].map(client.backoffDelay), [0, 250, 500, 1000, 2000, 2000, 2000, 2000]);
});

// A stream whose requests fail at once (a refused connection) for `downFor`
// ms of virtual time and succeed after that; returns the send times.
function runStream(t, { downFor, until }) {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 0 });
  const sends = [];
  const slot = { failures: 0, timer: null };
  function send() {
    const at = Date.now();
    sends.push(at);
    if (at >= until) return;
    const ok = at >= downFor;
    // a success takes 100 ms to transfer, a failure ends at once
    if (ok) setTimeout(() => client.scheduleRetry(slot, true, send), 100);
    else client.scheduleRetry(slot, false, send);
  }
  send();
  // in small steps, so each timer runs at its own virtual time
  for (let now = 0; now <= until; now += 10) t.mock.timers.tick(10);
  return sends;
}

test('a stream facing a refused connection waits longer each time', (t) => {
  const sends = runStream(t, { downFor: Infinity, until: 10000 });
  assert.deepEqual(sends, [0, 250, 750, 1750, 3750, 5750, 7750, 9750, 11750].filter((x) => x <= 10000));
});

test('a success resets the pause: the next request goes at once', (t) => {
  const sends = runStream(t, { downFor: 700, until: 1300 });
  // failures at 0 and 250, success at 750 (+100 ms each) with no pause in between
  assert.deepEqual(sends, [0, 250, 750, 850, 950, 1050, 1150, 1250]);
});

test('six streams on a vanished server send at most a few requests a second', (t) => {
  // 5 s until the stall rule ends the phase
  const perStream = runStream(t, { downFor: Infinity, until: 5000 }).filter((x) => x < 5000).length;
  assert.ok(6 * perStream <= 30, `${6 * perStream} requests in 5 s`);
});

test('stall rule: 10 s without any progress, or 5 s without a byte', () => {
  const rows = [
    // t, t0, lastByteAt -> stalled?
    [9999, 0, null, false],
    [10000, 0, null, true],
    [12000, 3000, null, false],
    [8000, 0, 3001, false],
    [8001, 0, 3001, true],
    [30000, 0, 29000, false]
  ];
  for (const [t, t0, last, want] of rows) assert.equal(client.phaseStalled(t, t0, last), want, JSON.stringify([t, t0, last]));
});

test('median of the probes under load', () => {
  assert.equal(client.median([]), null);
  assert.equal(client.median([48]), 48);
  assert.equal(client.median([50, 10, 40]), 40);
  assert.equal(client.median([1, 9, 3, 7]), 5);
});

test('the server address shown on the page', () => {
  const rows = [
    ['192.168.1.20:3000', '192.168.1.20:3000 (IPv4)'],
    ['[fe80::1]:3001', '[fe80::1]:3001 (IPv6)'],
    ['[::1]:3000', '[::1]:3000 (IPv6)'],
    ['nas.local:3000', 'nas.local:3000']
  ];
  for (const [host, text] of rows) assert.equal(client.describeServer(host).text, text);
});

test('the final announcement names each measured figure in words', () => {
  assert.equal(client.resultAnnouncement({ ping: 3.4, jitter: 0.6, loadedDownload: 48.2, loadedUpload: 118, grade: 'C', rpm: 714,
    download: 941.237, upload: 0.5 }),
    'Ping 3.4 milliseconds. Jitter 0.6 milliseconds. Ping under download load 48.2 milliseconds. Ping under upload load 118 milliseconds. ' +
    'Bufferbloat grade C, 714 round trips per minute. Download 941.2 megabits per second. Upload 0.500 megabits per second.');
  assert.equal(client.resultAnnouncement({ ping: 3, jitter: NaN, loaded: null, download: null, upload: 12 }),
    'Ping 3.0 milliseconds. Upload 12.0 megabits per second.');
});
