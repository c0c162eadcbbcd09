'use strict';
// The page's loss and delay variation against the table of streams that the
// terminal client's tests read too, then what the page adds: the pooled
// figures of a whole test, the datagrams and the result's keys.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const loss = require('../../web/assets/js/loss.js');

const table = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'udp_cases.json'), 'utf8'));
const byName = Object.fromEntries(table.cases.map((c) => [c.name, c]));

function near(actual, expected, what) {
  if (expected === null) assert.equal(actual, null, what);
  else assert.ok(Math.abs(actual - expected) < 1e-9, `${what}: ${actual}, not ${expected}`);
}

test('every shared stream gives the figures worked out by hand', () => {
  assert.ok(table.cases.length >= 10);
  for (const c of table.cases) {
    const f = loss.figures(c.record);
    for (const key of Object.keys(c.expected)) near(f[key], c.expected[key], `${c.name}: ${key}`);
  }
});

test('a stream without a tally says its split is the running count', () => {
  assert.equal(loss.figures(byName['no tally'].record).tallied, false);
  assert.equal(loss.figures(byName['bursty loss'].record).tallied, true);
  // the lost probes' send times, for the chart: 60, 80, 100 and 160 ms from the first
  assert.deepEqual(loss.figures(byName['bursty loss'].record).lostMs, [60, 80, 100, 160]);
});

test('the whole test pools every datagram of every phase', () => {
  const idle = byName['bursty loss'].record;       // 10 sent, 7 counted, 6 answered
  const download = byName['no tally'].record;      // 5 sent, 4 counted (no tally), 4 answered
  const upload = byName['late by a second'].record; // 3 sent, 3 counted, 3 answered (one late)
  const whole = loss.pooled([idle, null, download, upload]);
  assert.equal(whole.sent, 18);
  near(whole.lossUpPct, 100 * (3 + 1 + 0) / 18, 'loss up');
  near(whole.lossDownPct, 100 * 1 / (7 + 4 + 3), 'loss down');
  assert.equal(whole.tallied, false);
  assert.equal(whole.longestLossRun, 3);
  assert.equal(whole.late, 1);
  assert.equal(whole.reordered, 1);
  // every answer in time is 10 ms
  near(whole.rttMedian, 10, 'rtt median');
  // the delay variation of every pair in every phase: all 0 here
  near(whole.ipdvUp, 0, 'ipdv up');
  assert.equal(loss.pooled([null]), null);
  assert.equal(loss.pooled([]), null);
});

test('pooled delay variation and round trips are of all phases together, not the last one', () => {
  const wobbly = byName['no offset'].record; // pairs' |ipdv| up 2 2 4 4, round trips 8 10 9 12 8
  const steady = byName['duplicates'].record; // 0 0 0, round trips 10
  const whole = loss.pooled([steady, wobbly]);
  near(whole.ipdvUp, 4, 'ipdv up p99');
  near(whole.ipdvDown, 1, 'ipdv down p99');
  near(whole.rttMedian, 10, 'rtt median of 10 10 10 10 8 10 9 12 8');
  near(loss.pooled([steady]).ipdvUp, 0, 'one phase alone');
});

test('the jitter estimator and the percentile', () => {
  assert.equal(loss.interarrivalJitter([[0, 5000]]), null);
  near(loss.interarrivalJitter([[0, 5000], [20000, 26000]]), 1 / 16, 'one D of 1 ms');
  const hundred = Array.from({ length: 100 }, (_, i) => 100 - i);
  assert.equal(loss.nearestRank(hundred, 0.99), 99);
  assert.equal(loss.nearestRank(hundred, 0.9), 90);
  assert.equal(loss.nearestRank([4, 1], 0.5), 1);
  assert.equal(loss.nearestRank([], 0.5), null);
  assert.equal(loss.stragglerWaitMs([]), 1000);
  assert.equal(loss.stragglerWaitMs([400, 500, 600]), 1500);
});

test('a request is the UDP layout: magic, version, kind, token, sequence, send time, zeros', () => {
  const token = loss.tokenBytes('00112233445566778899aabbccddeeff');
  const buffer = loss.encodeRequest(token, loss.PROBE, 258, 1234567890123, 172);
  assert.equal(buffer.byteLength, 172);
  const b = new Uint8Array(buffer);
  assert.deepEqual([...b.slice(0, 4)], [0x54, 0x4c, 1, 1]);
  assert.deepEqual([...b.slice(4, 20)], [0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff]);
  assert.deepEqual([...b.slice(20, 24)], [0, 0, 1, 2]);
  assert.equal(new DataView(buffer).getBigUint64(24), 1234567890123n);
  assert.ok(b.slice(32).every((x) => x === 0));
  assert.equal(new Uint8Array(loss.encodeRequest(token, loss.TALLY, 0, 0, 172))[3], 2);
  for (const bad of ['', '0011', '00112233445566778899AABBCCDDEEFF', 'zz112233445566778899aabbccddeeff', null]) {
    assert.equal(loss.tokenBytes(bad), null, String(bad));
  }
});

test('an answer parses from the UDP reply layout; anything else is no answer', () => {
  function reply(kind, size = 172) {
    const buffer = new ArrayBuffer(size);
    const v = new DataView(buffer);
    v.setUint8(0, 0x54); v.setUint8(1, 0x4c); v.setUint8(2, 1); v.setUint8(3, kind);
    v.setUint32(4, 77); v.setBigUint64(8, 5000n); v.setBigUint64(16, 987654321000n); v.setUint32(24, 70);
    return buffer;
  }
  assert.deepEqual(loss.parseReply(reply(0x81)), { tally: false, seq: 77, sendUs: 5000, serverUs: 987654321000, count: 70 });
  assert.equal(loss.parseReply(reply(0x82)).tally, true);
  assert.equal(loss.parseReply(reply(0x01)), null, 'a request');
  assert.equal(loss.parseReply(reply(0x81, 31)), null, 'short');
  const badMagic = reply(0x81); new DataView(badMagic).setUint8(0, 0x55);
  assert.equal(loss.parseReply(badMagic), null);
  assert.equal(loss.parseReply('TL'), null, 'a string message');
});

test('the result carries the whole test\'s loss and delay variation, each only when there is one', () => {
  const whole = loss.pooled([byName['bursty loss'].record]);
  assert.deepEqual(loss.resultKeys(whole), { lossDown: 14.286, lossUp: 30, ipdvDown: 0, ipdvUp: 0 });
  const none = loss.pooled([byName['nothing answered'].record]);
  assert.deepEqual(loss.resultKeys(none), { lossDown: 0, lossUp: 100 });
  assert.deepEqual(loss.resultKeys(null), {});
});
