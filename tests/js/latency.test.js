'use strict';
// Latency bookkeeping: probe budget, round-trip times, ping and jitter.
const test = require('node:test');
const assert = require('node:assert/strict');
const client = require('../../web/assets/js/app-2.5.4.js');

// Drives the probe loop the way the engine does: each outcome is a
// round-trip time in ms, or null for a failed probe (404, error, time-out).
// Returns how many probes were sent and the server's result.
function probe(outcomes, samples = 10) {
  const lat = client.createLatency(samples);
  let sent = 0;
  for (;;) {
    const r = outcomes[sent];
    sent += 1;
    if (r === undefined) throw new Error('more probes sent than scripted: ' + sent);
    if (r === null) client.latencyFailure(lat);
    else client.latencySuccess(lat, r);
    if (!client.latencyNext(lat)) break;
  }
  return { sent, lat, result: client.latencyResult(lat, 0.5) };
}

test('all probes succeed: 11 probes with the default budget', () => {
  const { sent, result } = probe([4, 3.2, 5, 3.9, 4.4, 3.5, 6, 3.3, 4, 3.6, 5.1]);
  assert.equal(sent, 11);
  assert.equal(result.ping, 3.2);
});

test('a failed probe uses up two of the budget', () => {
  const rows = [
    // failures at these positions -> probes sent
    [[], 11],
    [[2], 10],
    [[0], 10],
    [[2, 5], 9],
    [[0, 1, 2, 3, 4], 6]
  ];
  for (const [failAt, expected] of rows) {
    const outcomes = Array.from({ length: 20 }, (_, i) => (failAt.includes(i) ? null : 2 + i / 10));
    assert.equal(probe(outcomes).sent, expected, `failures at ${failAt}`);
  }
  // only failures: the phase still ends, with no result
  const allFail = probe(Array(20).fill(null));
  assert.equal(allFail.sent, 6);
  assert.equal(allFail.result, null);
  // the budget follows pingSamples
  assert.equal(probe(Array(20).fill(1), 3).sent, 4);
});

test('fewer than two successes give no result', () => {
  const fails = Array(12).fill(null);
  assert.equal(probe([null, null, 2.5, ...fails]).result, null);
  assert.deepEqual(probe([null, 2.5, null, null, 3.5, ...fails]).result, { ping: 2.5, jitter: 1 });
});

test('a zero or negative time counts as 0.1', () => {
  const { lat, result } = probe([0, 0, -1, 0.4, 0, 0, 0, 0, 0, 0, 0]);
  assert.deepEqual(lat.times.slice(0, 4), [0.1, 0.1, 0.1, 0.4]);
  assert.equal(result.ping, 0.1);
  assert.equal(result.ping.toFixed(1), '0.1');
});

test('jitter is the mean of the smallest half of the successive differences', () => {
  // differences 2, 5, 0.4, 6.4 -> smallest two: 0.4 and 2 -> 1.2
  const lat = client.createLatency(10);
  for (const r of [5, 3, 8, 8.4, 2]) client.latencySuccess(lat, r);
  assert.deepEqual(lat.jitters, [2, 5, 0.4, 6.4]);
  assert.deepEqual(client.latencyResult(lat, 0.5), { ping: 2, jitter: 1.2 });

  // 11 successes: the 5 smallest of 10 differences, rounded to one decimal
  const { lat: lat11, result } = probe([10, 11, 10, 12, 10, 10.3, 10, 20, 10, 10.1, 10]);
  assert.deepEqual(lat11.jitters, [1, 1, 2, 2, 0.3, 0.3, 10, 10, 0.1, 0.1]);
  assert.equal(result.jitter, 0.4); // (0.1 + 0.1 + 0.3 + 0.3 + 1) / 5 = 0.36
  assert.equal(result.ping, 10);
});

test('differences are rounded to one decimal before they are averaged', () => {
  const lat = client.createLatency(10);
  for (const r of [1.26, 1.5, 1.23]) client.latencySuccess(lat, r);
  assert.deepEqual(lat.jitters, [0.2, 0.3]);
});

test('two successes: the single difference is shown as the jitter', () => {
  const lat = client.createLatency(10);
  client.latencySuccess(lat, 3);
  client.latencySuccess(lat, 4.5);
  assert.deepEqual(client.latencyResult(lat, 0.5), { ping: 3, jitter: 1.5 });
});

test('round-trip time: the probe\'s own resource entry, else wall time', () => {
  const url = 'http://10.0.0.1:3000/upload?n=0.123';
  const entry = { entryType: 'resource', initiatorType: 'xmlhttprequest', name: url, duration: 3.46 };
  const rows = [
    ['own entry', entry, 0, 3.5],
    ['other request', { ...entry, name: 'http://10.0.0.1:3000/upload?n=0.9' }, 0, 7],
    ['not from XMLHttpRequest', { ...entry, initiatorType: 'fetch' }, 0, 7],
    ['not a resource entry', { ...entry, entryType: 'mark' }, 0, 7],
    ['no entry', undefined, 0, 7],
    ['budget count at the buffer size', entry, 250, 3.5],
    ['budget count past the buffer size', entry, 251, 7]
  ];
  for (const [name, e, c, expected] of rows) {
    assert.equal(client.roundTripTime(e, url, 7.9, c), expected, name);
  }
});
