'use strict';
// The /results page with the server's 10,000 results at 10,000 places: the time from
// navigation to the list, the places and their chart shown (the page's
// 'brimlet-results-rendered' mark) at 1366x768 and 390x844, median of 5 each, in Debian's
// Chromium through playwright-core.
//
//   node bench/results-page.js ORIGIN KEY
const path = require('node:path');
const h = require(path.join(__dirname, '..', 'tests', 'browser', 'harness.js'));

async function main() {
  const [origin, key] = process.argv.slice(2);
  if (!origin || !key) throw new Error('usage: node bench/results-page.js ORIGIN KEY');
  const browser = await h.launchBrowser();
  try {
    for (const viewport of [{ width: 1366, height: 768 }, { width: 390, height: 844 }]) {
      const times = [];
      for (let i = 0; i < 5; i++) {
        const context = await browser.newContext({ viewport });
        const page = await context.newPage();
        await page.goto(`${origin}/results?key=${encodeURIComponent(key)}`);
        await page.waitForFunction(() => performance.getEntriesByName('brimlet-results-rendered').length > 0, null,
          { timeout: 30000 });
        times.push(await page.evaluate(() => performance.getEntriesByName('brimlet-results-rendered')[0].startTime));
        await context.close();
      }
      times.sort((a, b) => a - b);
      const ms = times[2];
      console.log(`/results page, 10,000 results at ${viewport.width}x${viewport.height}: shown ${ms.toFixed(0)} ms ` +
        `after navigation, median of 5 (target under 1000 ms: ${ms < 1000 ? 'met' : 'NOT met'})`);
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => { console.error(e.message); process.exit(1); });
