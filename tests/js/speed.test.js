'use strict';
// Live speed with its decays, and the averaging window.
const test = require('node:test');
const assert = require('node:assert/strict');
const meter = require('../../web/assets/js/meter.js');

// Runs ticks every 100 ms from `from` to `to` (ms since the phase start),
// with raw(t) the byte counter; returns the speeds by tick time.
function run(st, { from = 100, to, d = 0, raw }) {
  const speeds = new Map();
  for (let t = from; t <= to; t += 100) speeds.set(t, meter.updateLiveSpeed(st, t, raw(t), d));
  return speeds;
}

test('a steady transfer reads its rate times the overhead factor', () => {
  // 12,500 bytes per ms = 100 Mbit/s
  const st = meter.createLiveSpeed(0.01, 1.04, 7, 6000);
  const speeds = run(st, { to: 12000, raw: (t) => 12500 * t });
  for (const [t, v] of speeds) assert.ok(Math.abs(v - 104) < 1e-9, `${t} ms: ${v}`);
});

test('the slow start fades out after the first decay', () => {
  // 10 Mbit/s for 2 s, then 100 Mbit/s
  const raw = (t) => (t <= 2000 ? 1250 * t : 2500000 + 12500 * (t - 2000));
  const decayed = meter.createLiveSpeed(0.01, 1, 7, 6000);
  const speeds = run(decayed, { to: 12000, raw });
  // before the decay the figure still carries the slow start
  assert.ok(speeds.get(3500) < 80, `at 3.5 s ${speeds.get(3500)}`);
  const end = speeds.get(12000);
  // without the decay it would read (2.5 MB + 125 MB) / 12 s = 85 Mbit/s
  assert.ok(end > 99.7 && end <= 100, `at 12 s ${end}`);
  // upload keeps a tenth instead of a hundredth of the early part
  const upload = meter.createLiveSpeed(0.1, 1, 7, 6000);
  const up = run(upload, { to: 12000, raw }).get(12000);
  assert.ok(up < end - 1 && up > 97.5, `upload at 12 s ${up}`);
});

test('first decay waits for the start-up delay plus half the averaging span', () => {
  const st = meter.createLiveSpeed(0.01, 1, 7, 6000);
  const raw = (t) => 1000 * t;
  run(st, { from: 1300, to: 4700, d: 1.2, raw });
  assert.equal(st.decayed, false);
  const before = st.T;
  meter.updateLiveSpeed(st, 4800, raw(4800), 1.2);
  assert.equal(st.decayed, true);
  assert.equal(st.nextDecay, 14800);
  assert.ok(Math.abs(st.T - (before * 0.01 + 100)) < 1e-9);
});

test('later decays repeat every 10 s until the decay limit', () => {
  for (const [duration, expected] of [[12, [3600]], [60, [3600, 13600, 23600, 33600, 43600, 53600]]]) {
    const st = meter.createLiveSpeed(0.01, 1, 7, meter.decayLimit(duration));
    const decays = [];
    for (let t = 100; t <= duration * 1000 + 3000; t += 100) {
      const T = st.T;
      meter.updateLiveSpeed(st, t, 1000 * t, 0);
      if (st.T < T) decays.push(t);
    }
    assert.deepEqual(decays, expected, `duration ${duration} s`);
  }
});

test('no bytes yet: the live speed stays 0', () => {
  const st = meter.createLiveSpeed(0.01, 1.04, 7, 6000);
  const speeds = run(st, { to: 1000, raw: () => 0 });
  for (const v of speeds.values()) assert.equal(v, 0);
});

test('averaging span and decay limit follow the configured duration', () => {
  assert.equal(meter.averagingSpan(12), 7);
  assert.ok(Math.abs(meter.averagingSpan(10) - 6) < 1e-12);
  assert.equal(meter.averagingSpan(300), 7);
  assert.equal(meter.decayLimit(12), 6000);
  assert.equal(meter.decayLimit(300), 294000);
});

test('averaging records positive speeds from D minus the span on', () => {
  // clock at 1000 ms, measuring time 12.5 s: samples count from 5.5 s on
  const av = meter.createAverager(1000);
  const feed = (now, speed) => meter.feedAverager(av, now, 12.5, 7, speed);
  assert.equal(feed(1000 + 5400, 500), 0);
  assert.equal(feed(1000 + 5500, 90), 90);
  assert.equal(feed(1000 + 5600, 0), 90);
  assert.equal(feed(1000 + 5700, 110), 100);
  assert.equal(feed(1000 + 5800, 130), 110);
  assert.equal(av.count, 3);
});
