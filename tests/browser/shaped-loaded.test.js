'use strict';
// Runs alone: the loaded round trips are held to a concurrent ping's within 20 % or 5 ms, the upload curve to the link's rate.
// A default test through a router of 100 Mbit/s down and 20 Mbit/s up whose
// tbf queues hold 40 ms, with `ping -i 0.2` beside it through the same
// router: each direction's latency under load is what the ping saw in that
// phase, and the finished upload curve, with the chart's words for it, stays
// at what the link carried by the server's count, even while upload progress
// ran megabytes ahead into the browser's buffers and the queue.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const h = require('./harness');

const median = (list) => {
  const s = list.slice().sort((a, b) => a - b);
  const n = s.length;
  return n === 0 ? null : n % 2 ? s[n >> 1] : (s[n / 2 - 1] + s[n / 2]) / 2;
};

// Replies of a ping from the browser's namespace, each [epoch ms, round trip ms].
function startPing(link, target) {
  const [cmd, ...args] = [...link.clientPrefix, 'ping', '-D', '-n', '-i', '0.2', target];
  const proc = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  const replies = [];
  let rest = '';
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk) => {
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const m = line.match(/^\[(\d+\.\d+)\].*time=([\d.]+) ms/);
      if (m) replies.push([Number(m[1]) * 1000, Number(m[2])]);
    }
  });
  return { replies, stop: () => proc.kill('SIGTERM') };
}

let link;
let run;
test.before(async () => {
  link = await h.shapedLink({ downMbit: 100, upMbit: 20, latency: '40ms' });
  const ping = startPing(link, new URL(link.server.origin).hostname);
  const session = await h.openPage(link.browser);
  // the gauge's unit, each time it changes
  await session.page.addInitScript(() => {
    window.__units = [];
    new MutationObserver(() => {
      const unit = document.getElementById('unitDesk');
      const last = window.__units[window.__units.length - 1];
      if (unit && (!last || last.text !== unit.textContent)) window.__units.push({ t: performance.now(), text: unit.textContent });
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  try {
    await session.page.goto(link.server.origin + '/?run');
    await h.waitStatus(session.page, 'All done', 120000);
    run = await session.page.evaluate(() => {
      const e = window.brimletEngine;
      const pick = (d) => ({ t0: performance.timeOrigin + d.t0, first: d.meter.first, probes: d.probes, series: d.series, final: d.final,
        decayAt: d.meter.d * 1000 + d.meter.span / 2 * 1000 });
      return { ping: e.ping, download: pick(e.dl), upload: pick(e.ul), label: document.getElementById('shapeChart').getAttribute('aria-label'),
        units: window.__units, ulStart: e.ul.t0 };
    });
    run.errors = session.errors;
  } finally {
    ping.stop();
    await session.context.close();
  }
  run.replies = ping.replies;
});
test.after(async () => { if (link) await link.close(); });

test('latency under load per direction: the page reads what a concurrent ping through the router reads', (t) => {
  for (const dir of ['download', 'upload']) {
    const d = run[dir];
    const answered = d.probes.filter((p) => p.ms !== null);
    assert.ok(answered.length >= 20, `${dir}: ${answered.length} probes answered`);
    const page = median(answered.map((p) => p.ms));
    // the ping's replies over the same seconds
    const [from, to] = [d.t0 + answered[0].t * 1000, d.t0 + answered[answered.length - 1].t * 1000];
    const pings = run.replies.filter(([at]) => at >= from && at <= to).map(([, ms]) => ms);
    assert.ok(pings.length >= 20, `${dir}: ${pings.length} ping replies`);
    const ping = median(pings);
    t.diagnostic(`${dir}: page ${page.toFixed(1)} ms over ${answered.length} probes, ping ${ping.toFixed(1)} ms over ${pings.length}`);
    assert.ok(Math.abs(page - ping) <= Math.max(5, 0.2 * ping), `${dir}: the page read ${page} ms, the ping ${ping} ms`);
  }
  assert.deepEqual(run.errors, []);
});

test('the finished upload curve and its highest figure stay at what the server received', (t) => {
  const d = run.upload;
  // the final figure is the rate of the server's count, with the page's overhead allowance
  assert.ok(d.final > 15 && d.final < 22, `upload ${d.final} Mbps on a 20 Mbit/s link`);
  const settled = d.series.filter((p) => p.t * 1000 >= d.first + 2000);
  assert.ok(settled.length >= 90, `${settled.length} ticks after the first 2 s`);
  const peak = Math.max(...settled.map((p) => p.mbps));
  t.diagnostic(`upload: final ${d.final.toFixed(1)} Mbps, curve at most ${peak.toFixed(1)} Mbps after its first 2 s, ` +
    `at most ${Math.max(...d.series.map((p) => p.mbps)).toFixed(1)} Mbps in all`);
  for (const p of settled) assert.ok(p.mbps <= 1.1 * d.final, `${p.t} s: ${p.mbps} Mbps against ${d.final.toFixed(2)}`);
  const highest = run.label.match(/Upload speed over [\d.]+ seconds, highest ([\d.]+) Mbps/);
  assert.ok(highest, run.label);
  assert.ok(Number(highest[1]) <= 1.1 * d.final, `the chart says highest ${highest[1]} Mbps`);
  assert.equal(Number(highest[1]), Number(Math.max(...d.series.map((p) => p.mbps)).toFixed(1)));
  // while it ran, the gauge said that its first seconds fill buffers, and no longer once the live figure's decay took that out
  const during = run.units.filter((u) => u.t >= run.ulStart).map((u) => [Math.round(u.t - run.ulStart), u.text]);
  const filling = during.findIndex(([, text]) => text === 'Mbps, filling buffers');
  assert.ok(filling >= 0, JSON.stringify(during));
  const [at, next] = [during[filling][0], during[filling + 1]];
  assert.ok(at <= d.first + 150 && next && next[1] === 'Mbps' && Math.abs(next[0] - d.decayAt) <= 250, JSON.stringify(during));
});
