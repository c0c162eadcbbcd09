'use strict';
// The upload figure measured from the server's count of what it received.
const test = require('node:test');
const assert = require('node:assert/strict');
const client = require('../../web/assets/js/app-2.5.4.js');
const meter = require('../../web/assets/js/meter.js');

const FACTOR = 1.04;
const DURATION = 12;
const SPAN = meter.averagingSpan(DURATION);
const STEP = 100;

const liveSpeed = () => meter.createLiveSpeed(0.1, FACTOR, SPAN, meter.decayLimit(DURATION));

// One upload phase as the page runs it, on a link that delivers `rate` bytes
// per ms to the server from `startMs` after the phase start (the first
// progress), while the page has counted `ahead(t)` bytes more than arrived
// (what waits in the browser's socket buffers and the router's queue), and
// the server has read `held(t)` bytes less than the link delivered (bytes
// behind a lost packet, which TCP hands over once it is sent again).
// The server's count may start `leadMs` before the first progress: the
// browser sends at once and reports progress some 100 ms later.
// Returns the page's figure, its ticks and what the server's count was.
function phase({ rate, startMs = 200, ahead, held = () => 0, leadMs = 0 }) {
  const from = startMs - leadMs;
  const received = (t) => (t <= from ? 0 : rate * (t - from) - held(t - from));
  const counted = (t) => (t < startMs ? 0 : received(t) + ahead(t - startMs));
  const d = startMs / 1000;
  const measure = DURATION + d;
  const live = liveSpeed();
  const av = meter.createAverager(startMs);
  const ticks = [];
  let t = startMs;
  for (;; t += 100) {
    const speed = meter.updateLiveSpeed(live, t, counted(t), d);
    meter.feedAverager(av, t, measure, SPAN, speed);
    ticks.push([t, counted(t)]);
    if (t / 1000 >= measure) break;
  }
  return { final: av.result, ticks, end: t, d, measure, received };
}

// The server's history as GET /received gives it at `at` on the page clock.
function historyAt(received, at) {
  const bytes = [received(at)];
  for (let k = 1; k <= 256; k++) bytes.push(received(Math.floor((at - k * STEP) / STEP) * STEP));
  return { step_ms: STEP, bytes };
}

// The page's figure from the server's count, its answer taken `lagMs` after
// the phase end and its time on the page clock misjudged by `skewMs`.
function measured(p, lagMs, skewMs = 0) {
  const history = historyAt(p.received, p.end + lagMs);
  const answered = p.end + lagMs + skewMs;
  return meter.uploadFromReceived(p.ticks, 0, p.measure, SPAN, FACTOR,
    (t) => meter.receivedAt(history, answered - t), answered);
}

const rate = 50e6 / 8 / 1000; // 50 Mbit/s in bytes per ms
const truth = 50 * FACTOR;

test('on a deep queue the figure reads high and the server count brings it to what arrived', () => {
  const cases = [
    // a burst into the socket buffers at once, then the queue filling all phase: 6.4 MB ahead
    { name: 'filling all phase', ahead: (t) => 1.4e6 + 5e6 * Math.min(1, t / 12000), high: 1.05 },
    // full after 3 s: the decay takes most of it off
    { name: 'full early', ahead: (t) => 6.4e6 * Math.min(1, t / 3000), high: 1.015 }
  ];
  for (const c of cases) {
    const p = phase({ rate, ahead: c.ahead });
    assert.ok(p.final > truth * c.high, `${c.name}: from upload progress ${p.final}`);
    for (const [lag, skew] of [[0, 0], [150, 0], [600, 0], [300, 150], [300, -150]]) {
      const v = measured(p, lag, skew);
      assert.ok(Math.abs(v / truth - 1) < 0.01, `${c.name}, answer ${lag} ms late, ${skew} ms off: ${v}, want ${truth}`);
    }
  }
});

test('on a clean link the figure stays within a fraction of a percent', () => {
  // a short queue, full after the first half second
  const p = phase({ rate, ahead: (t) => 150000 * Math.min(1, t / 500) });
  assert.ok(Math.abs(p.final / truth - 1) < 0.01, `from upload progress ${p.final}`);
  for (const [lag, skew] of [[0, 0], [600, 0], [300, 150]]) {
    const v = measured(p, lag, skew);
    assert.ok(Math.abs(v / p.final - 1) < 0.005, `answer ${lag} ms late, ${skew} ms off: ${v} against ${p.final}`);
  }
});

test('bytes held back behind lost packets move neither the figure nor its ends', () => {
  const ahead = (t) => 1.4e6 + 3e6 * Math.min(1, t / 3000);
  const step = 300; // the count moves once a round trip, by what that round trip brought
  const cases = [
    // a lossy start: 1.5 MB held back from the first second until just past the first decay
    { name: 'a lossy start', held: (t) => (t > 1000 && t < 3800 ? 1.5e6 : 0) },
    // all phase long, the count a staircase; each phase of it against the window's ends
    ...[0, 75, 150, 225].map((shift) => ({
      name: `bursts ${step} ms apart, shifted ${shift} ms`,
      held: (t) => rate * ((t + shift) % step)
    }))
  ];
  for (const c of cases) {
    const p = phase({ rate, ahead, held: c.held });
    for (const lag of [100, 600]) {
      const v = measured(p, lag);
      assert.ok(Math.abs(v / truth - 1) < 0.01, `${c.name}, answer ${lag} ms late: ${v}, want ${truth}`);
    }
  }
});

test('the server count is read as its mean between two times', () => {
  const ramp = (t) => 2 * t;
  assert.equal(meter.receivedMean(ramp, 100, 300), 400);
  assert.equal(meter.receivedMean(ramp, 100, 100), 200);
  assert.equal(meter.receivedMean((t) => (t > 250 ? null : t), 0, 400), null);
});

