#!/usr/bin/env node
// One run of the page in Chromium, started inside a network namespace, against a server
// through the accuracy bench's router; prints the page's reported figures:
// "DOWNLOAD UPLOAD" in Mbps. With --uncorrected the page's request for what the server
// received is refused, so the upload figure is the one counted from upload progress alone.
//
//   node bench/accuracy-page.js NETNS_NAME URL [--uncorrected]
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('../tests/browser/harness');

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
    if (process.env.PAGE_DEBUG) {
      const ul = await page.evaluate(() => {
        const e = window.brimletEngine;
        return { ping: e.ping, final: e.ul.final, counts: e.ul.counts, t0: e.ul.t0, d: e.ul.d, samples: e.ul.samples };
      });
      fs.writeFileSync(process.env.PAGE_DEBUG + '-' + Date.now() + '.json', JSON.stringify({ ul, received }));
    }
    process.stdout.write(`${q.download} ${q.upload}\n`);
  } finally {
    await browser.close();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err.message);
  process.exit(1);
});
