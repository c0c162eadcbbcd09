'use strict';
// Every state of the page at every window size a phone or a desktop gives it, in
// both themes: a screenshot of each, and no text over another.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const SIZES = [{ width: 1366, height: 768 }, { width: 390, height: 844 }, { width: 320, height: 568 }, { width: 568, height: 320 }];
const SCHEMES = ['light', 'dark'];
const PROBES = '**/upload?n=*';

async function shootEverySize(session, name, colorScheme, faults, prepare) {
  const { page } = session;
  for (const viewport of SIZES) {
    await page.setViewportSize(viewport);
    await page.waitForTimeout(150);
    if (prepare) await prepare(h.layoutOf(viewport));
    await page.screenshot({ path: path.join(h.screenshotDir(), `phone-${name}-${viewport.width}x${viewport.height}-${colorScheme}.png`) });
    for (const o of await h.overlappingTexts(page)) faults.push(`${name} ${viewport.width}x${viewport.height} ${colorScheme}: ${o}`);
  }
  await page.setViewportSize(SIZES[0]);
}

test('every state at every size, light and dark: screenshots and no text over another', { timeout: 240000 }, async (t) => {
  const faults = [];
  for (const colorScheme of SCHEMES) {
    await t.test(colorScheme, async () => {
      const session = await h.openPage(shared.browser, { viewport: SIZES[0], colorScheme });
      session.layout = 'Desk';
      const { page } = session;
      for (const state of ['intro', 'noanswer', 'running', 'error', 'history']) {
        await h.enterState(session, shared.server.origin, state);
        await shootEverySize(session, state, colorScheme, faults);
      }
      // probing: the first probe answered, the others held
      let probes = 0;
      await page.route(PROBES, (route) => (++probes === 1 ? route.continue() : undefined));
      await page.goto(shared.server.origin + '/?run');
      await page.waitForFunction(() => /^[\d.]+$/.test(document.getElementById('readoutDesk').textContent) &&
        document.getElementById('unitDesk').textContent === 'ms', null, { timeout: 10000 });
      await shootEverySize(session, 'ping', colorScheme, faults);
      await page.unroute(PROBES);
      // a full test with latency under load, then its explanations
      await page.goto(shared.server.origin + '/?run&xhr=2&loaded');
      await h.waitStatus(page, 'All done', 60000);
      await shootEverySize(session, 'finished', colorScheme, faults);
      // the largest figures the cards are drawn for
      await page.evaluate(() => {
        for (const L of ['Desk', 'Mob', 'Land']) {
          document.getElementById('pingValue' + L).textContent = '1234';
          document.getElementById('loadedPing' + L).textContent = 'loaded 1234 ms';
          document.getElementById('jitterValue' + L).textContent = L === 'Desk' ? '1234' : '1.2k';
        }
      });
      await shootEverySize(session, 'finished-long', colorScheme, faults);
      // the explanation of the ping, opened at each size
      await shootEverySize(session, 'explain', colorScheme, faults, async (L) => {
        await page.keyboard.press('Escape');
        await page.locator('#pingInfo' + L).scrollIntoViewIfNeeded();
        await h.clickCenter(page, '#pingInfo' + L);
        await page.waitForSelector('#explainBubble', { state: 'visible', timeout: 5000 });
      });
      assert.deepEqual(session.errors, []);
      await session.context.close();
    });
  }
  assert.deepEqual(faults, []);
});
