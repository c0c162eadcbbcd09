'use strict';
// A phone whose route to the server dies before Start: "No answer from the
// server yet…" within 5 s with what to do and Try again, then the probe
// rules' own end, in both themes.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const SCHEMES = ['light', 'dark'];

test('a dead route before Start: "No answer from the server yet…" within 5 s, Try again; the probe rules end it as before', { timeout: 120000 }, async (t) => {
  const link = await h.shapedLink({ downMbit: 100, upMbit: 100 });
  try {
    for (const colorScheme of SCHEMES) {
      await t.test(colorScheme, async () => {
        link.router(['ip', 'link', 'set', link.routerEnds[1], 'up']);
        const session = await h.openPage(link.browser, { viewport: { width: 390, height: 844 }, colorScheme });
        const { page } = session;
        await page.goto(link.server.origin + '/?out=2000');
        await h.waitReady(page);
        // the server's side of the router goes down: nothing comes back any more
        link.router(['ip', 'link', 'set', link.routerEnds[1], 'down']);
        await h.clickCenter(page, '#startButtonMob');
        await h.waitStatus(page, 'No answer from the server yet\u2026', 8000);
        const log = await h.pageLog(page);
        const started = log.xhr[0].start;
        const said = log.statuses.find((s) => s.text === 'No answer from the server yet\u2026').t;
        t.diagnostic(`${colorScheme}: notice ${Math.round(said - started)} ms after the first probe`);
        assert.ok(said - started <= 5000, `said after ${Math.round(said - started)} ms`);
        assert.equal(await page.isVisible('#tryAgain'), true);
        // what to do, beside "Try again": the page's own server
        const hint = `Is Tachline still running on ${new URL(link.server.origin).host}?`;
        assert.equal(await page.textContent('#afterTestHint'), hint);
        assert.equal(await page.isVisible('#afterTestHint'), true);
        assert.equal(await page.textContent('#liveRegion'), `No answer from the server yet\u2026 ${hint} Try again.`);
        await page.screenshot({ path: path.join(h.screenshotDir(), `phone-deadroute-390x844-${colorScheme}.png`) });
        // six probes of 2 s each: then the latency phase's own texts
        await h.waitStatus(page, 'Check your network connection status.', 30000);
        assert.equal(await page.textContent('#readoutMob'), 'Network Error');
        assert.equal(await page.isVisible('#tryAgain'), true);
        await session.context.close();
      });
    }
  } finally {
    await link.close();
  }
});
