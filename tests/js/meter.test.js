'use strict';
// The page's meter and the client's PhaseMeter are held to one table of ticks,
// tests/fixtures/meter_cases.json, the client by its unit tests. The page's meter is run
// here as the page runs it, to the tick that ends its phase; where the client ends a phase
// elsewhere by design, the case's `client` states at which tick and with which figures.
// TACHLINE_WRITE_FIXTURE=1 node --test tests/js/meter.test.js writes the expected figures
// anew from the page's meter, for a change made on purpose; the client must then follow.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const app = require('../../web/assets/js/app-2.5.4.js');
const meter = require('../../web/assets/js/meter.js');
const fixturePath = path.join(__dirname, '..', '..', 'tests', 'fixtures', 'meter_cases.json');
const fixture = JSON.parse(fs.readFileSync(fixturePath, 'utf8'));

// the overhead allowance the page takes when neither it nor the address sets one
const adjust = app.configuredSettings().find((s) => s.name === 'dlAdjust').fallback;

// One phase through the page's meter. The page's phase starts at its first progress event,
// the fixture's at the first tick that saw a byte; from there every tick goes to the meter
// until it says the phase has ended. Also noted: the meter's state at the tick that reaches
// the measuring time, where the client ends every phase.
function pageMeter({ direction, duration_s: duration, ticks }) {
  const m = meter.createMeter(direction, duration, meter.averagingSpan(duration), adjust);
  const out = { startup_s: null, live_mbps: [], result_mbps: 0, samples: 0, ended_tick: null, result_text: '0.00' };
  let measured = null;
  for (let i = 0; i < ticks.length; i++) {
    const [t, raw] = ticks[i];
    if (!m.started && raw === 0) continue;
    meter.meterTick(m, t, raw);
    if (out.startup_s === null) out.startup_s = m.d;
    out.live_mbps.push(m.speed);
    if (measured === null && t / 1000 >= m.measure) {
      measured = { ended_tick: i, samples: m.avg.count, result_mbps: m.result, result_text: m.result.toFixed(2) };
    }
    if (m.ended) {
      out.ended_tick = i;
      break;
    }
  }
  out.result_mbps = m.result;
  out.samples = m.avg.count;
  out.result_text = m.result.toFixed(2);
  return { page: out, measured };
}

// What the client's meter makes of a case: the page's figures, or those the case states.
const CLIENT_ENDS = 'at the measuring time, duration + start-up delay, without the ring\'s 2.5 s';

// The upload figure the page measures from the server's count of a recorded phase.
function pageFromReceived({ duration_s: duration, measure_s: measure, ticks, received, answered_ms: answered }) {
  return meter.uploadFromReceived(ticks, 0, measure, meter.averagingSpan(duration), adjust,
    (t) => meter.receivedAt(received, answered - t), answered);
}

if (process.env.TACHLINE_WRITE_FIXTURE) {
  for (const c of fixture.cases) {
    const { page, measured } = pageMeter(c);
    c.expected = page;
    if (measured.ended_tick === page.ended_tick) delete c.client;
    else c.client = { ends: CLIENT_ENDS, ...measured };
  }
  for (const c of fixture.upload_received) c.expected = { upload_mbps: pageFromReceived(c) };
  fs.writeFileSync(fixturePath, JSON.stringify(fixture, null, 1).replace(/\[\s+([\d.]+),\s+([\d.]+)\s+\]/g, '[$1, $2]') + '\n');
}

test('the fixture has cases of both directions that reach their end', () => {
  assert.ok(fixture.cases.length >= 4);
  for (const direction of ['download', 'upload']) {
    assert.ok(fixture.cases.some((c) => c.direction === direction), direction);
  }
  for (const c of fixture.cases) {
    assert.ok(Number.isInteger(c.expected.ended_tick) && c.expected.ended_tick < c.ticks.length - 1, c.name);
    assert.ok(c.expected.samples > 0, c.name);
  }
});

for (const c of fixture.cases) {
  test(`the page's meter: ${c.name}`, () => {
    const { page: got } = pageMeter(c);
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

// The page's download runs on with its ring for 2.5 s past the measuring time and averages
// that much longer; an upload ends at the measuring time, as the client ends both.
test('the page\'s download ends with its ring, 2.5 s after the measuring time; the client\'s at it', () => {
  for (const c of fixture.cases) {
    const { page, measured } = pageMeter(c);
    const first = c.ticks.findIndex(([, raw]) => raw > 0);
    const seconds = (tick) => (c.ticks[tick][0] - c.ticks[first][0]) / 1000;
    if (c.direction === 'upload') {
      assert.equal(c.client, undefined, `${c.name}: the client makes the page's figures`);
      assert.ok(seconds(page.ended_tick) >= c.duration_s && seconds(page.ended_tick - 1) < c.duration_s, c.name);
      continue;
    }
    assert.ok(seconds(page.ended_tick) >= c.duration_s + 2.5 && seconds(page.ended_tick - 1) < c.duration_s + 2.5, c.name);
    assert.deepEqual(c.client, { ends: CLIENT_ENDS, ...measured }, `${c.name}: the client's figures`);
    assert.ok(seconds(c.client.ended_tick) >= c.duration_s && seconds(c.client.ended_tick - 1) < c.duration_s, c.name);
    assert.ok(page.samples > c.client.samples + 20, `${c.name}: ${page.samples} samples against ${c.client.samples}`);
  }
});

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
