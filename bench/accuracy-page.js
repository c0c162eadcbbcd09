#!/usr/bin/env node
// One run of the page in Chromium, started inside a network namespace, against a server
// through the accuracy bench's router; prints the page's reported figures and, from the
// same run, the upload figure that upload progress alone gives (the page's arithmetic run
// again here over its own ticks): "DOWNLOAD UPLOAD PROGRESS_UPLOAD" in Mbps. With
// --uncorrected the page's request for what the server received is refused, so the upload
// figure it reports is the one from upload progress.
//
//   node bench/accuracy-page.js NETNS_NAME URL [--uncorrected]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/browser/harness');
const arithmetic = require('../web/assets/js/app-2.5.4.js');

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
  if (!netns || !url) throw new Error('usage: accuracy-page.js NETNS_NAME URL [--uncorrected]');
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
    const result = requests.find((r) => new URL(r.url).pathname === '/result');
    if (!result) throw new Error('the page sent no report');
    const q = h.queryOf(result.url);
    const ul = await page.evaluate(() => {
      const e = window.brimletEngine;
      return {
        ping: e.ping, final: e.ul.final, counts: e.ul.counts, t0: e.ul.t0, d: e.ul.d, measure: e.ul.measure,
        factor: e.cfg.upAdjust, span: e.ulFinal, decayLimit: e.ulDecayLimit, timeOrigin: performance.timeOrigin
      };
    });
    if (process.env.PAGE_DEBUG) {
      fs.writeFileSync(process.env.PAGE_DEBUG + '-' + Date.now() + '.json', JSON.stringify({ ul, received }));
    }
    process.stdout.write(`${q.download} ${q.upload} ${ul.counts.length ? fromProgress(ul).toFixed(2) : ''}\n`);
  } finally {
    await browser.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
