'use strict';
// The page and the terminal client on the same shaped link: through a router
// whose tbf queue is shallow, and one whose queue is deep, the bufferbloat
// grade the page shows is the one `tachline-client --json` gives, the page's
// chart plots the live figures its gauge showed on the way, and the client's
// `--plot` of its run opens in Chromium. Each queue is a test file of its own
// (shaped-grade.test.js, shaped-grade-deep.test.js), so that they can run side by side.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const h = require('./harness');

// The client is built beside the server: <build>/src/client/ beside <build>/src/server/.
function clientBinary() {
  const bin = process.env.TACHLINE_CLIENT_BIN || path.join(path.dirname(path.resolve(process.env.TACHLINE_BIN)), '..', 'client', 'tachline-client');
  if (!fs.existsSync(bin)) throw new Error('tachline-client not built: ' + bin);
  return bin;
}

// A 40 Mbit/s link each way whose router queue holds `latency` of data, and
// the grades it earns, chosen well inside one band: tbf's 64 kB burst adds
// 13 ms to the queue, and a full queue adds all of it to the loaded round
// trip. A loss-based congestion control (cubic) keeps the queue full; bbr
// has kept these two full too (22 of 23 ms, 150 to 162 of 163 ms seen) and
// a 300 ms one three quarters full (215 of 313 ms).
const LINKS = {
  // up to 23 ms: an A (below 30 ms), an A+ only if the queue stayed empty
  shallow: { latency: '10ms', grades: ['A', 'A+'] },
  // up to 163 ms, and above 60 ms unless the queue stayed more than half empty: a C
  deep: { latency: '150ms', grades: ['C'] }
};

function gradeTest({ latency, grades }) {
  test(`a ${latency} queue: the page's grade is the client's`, { timeout: 180000 }, async (t) => {
    const link = await h.shapedLink({ downMbit: 40, upMbit: 40, latency });
    try {
      // the senders' congestion control: the server's for the download, the browser's and the client's for the upload
      const congestion = (prefix) => String(execFileSync(prefix[0], [...prefix.slice(1), 'cat', '/proc/sys/net/ipv4/tcp_congestion_control'])).trim();
      const cc = `server ${congestion(['nsenter', `--net=/proc/${link.server.proc.pid}/ns/net`, '--'])}, ` +
        `client ${congestion(link.clientPrefix)}`;
      const session = await h.openPage(link.browser);
      const { page } = session;
      await page.goto(link.server.origin + '/?loaded&run');
      await h.waitStatus(page, 'All done', 120000);
      await h.assertChartIsWhatWasShown(page);
      const gradeLine = (await page.innerText('#gradeLine')).replace(/\s+/g, ' ').trim();
      const shown = gradeLine.match(/^Grade (A\+|A|B|C|D|F) \u00b7 (\d+) RPM \? /);
      assert.ok(shown, gradeLine);
      const loaded = await page.textContent('#loadedPingDesk');
      const idle = await page.evaluate(() => window.brimletEngine.ping);
      assert.deepEqual(session.errors, []);
      await session.context.close();

      const plot = path.join(h.screenshotDir(), `plot-shaped-${latency}.svg`);
      const [cmd, ...args] = [...link.clientPrefix, clientBinary(), '--json', '--no-report', '--plot', plot, new URL(link.server.origin).host];
      const { stdout } = await promisify(execFile)(cmd, args, { timeout: 90000 });
      const j = JSON.parse(stdout);
      const median = (phase) => j[phase].loaded_latency_ms.median.toFixed(1);
      t.diagnostic(`congestion control ${cc}; page: idle ${idle} ms, ${loaded}, ${gradeLine}; ` +
        `client: idle ${j.ping_ms.toFixed(2)} ms, loaded ${median('download')} / ${median('upload')} ms, ` +
        `${j.download.grade} / ${j.upload.grade}, grade ${j.grade}, ${j.download.responsiveness_rpm} / ${j.upload.responsiveness_rpm} RPM`);
      assert.ok(grades.includes(j.grade), `the client grades a ${latency} queue ${j.grade}`);
      assert.equal(shown[1], j.grade, 'the page and the client give the same grade');

      // the client's plot of the same run, as a browser shows it
      const drawn = await h.openPlot(link.browser, plot, `plot-shaped-${latency}.png`);
      assert.deepEqual([drawn.root, drawn.parseErrors, drawn.phases, drawn.lines], ['svg', 0, 2, 2]);
      assert.ok(drawn.title.includes(j.server), drawn.title);
      assert.ok(drawn.summary.endsWith(`grade ${j.grade}`), drawn.summary);
      const answered = [...j.download.loaded_latency_ms.probes, ...j.upload.loaded_latency_ms.probes].filter((p) => p.ms !== null);
      assert.equal(drawn.probes, answered.length, 'a dot for every answered probe');
      assert.deepEqual([drawn.overlaps, drawn.outside, drawn.errors], [[], [], []]);
      assert.deepEqual(drawn.requests, [drawn.url], 'the document alone is loaded');
    } finally {
      await link.close();
    }
  });
}

module.exports = { LINKS, gradeTest };
