'use strict';
// Small, low and zoomed windows: no text below 11 CSS px, no control below
// 24 x 24 CSS px and no text over another (the page scrolls instead of
// shrinking further), text that grows with the browser's zoom, and the
// desktop arrangement from 768 px wide.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const MIN_TEXT_PX = 11;
const MIN_TARGET_PX = 24;

test('small windows: text of 11 px and more, controls of 24 x 24 px and more, no text over another', async (t) => {
  const smallest = {};
  const viewports = [{ width: 320, height: 568 }, { width: 568, height: 320 }, { width: 844, height: 390 }, ...h.LOOK_VIEWPORTS];
  for (const viewport of viewports) {
    await t.test(`${viewport.width}x${viewport.height}`, async () => {
      const session = await h.openPage(shared.browser, { viewport });
      session.layout = h.layoutOf(viewport);
      const faults = [];
      const seen = { text: Infinity, target: Infinity };
      for (const state of ['intro', 'settings', 'finished']) {
        await h.enterState(session, shared.server.origin, state);
        const { texts, controls } = await h.renderedSizes(session.page);
        assert.ok(texts.length > 3 && controls.length > 0, `${state}: something is measured`);
        for (const { name, px } of texts) {
          seen.text = Math.min(seen.text, px);
          if (px < MIN_TEXT_PX) faults.push(`${state} ${name}: ${px.toFixed(2)} px text`);
        }
        for (const { name, width, height } of controls) {
          seen.target = Math.min(seen.target, width, height);
          if (width < MIN_TARGET_PX || height < MIN_TARGET_PX) faults.push(`${state} ${name}: ${width.toFixed(1)} x ${height.toFixed(1)} px`);
        }
        const overlaps = await h.overlappingTexts(session.page);
        for (const o of overlaps) faults.push(`${state}: text ${o}`);
        if (state === 'settings') {
          // every part of the panel can be scrolled into the window
          const hidden = await session.page.evaluate(() => [...document.querySelectorAll('.settings-card h2, .settings-card select, .settings-card button')]
            .filter((el) => {
              el.scrollIntoView({ block: 'nearest' });
              const r = el.getBoundingClientRect();
              return r.top < -1 || r.bottom > window.innerHeight + 1;
            }).map((el) => el.id || el.name || el.tagName));
          for (const name of hidden) faults.push(`settings: ${name} cannot be scrolled into the window`);
        }
        if (state === 'finished') {
          await session.page.screenshot({ path: path.join(h.screenshotDir(), `layout-${viewport.width}x${viewport.height}-finished.png`), fullPage: true });
        }
        const overflow = await session.page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        if (overflow > 0) faults.push(`${state}: ${overflow} px wider than the window`);
      }
      smallest[`${viewport.width}x${viewport.height}`] = { text: Number(seen.text.toFixed(2)), target: Number(seen.target.toFixed(1)) };
      assert.deepEqual(faults, []);
      await session.context.close();
    });
  }
  t.diagnostic('smallest text and target (CSS px): ' + JSON.stringify(smallest));
});

test('a window lower than a phone on its side scrolls to the Start button instead of shrinking it', async () => {
  const viewport = { width: 460, height: 250 };
  const session = await h.openInState(shared.browser, shared.server.origin, 'intro', { viewport });
  const { page } = session;
  const L = h.layoutOf(viewport);
  const before = await page.evaluate(() => ({ scroll: document.documentElement.scrollHeight, view: window.innerHeight }));
  assert.ok(before.scroll > before.view, 'the page is taller than the window');
  await page.evaluate((id) => document.getElementById(id).scrollIntoView({ block: 'center' }), 'startButton' + L);
  const box = await page.locator('#startButton' + L).boundingBox();
  assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, 'Start fits in the window once scrolled to');
  await h.clickCenter(page, '#startButton' + L);
  // the click started the test: its first latency probe goes out
  await page.waitForFunction(() => window.__tl.xhr.length > 0, null, { timeout: 10000 });
  await session.context.close();
});

test('the desktop arrangement from 768 px wide', async () => {
  const rows = [
    [{ width: 767, height: 1024 }, 'Mob'],
    [{ width: 768, height: 1024 }, 'Desk'],
    [{ width: 1024, height: 768 }, 'Desk'],
    [{ width: 390, height: 844 }, 'Mob'],
    // a phone on its side
    [{ width: 568, height: 320 }, 'Land'],
    [{ width: 844, height: 390 }, 'Land'],
    [{ width: 1024, height: 500 }, 'Desk']
  ];
  for (const [viewport, layout] of rows) {
    const { page, context } = await h.openPage(shared.browser, { viewport });
    await page.goto(shared.server.origin + '/');
    await h.waitReady(page);
    const shown = await page.evaluate(() => ['Desk', 'Mob', 'Land'].filter((L) => getComputedStyle(document.getElementById('layout' + L)).display !== 'none'));
    assert.deepEqual(shown, [layout], `${viewport.width}x${viewport.height}`);
    await context.close();
  }
});

// Font size of each kind of text in device pixels, read in the layout shown.
async function devicePixels(page, state) {
  return page.evaluate((state) => {
    const kinds = state === 'intro'
      ? ['brand', 'intro-title', 'intro-sub', 'intro-hint', 'start-label', 'start-sub', 'credits']
      : ['readout', 'unit', 'status', 'scale-label', 'card-title', 'card-unit', 'card-value', 'credits'];
    const out = {};
    for (const kind of kinds) {
      const el = [...document.getElementsByClassName(kind)].find((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().width > 0);
      if (!el) throw new Error('no ' + kind + ' shown');
      const scale = el instanceof SVGElement ? el.getScreenCTM().a : 1;
      out[kind] = Number((parseFloat(getComputedStyle(el).fontSize) * scale * devicePixelRatio).toFixed(2));
    }
    return out;
  }, state);
}

test('zoom to 200% makes every kind of text larger', async (t) => {
  const figures = {};
  for (const state of ['intro', 'finished']) {
    const session = await h.openInState(shared.browser, shared.server.origin, state, { viewport: { width: 1366, height: 768 } });
    const normal = await devicePixels(session.page, state);
    // 200% zoom: half as many CSS pixels, each two device pixels wide
    const cdp = await session.context.newCDPSession(session.page);
    await cdp.send('Emulation.setDeviceMetricsOverride', { width: 683, height: 384, deviceScaleFactor: 2, mobile: false });
    session.layout = h.layoutOf({ width: 683, height: 384 });
    await h.enterState(session, shared.server.origin, state);
    const zoomed = await devicePixels(session.page, state);
    const smaller = Object.keys(normal).filter((k) => !(zoomed[k] > normal[k]));
    figures[state] = Object.fromEntries(Object.keys(normal).map((k) => [k, `${normal[k]} -> ${zoomed[k]}`]));
    assert.deepEqual(smaller, [], JSON.stringify(figures[state]));
    await session.context.close();
  }
  t.diagnostic('device px at 100% -> 200%: ' + JSON.stringify(figures));
});
