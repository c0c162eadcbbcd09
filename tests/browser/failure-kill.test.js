'use strict';
// The server killed in the middle of a transfer phase: the page ends the
// test with one message that says what happened and, beside "Try again",
// what to do; what the phase measured until then stays, greyed and marked
// incomplete; it sends no report, keeps no result, and does not flood the
// address with requests.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const LOST = 'Lost the connection to the server';

let browser;
test.before(async () => { browser = await h.launchBrowser(); });
test.after(async () => { if (browser) await browser.close(); });

const ROWS = [
  // phase, page address, seconds into the phase (past the averaging's start, and before it), screenshots
  ['download', '/?t=d', 9, { viewport: { width: 1280, height: 800 }, colorScheme: 'light', shot: 'lost-desktop' }],
  ['upload', '/?t=u', 3, { viewport: { width: 390, height: 844 }, colorScheme: 'dark', shot: 'lost-mobile' }]
];

for (const [phase, address, seconds, { viewport, colorScheme, shot }] of ROWS) {
  test(`server killed ${seconds} s into the ${phase}: one message with what to do, what was measured kept, no report, few requests`, { timeout: 60000 }, async (t) => {
    const server = await h.startServer();
    const session = await h.openPage(browser, { viewport, colorScheme });
    const { page, requests } = session;
    try {
      await page.goto(server.origin + address);
      await h.waitStatus(page, 'Initializing..', 15000);
      await page.waitForTimeout(seconds * 1000);
      assert.ok(await page.evaluate(() => window.brimletEngine.Status) !== 'busy', 'still measuring at the kill');
      const killedAt = Date.now();
      server.proc.kill('SIGKILL');

      await h.waitStatus(page, LOST, 15000);
      const shownAfter = Date.now() - killedAt;
      // what happened once, in the status line; what to do once, beside "Try again"
      const hint = `Is Tachline still running on ${new URL(server.origin).host}?`;
      const layout = viewport.width < 720 ? 'Mob' : 'Desk';
      assert.equal(await page.textContent(`#status${layout}`), LOST);
      assert.equal(await page.textContent(`#readout${layout}`), '', 'the gauge does not say it again');
      assert.equal(await page.textContent('#afterTestHint'), hint);
      assert.equal(await page.isVisible('#afterTestHint'), true);
      assert.equal(await page.isVisible('#tryAgain'), true);
      const said = await page.textContent('#liveRegion');
      assert.ok(said.startsWith(`${LOST}. ${hint} Try again. `) && said.endsWith(' megabits per second until then, incomplete.'), said);
      // what was measured stays, greyed and marked incomplete
      const card = phase === 'download' ? 'dl' : 'ul';
      const shown = await page.textContent(`#${card}Value${layout}`);
      assert.match(shown, /^\d+\.\d$/, `${card} card after the loss: ${shown}`);
      // the running average once it began, else the live figure
      const figure = await page.evaluate((d) => {
        const m = window.brimletEngine[d].meter;
        return window.brimletFormats.formatMbps(m.result > 0 ? m.result : m.speed);
      }, card);
      assert.equal(shown, figure);
      assert.ok(Number(shown) > 0);
      assert.equal(await page.evaluate((id) => document.getElementById(id).classList.contains('incomplete'), `${card}Card${layout}`), true);
      assert.equal(await page.textContent(`#${card}Card${layout} .card-unit`), 'Mbps, incomplete');
      assert.notEqual(await page.getAttribute(`#${card}Graph${layout}`, 'points'), '', 'its curve stays');
      // the loaded ping of the phase stays beside the ping, marked with it
      assert.match(await page.textContent(`#loadedPing${layout}`), phase === 'download' ? /^loaded \u2193\d+(?:\.\d)? ms$/ : /^loaded \u2191\d+(?:\.\d)? ms$/);
      assert.equal(await page.evaluate((id) => document.getElementById(id).classList.contains('incomplete'), `loadedInfo${layout}`), true);

      // watch the rest of the 10 s after the kill
      await page.waitForTimeout(Math.max(0, killedAt + 10000 - Date.now()));
      const after = requests.filter((r) => r.t >= killedAt && r.t < killedAt + 10000);
      const last = requests.filter((r) => r.t >= killedAt + 1000 + shownAfter);
      t.diagnostic(`${phase}: error shown ${shownAfter} ms after the kill; ${after.length} requests in the 10 s after it`);
      assert.ok(after.length < 50, `${after.length} requests after the kill`);
      assert.equal(last.length, 0, 'no request once the error is shown');
      assert.ok(!requests.some((r) => new URL(r.url).pathname === '/result'), 'no report');
      assert.equal(await page.evaluate(() => localStorage.getItem('brimlet.history')), null, 'no history entry');

      // the dead server cannot deliver the dark stylesheet any more
      await page.route('**/assets/css/darkmode.css', (route) => route.fulfill({ path: path.join(h.ROOT, 'web/assets/css/darkmode.css') }));
      for (const mode of ['light', 'dark']) {
        await page.evaluate((m) => (m === 'dark' ? window.brimletMode.applyDark() : window.brimletMode.applyLight()), mode);
        await page.waitForFunction(() => { const l = document.getElementById('darkmode'); return !l || !!l.sheet; });
        await page.waitForTimeout(400); // the colour transitions
        await page.screenshot({ path: path.join(h.screenshotDir(), `${shot}-${phase}-${mode}.png`) });
        const layout = viewport.width < 720 ? 'Mob' : 'Desk';
        const ratios = await h.contrastRatios(page, [`#readout${layout}`, '#tryAgain', '#historyAfterTest', '#serverAddress', '#historyButton']);
        t.diagnostic(`contrast ${mode}: ${JSON.stringify(ratios)}`);
        for (const [sel, ratio] of Object.entries(ratios)) assert.ok(ratio >= 4.5, `${sel} ${ratio}:1 in ${mode} mode`);
      }

      // "Try again" reloads the page for a new test that starts at once
      await page.route(/[?&]run$/, (route) => route.fulfill({ contentType: 'text/html', body: '<p>again</p>' }));
      await Promise.all([page.waitForURL(/[?&]run$/), page.click('#tryAgain')]);
      assert.equal(new URL(page.url()).search, address.slice(1) + '&run');
    } finally {
      await session.context.close();
      await server.stop();
    }
  });
}
