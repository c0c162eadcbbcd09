#!/usr/bin/env node
// One run of the page in Chromium, started inside a network namespace, against a server
// through the accuracy bench's router; prints the page's reported figures and, from the
// same run, the upload figure that upload progress alone gives (the page's arithmetic run
// again here over its own ticks), then per direction the median of its latency under load
// and the wall-clock span of those probes (epoch seconds, for the concurrent ping beside it):
// "DOWNLOAD UPLOAD PROGRESS_UPLOAD LOADED_DOWN FROM TO LOADED_UP FROM TO", Mbps and ms, "-"
// for a figure the run did not give. With
// --uncorrected the page's request for what the server received is refused, so the upload
// figure it reports is the one from upload progress. With --stream it prints instead, as one
// JSON object, the loss and delay variation of the page's WebRTC stream as the page reports
// them (`result`: the /result query's lossDown, lossUp, ipdvDown, ipdvUp; `whole`: the whole
// test's figures the page shows, jitter per direction among them; `phases`: each phase's) and each phase's stream
// span on the wall clock (`windows`: [name, first send, last send], epoch seconds).
//
//   node bench/accuracy-page.js NETNS_NAME URL [--uncorrected | --stream]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/browser/harness');
const arithmetic = require('../web/assets/js/meter.js');

// The upload figure from the page's own ticks of upload progress.
function fromProgress(ul) {
  const live = arithmetic.createLiveSpeed(0.1, ul.factor, ul.span, ul.decayLimit);
  const av = arithmetic.createAverager(ul.counts[0][0]);
  for (const [t, raw] of ul.counts) {
    arithmetic.feedAverager(av, t, ul.measure, ul.span, arithmetic.updateLiveSpeed(live, t - ul.t0, raw, ul.d));
  }
  return av.result;
}

async function main() {
  const [netns, url, flag] = process.argv.slice(2);
  if (!netns || !url) throw new Error('usage: accuracy-page.js NETNS_NAME URL [--uncorrected | --stream]');
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tachline-accuracy-page-'));
  const wrapper = path.join(tmp, 'chromium-in-netns');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${netns} ${h.findOnPath('chromium')} "$@"\n`);
  fs.chmodSync(wrapper, 0o755);
  const browser = await h.launchBrowser({ executablePath: wrapper });
  try {
    const { page, requests } = await h.openPage(browser);
    if (flag === '--uncorrected') await page.route(/\/received\?/, (route) => route.abort('connectionrefused'));
    const received = [];
    page.on('response', async (r) => {
      if (/\/received\?/.test(r.url())) received.push({ at: Date.now(), body: await r.text().catch(() => '') });
    });
    await page.goto(url);
    await h.waitReady(page);
    await page.keyboard.press('Enter');
    await h.waitStatus(page, 'All done', 120000);
    const isResult = (r) => new URL(r.url).pathname === '/result';
    // the report waits for the stream's last count from the server
    for (let i = 0; i < 100 && !requests.some(isResult); i++) await new Promise((resolve) => setTimeout(resolve, 100));
    const result = requests.find(isResult);
    if (!result) throw new Error('the page sent no report');
    const q = h.queryOf(result.url);
    if (flag === '--stream') {
      const stream = await page.evaluate(() => {
        const e = window.brimletEngine;
        const rtc = e.rtc;
        const wall = (us) => (performance.timeOrigin + us / 1000) / 1000;
        const windows = ['idle', 'download', 'upload'].filter((n) => rtc && rtc.records[n]).map((n) => {
          const sent = rtc.records[n].sentUs;
          return [n, wall(sent[0]), wall(sent[sent.length - 1])];
        });
        const phases = Object.fromEntries(e.streamPhases().map(([n, f]) => [n, { ...f, lostMs: undefined }]));
        return { whole: e.streamWhole(), phases, windows, reason: rtc ? rtc.reason || null : 'no stream' };
      });
      const keys = ['lossDown', 'lossUp', 'ipdvDown', 'ipdvUp'];
      const reported = Object.fromEntries(keys.filter((k) => k in q).map((k) => [k, Number(q[k])]));
      process.stdout.write(JSON.stringify({ result: reported, ...stream }) + '\n');
      return;
    }
    const ul = await page.evaluate(() => {
      const e = window.brimletEngine;
      const m = e.ul.meter;
      return {
        ping: e.ping, final: e.ul.final, counts: e.ul.counts, t0: e.ul.t0, d: m ? m.d : 0, measure: m ? m.measure : 0,
        factor: e.cfg.upAdjust, span: e.ulFinal, decayLimit: m ? m.live.decayLimit : 0, timeOrigin: performance.timeOrigin
      };
    });
    // each direction's loaded median and when its answered probes were sent, on the wall clock
    const loaded = await page.evaluate(() => {
      const e = window.brimletEngine;
      return [e.dl, e.ul].map((d) => {
        const ok = d.probes.filter((p) => p.ms !== null);
        if (ok.length === 0) return ['-', '-', '-'];
        const times = ok.map((p) => p.ms).sort((a, b) => a - b);
        const n = times.length;
        const med = n % 2 ? times[n >> 1] : (times[n / 2 - 1] + times[n / 2]) / 2;
        const at = (p) => ((performance.timeOrigin + d.t0 + p.t * 1000) / 1000).toFixed(3);
        return [med.toFixed(2), at(ok[0]), at(ok[n - 1])];
      });
    });
    if (process.env.PAGE_DEBUG) {
      fs.writeFileSync(process.env.PAGE_DEBUG + '-' + Date.now() + '.json', JSON.stringify({ ul, received }));
    }
    process.stdout.write(`${q.download} ${q.upload} ${ul.counts.length ? fromProgress(ul).toFixed(2) : '-'} ${loaded.flat().join(' ')}\n`);
  } finally {
    await browser.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
