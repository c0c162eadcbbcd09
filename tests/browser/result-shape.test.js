'use strict';
// Runs alone: a full-length run is held to at least 100 ticks of 100 ms per phase.
// The finished view's shape of the result: the chart of speed (and round
// trips under load) over time, drawn from the very figures the page showed
// while it ran, readable on a desktop, a phone on its side and a 320 px
// phone in both themes, with the grade and its responsiveness beside it
// (without it and the choice remembered: result-choice).
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

test('after a test with latency under load: the chart of what was shown, at 1366, 568 x 320 and 320 px, light and dark', { timeout: 120000 }, async (t) => {
  const session = await h.openPage(shared.browser, { viewport: { width: 1366, height: 768 } });
  const { page } = session;
  await page.goto(shared.server.origin + '/?loaded&run');
  await h.waitStatus(page, 'All done', 90000);
  const recorded = await h.assertChartIsWhatWasShown(page);
  for (const dir of ['download', 'upload']) {
    const d = recorded[dir];
    assert.ok(d.ran && d.series.length >= 100, `${dir}: ${d.series.length} ticks`);
    assert.ok(d.probes.length >= 5, `${dir}: ${d.probes.length} probes`);
  }

  const section = page.locator('#resultShape');
  await section.waitFor({ state: 'visible' });
  const grade = (await page.innerText('#gradeLine')).replace(/\s+/g, ' ').trim();
  assert.match(grade, /^Grade (A\+|A|B|C|D|F) \u00b7 \d+ RPM \? (Latency (rose by \d+ ms|did not rise) under load|No probe was answered under load); [^:]*\. Details over time$/);
  const label = await page.getAttribute('#shapeChart', 'aria-label');
  assert.match(label, /^Speed and round trips under load over time\. Download speed over [\d.]+ seconds, highest [\d.]+ Mbps: 1 s [\d.]+, 2 s [\d.]+.* Upload speed over /);
  assert.equal(await page.getAttribute('#shapeChart', 'role'), 'img');

  // a desktop, a phone on its side (the landscape arrangement) and the narrowest phone
  const cases = [['light', 1366, 768], ['dark', 1366, 768], ['light', 568, 320], ['dark', 568, 320], ['light', 320, 640], ['dark', 320, 640]];
  for (const [colorScheme, width, height] of cases) {
    await t.test(`${colorScheme} ${width}x${height}`, async () => {
      await h.finishedLook(page, { width, height }, colorScheme);
      const look = await page.evaluate(() => {
        const svg = document.querySelector('#shapeChart svg');
        const labels = [...svg.querySelectorAll('.chart-label')];
        const box = svg.getBoundingClientRect();
        const lines = [...svg.querySelectorAll('polyline')].map((p) => p.getAttribute('points').trim().split(/\s+/).length);
        return {
          svgWidth: box.width,
          pageWidth: document.documentElement.scrollWidth,
          smallestText: Math.min(...labels.map((l) => parseFloat(getComputedStyle(l).fontSize))),
          labelsInside: labels.every((l) => {
            const r = l.getBoundingClientRect();
            return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
          }),
          lines,
          dots: svg.querySelectorAll('.chart-probe').length,
          lineColours: [...svg.querySelectorAll('polyline')].map((p) => getComputedStyle(p).stroke),
          background: getComputedStyle(document.body).backgroundColor
        };
      });
      assert.ok(look.pageWidth <= width, `no sideways scrolling: ${look.pageWidth} px`);
      assert.ok(look.svgWidth <= width - 16, `chart ${look.svgWidth} px`);
      assert.ok(look.smallestText >= 11, `labels ${look.smallestText} px`);
      assert.ok(look.labelsInside, 'every label inside the chart');
      assert.deepEqual(look.lines, [recorded.download.series.length, recorded.upload.series.length]);
      assert.equal(look.dots, [...recorded.download.probes, ...recorded.upload.probes].filter((p) => p.ms !== null).length);
      assert.notEqual(look.lineColours[0], look.lineColours[1], 'the directions in their own colours');
      assert.deepEqual(await h.axeViolations(page), []);
      // the interface's texts, the loaded ping per direction among them, and the chart's clear of each other
      assert.deepEqual(await h.overlappingTexts(page), []);
      await page.screenshot({ path: path.join(h.screenshotDir(), `finished-loaded-${width}-${colorScheme}.png`), fullPage: true });
      await section.scrollIntoViewIfNeeded();
      await section.screenshot({ path: path.join(h.screenshotDir(), `chart-${width}-${colorScheme}.png`) });
      const [red] = look.background.match(/\d+/g).map(Number);
      assert.equal(red < 128, colorScheme === 'dark', `background ${look.background}`);
    });
  }
  assert.deepEqual(session.errors, []);
  await session.context.close();
});
