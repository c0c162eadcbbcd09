'use strict';
// The page on a phone (every state at every size is phone-states.test.js):
// the history readable at 320 px, Start and Try again on the first screen of a phone on its side,
// and a late answer taken back (a dead route: phone-route.test.js; at a glance: phone-glance.test.js).
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const SCHEMES = ['light', 'dark'];
const PROBES = '**/upload?n=*';

// The box of an element in the window as it is now (no scrolling).
function box(page, selector) {
  return page.evaluate((sel) => {
    const r = document.querySelector(sel).getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
  }, selector);
}

function inside(b, viewport) {
  return b.width > 0 && b.top >= -0.5 && b.left >= -0.5 && b.bottom <= viewport.height + 0.5 && b.right <= viewport.width + 0.5;
}

test('the loaded figure and the unit of the ping card stand apart on phones', async () => {
  for (const colorScheme of SCHEMES) {
    for (const viewport of [{ width: 390, height: 844 }, { width: 320, height: 568 }, { width: 568, height: 320 }]) {
      const session = await h.openInState(shared.browser, shared.server.origin, 'finished', { viewport, colorScheme });
      const L = session.layout;
      const { page } = session;
      await page.evaluate((L) => {
        document.getElementById('loadedPing' + L).textContent = 'loaded \u2193166 \u2191174 ms';
        document.getElementById('loadedInfo' + L).classList.add('shown');
      }, L);
      const unit = await box(page, `#pingCard${L} .card-unit`);
      const loaded = await box(page, `#loadedPing${L}`);
      const value = await box(page, `#pingValue${L}`);
      const apart = (a, b) => a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
      assert.ok(apart(unit, loaded), `${colorScheme} ${viewport.width}: "loaded" on "ms"`);
      assert.ok(apart(value, loaded), `${colorScheme} ${viewport.width}: "loaded" on the ping`);
      const px = await page.evaluate((L) => {
        const el = document.getElementById('loadedPing' + L);
        return parseFloat(getComputedStyle(el).fontSize) * el.getScreenCTM().a;
      }, L);
      assert.ok(px >= 11, `${viewport.width}: loaded figure at ${px.toFixed(1)} px`);
      await session.context.close();
    }
  }
});

test('history at 320 px: every figure and button of a result inside the window; a table on wide windows', async () => {
  for (const colorScheme of SCHEMES) {
    for (const viewport of [{ width: 320, height: 568 }, { width: 390, height: 844 }]) {
      const session = await h.openInState(shared.browser, shared.server.origin, 'history', { viewport, colorScheme });
      const outside = await session.page.evaluate(() => {
        const out = [];
        const rows = [...document.querySelectorAll('#historyRows tr')];
        for (const [i, tr] of rows.entries()) {
          for (const el of tr.querySelectorAll('th, td.server, td.num, input, button')) {
            el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
            const r = el.getBoundingClientRect();
            if (r.width === 0 || r.left < 0 || r.right > document.documentElement.clientWidth || r.top < 0 || r.bottom > innerHeight) {
              out.push(`row ${i} ${el.tagName} "${el.textContent || el.value}" at ${Math.round(r.left)}..${Math.round(r.right)}`);
            }
          }
          // each figure says which it is
          const names = [...tr.querySelectorAll('td.num')].map((td) => getComputedStyle(td, '::before').content);
          if (names.join() !== '"Ping ms","Jitter ms","Loaded ms","Grade","Download Mbps","Upload Mbps","Loss %"') out.push(`row ${i}: ${names.join()}`);
        }
        const scroller = document.querySelector('.history-scroll');
        if (scroller.scrollWidth > scroller.clientWidth + 1) out.push(`history scrolls sideways: ${scroller.scrollWidth} in ${scroller.clientWidth}`);
        return out;
      });
      assert.equal(await session.page.locator('#historyRows tr').count(), 3);
      assert.deepEqual(outside, [], `${colorScheme} ${viewport.width}`);
      assert.deepEqual(await h.axeViolations(session.page), []);
      await session.context.close();
    }
  }
  const wide = await h.openInState(shared.browser, shared.server.origin, 'history', { viewport: { width: 1366, height: 768 } });
  assert.equal(await wide.page.$eval('#historyRows tr', (tr) => getComputedStyle(tr).display), 'table-row');
  await wide.context.close();
});

test('568 x 320: Start, the gauge with its read-out, the cards and Try again on the first screen; Try again at 320 x 568 too', async () => {
  for (const colorScheme of SCHEMES) {
    for (const viewport of [{ width: 568, height: 320 }, { width: 320, height: 568 }]) {
      const session = await h.openInState(shared.browser, shared.server.origin, 'intro', { viewport, colorScheme });
      const { page } = session;
      const L = session.layout;
      const what = `${colorScheme} ${viewport.width}x${viewport.height}`;
      assert.equal(await page.evaluate(() => scrollY), 0);
      assert.ok(inside(await box(page, '#startButton' + L), viewport), `${what}: Start on the first screen`);
      await h.enterState(session, shared.server.origin, 'noanswer');
      assert.equal(await page.evaluate(() => scrollY), 0);
      assert.ok(inside(await box(page, '#tryAgain'), viewport), `${what}: Try again on the first screen`);
      if (L === 'Land') {
        for (const part of ['#gaugeLand', '#readoutLand', '#statusLand', '#dlCardLand', '#ulCardLand', '#pingCardLand', '#jitterCardLand']) {
          assert.ok(inside(await box(page, part), viewport), `${what}: ${part} on the first screen`);
        }
      }
      // Try again starts a new test
      await Promise.all([page.waitForURL(/\?run$/), page.click('#tryAgain')]);
      await session.context.close();
    }
  }
});

test('an answer after the notice takes it back, and the test goes on', { timeout: 40000 }, async () => {
  const session = await h.openPage(shared.browser);
  const { page } = session;
  // the first probe is answered 4.5 s late, the others at once
  let probes = 0;
  await page.route(PROBES, async (route) => {
    if (++probes === 1) await h.sleep(4500);
    await route.continue().catch(() => {});
  });
  await page.goto(shared.server.origin + '/?test=ping');
  await h.waitStatus(page, 'No answer from the server yet\u2026', 10000);
  assert.equal(await page.isVisible('#tryAgain'), true);
  await h.waitStatus(page, 'All done', 20000);
  const seen = h.statusSequence((await h.pageLog(page)).statuses);
  assert.deepEqual(seen, ['Measuring ping..', 'No answer from the server yet\u2026', 'Measuring ping..', 'All done']);
  assert.equal(await page.isVisible('#tryAgain'), false, 'no Try again after a result');
  assert.equal(await page.isVisible('#resultLabel'), true);
  await session.context.close();
});