test('without a count to trust the figure is not replaced', () => {
  const p = phase({ rate, ahead: () => 1e6 });
  const cases = [
    ['no history', () => null],
    ['a history that does not reach back to the phase start', (t) => (t < 1000 ? null : rate * t)],
    ['twice as much arrived: another device behind the same address', (t) => 2 * rate * t],
    ['less than half arrived', (t) => 0.4 * rate * t]
  ];
  for (const [name, countAt] of cases) {
    assert.equal(meter.uploadFromReceived(p.ticks, 0, p.measure, SPAN, FACTOR, countAt, p.end + 300), null, name);
  }
  assert.equal(meter.uploadFromReceived([], 0, 12, SPAN, FACTOR, () => 0, 0), null, 'no ticks');
});

test('the server history is read between its steps, and not beyond its end', () => {
  const h = { step_ms: 100, bytes: [900, 800, 500, 100] };
  const cases = [
    [0, 900], [-20, 900], [50, 850], [100, 800], [150, 650], [300, 100],
    [301, null], [1000, null]
  ];
  for (const [ago, want] of cases) assert.equal(meter.receivedAt(h, ago), want, `${ago} ms`);
  // a history that ends with the 0 before the first bytes shows that nothing arrived earlier
  assert.equal(meter.receivedAt({ step_ms: 100, bytes: [300, 0] }, 5000), 0);
  for (const bad of [null, {}, { step_ms: 0, bytes: [1] }, { step_ms: 100, bytes: [] }]) {
    assert.equal(meter.receivedAt(bad, 0), null);
  }
});

test('uploads and the question for their count name the same test', () => {
  const ids = new Set();
  for (let i = 0; i < 200; i++) {
    const id = client.newTestId();
    // what the server takes as a test id
    assert.match(id, /^[0-9a-z]{12}$/);
    ids.add(id);
  }
  assert.equal(ids.size, 200, 'every test its own id');
  const id = client.newTestId();
  const upload = new URLSearchParams(client.transferQuery(id).slice(1));
  const count = new URLSearchParams(client.transferQuery(id).slice(1));
  assert.deepEqual([...upload.keys()], ['n', 'id']);
  assert.equal(upload.get('id'), id);
  assert.equal(count.get('id'), id);
  // n stays a fresh random number in each
  assert.ok(Number(upload.get('n')) >= 0 && Number(upload.get('n')) < 1);
  assert.notEqual(upload.get('n'), count.get('n'));
  // a server that counts nothing gets the query as before
  assert.match(client.transferQuery(null), /^\?n=0?\.?\d+(e-\d+)?$/);
});

test('the finished upload curve follows what arrived, not what upload progress ran ahead by', () => {
  // 4 MB into the browser's buffers and the queue in the first second: progress reads far above the link
  const p = phase({ rate, ahead: (t) => 4e6 * Math.min(1, t / 1000) });
  const live = liveSpeed();
  const fromProgress = p.ticks.map(([t, c]) => meter.updateLiveSpeed(live, t, c, p.d));
  assert.ok(Math.max(...fromProgress) > 1.3 * truth, `upload progress peaks at ${Math.max(...fromProgress)}`);
  const history = historyAt(p.received, p.end + 300);
  const curve = meter.receivedSeries(p.ticks, 0, p.d, FACTOR, SPAN, meter.decayLimit(DURATION),
    (t) => meter.receivedAt(history, p.end + 300 - t), p.end + 300);
  assert.equal(curve.length, p.ticks.length);
  for (const [t, mbps] of curve) {
    assert.ok(mbps <= truth * 1.001, `${t} ms: ${mbps} above the link's ${truth}`);
    if (t - p.d * 1000 >= 2000) assert.ok(mbps >= truth * 0.9, `${t} ms: ${mbps}, the link carries ${truth}`);
  }
  // bytes that reached the server before the first progress event: the curve's first ticks stay at the link
  const early = phase({ rate, ahead: (t) => 4e6 * Math.min(1, t / 1000), leadMs: 150 });
  const sooner = historyAt(early.received, early.end + 300);
  const start = meter.receivedSeries(early.ticks, 0, early.d, FACTOR, SPAN, meter.decayLimit(DURATION),
    (t) => meter.receivedAt(sooner, early.end + 300 - t), early.end + 300);
  for (const [t, mbps] of start) assert.ok(mbps <= truth * 1.001, `${t} ms: ${mbps} above the link's ${truth} with an early count`);
  // a count that does not reach a tick draws nothing
  assert.equal(meter.receivedSeries(p.ticks, 0, p.d, FACTOR, SPAN, 6000, (t) => (t > 5000 ? null : rate * t), p.end), null);
  // bytes held back behind a lost packet a round trip at a time, then let through at once, read as the link's rate
  const step = 300;
  const lossy = phase({ rate, ahead: (t) => 4e6 * Math.min(1, t / 1000), held: (t) => rate * (t % step) });
  const stairs = historyAt(lossy.received, lossy.end + 300);
  const steps = meter.receivedSeries(lossy.ticks, 0, lossy.d, FACTOR, SPAN, meter.decayLimit(DURATION),
    (t) => meter.receivedAt(stairs, lossy.end + 300 - t), lossy.end + 300);
  for (const [t, mbps] of steps) {
    assert.ok(mbps <= truth * 1.02, `${t} ms: ${mbps} on a staircase, above the link's ${truth}`);
    // once the start has faded out
    if (t - lossy.d * 1000 >= 4500) assert.ok(mbps >= truth * 0.97, `${t} ms: ${mbps} on a staircase, the link carries ${truth}`);
  }
});
