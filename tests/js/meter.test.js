'use strict';
// The page's meter and the client's PhaseMeter take the same ticks to the same figures: both
// are held to tests/fixtures/meter_cases.json, the client by its unit tests.
// TACHLINE_WRITE_FIXTURE=1 node --test tests/js/meter.test.js writes the expected figures
// anew from the page's arithmetic, for a change made on purpose; the client must then follow.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const appPath = path.join(__dirname, '..', '..', 'web', 'assets', 'js', 'app-2.5.4.js');
const app = require(appPath);
const appText = fs.readFileSync(appPath, 'utf8');
const fixturePath = path.join(__dirname, '..', '..', 'tests', 'fixtures', 'meter_cases.json');
const fixture = JSON.parse(fs.readFileSync(fixturePath, 'utf8'));

// A number the application script states in its own text: `NAME = 1.5` or `name: 1.5`.
function stated(pattern) {
  const m = new RegExp(pattern + '\\s*[=:]\\s*([\\d.]+)').exec(appText);
  assert.ok(m, `the application script states ${pattern}`);
  return Number(m[1]);
}
const decay = { download: stated('var DECAY_DOWNLOAD'), upload: stated('var DECAY_UPLOAD') };
// the overhead allowance the page takes when neither it nor the address sets one
const adjust = app.configuredSettings().find((s) => s.name === 'dlAdjust').fallback;

// One phase as the page's download and upload ticks run it, from the first tick that sees a
// byte: the start-up delay, the live speed, the averager (from the phase start for a
// download, from the first byte for an upload) and the end of the measuring time.
function pageMeter({ direction, duration_s: duration, ticks }) {
  const span = app.averagingSpan(duration);
  const live = app.createLiveSpeed(decay[direction], adjust, span, app.decayLimit(duration));
  let averager = app.createAverager(0);
  let d = null;
  let measure = 0;
  let result = 0;
  const out = { startup_s: null, live_mbps: [], result_mbps: 0, samples: 0, ended_tick: null, result_text: '0.00' };
  for (let i = 0; i < ticks.length; i++) {
    const [t, raw] = ticks[i];
    if (d === null) {
      if (raw === 0) continue;
      d = t / 1000;
      measure = duration + d;
      if (direction === 'upload') {
        live.speed = 0;
        averager = app.createAverager(t);
      }
      out.startup_s = d;
    }
    const speed = app.updateLiveSpeed(live, t, raw, d);
    result = app.feedAverager(averager, t, measure, span, speed);
    out.live_mbps.push(speed);
    if (t / 1000 >= measure) {
      out.ended_tick = i;
      break;
    }
  }
  out.result_mbps = result;
  out.samples = averager.count;
  out.result_text = result.toFixed(2);
  return out;
}

// The upload figure the page measures from the server's count of a recorded phase.
function pageFromReceived({ duration_s: duration, measure_s: measure, ticks, received, answered_ms: answered }) {
  return app.uploadFromReceived(ticks, 0, measure, app.averagingSpan(duration), adjust,
    (t) => app.receivedAt(received, answered - t), answered);
}

if (process.env.TACHLINE_WRITE_FIXTURE) {
  for (const c of fixture.cases) c.expected = pageMeter(c);
  for (const c of fixture.upload_received) c.expected = { upload_mbps: pageFromReceived(c) };
  fs.writeFileSync(fixturePath, JSON.stringify(fixture, null, 1).replace(/\[\s+([\d.]+),\s+([\d.]+)\s+\]/g, '[$1, $2]') + '\n');
}

test('the fixture has cases of both directions that reach their end', () => {
  assert.ok(fixture.cases.length >= 4);
  for (const direction of ['download', 'upload']) {
    assert.ok(fixture.cases.some((c) => c.direction === direction), direction);
  }
  for (const c of fixture.cases) {
    assert.ok(Number.isInteger(c.expected.ended_tick) && c.expected.ended_tick < c.ticks.length, c.name);
    assert.ok(c.expected.samples > 0, c.name);
  }
});

for (const c of fixture.cases) {
  test(`the page's meter: ${c.name}`, () => {
    const got = pageMeter(c);
    assert.equal(got.startup_s, c.expected.startup_s);
    assert.equal(got.ended_tick, c.expected.ended_tick);
    assert.equal(got.samples, c.expected.samples);
    assert.deepEqual(got.live_mbps, c.expected.live_mbps);
    assert.equal(got.result_mbps, c.expected.result_mbps);
    assert.equal(got.result_text, c.expected.result_text);
    // The report's figure and the read-out show it as printed.
    assert.equal(app.reportQuery({ download: got.result_mbps }).includes(`download=${c.expected.result_text}&`), true);
  });
}

// Recorded through lossy and deep queues, where the server's count moves in bursts: the figure
// is the link's, which the page's own meter run over that count missed by up to 5 %.
for (const c of fixture.upload_received) {
  test(`the upload figure from what the server received: ${c.name}`, () => {
    const got = pageFromReceived(c);
    assert.equal(got, c.expected.upload_mbps);
    const want = c.link_mbps * adjust;
    assert.ok(Math.abs(got / want - 1) <= 0.015, `${got.toFixed(2)} Mbit/s, want ${want.toFixed(2)} ± 1.5 %`);
  });
}
