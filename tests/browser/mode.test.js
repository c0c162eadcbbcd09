'use strict';
// Day/night mode: the early head script, darkmode.js, the mode cookie and
// the browser's colour-scheme preference; screenshots of the intro view.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

async function open({ colorScheme = 'light', mode, viewport } = {}) {
  const cookies = mode ? [{ name: 'mode', value: mode, url: shared.server.origin + '/' }] : [];
  const session = await h.openPage(shared.browser, { colorScheme, cookies, ...(viewport ? { viewport } : {}) });
  // what the page looked like before any script at the end of the body ran
  await session.page.addInitScript(() => {
    document.addEventListener('DOMContentLoaded', () => {
      window.__darkAtFirstPaint = !!document.getElementById('darkmode');
    });
  });
  await session.page.goto(shared.server.origin + '/');
  await h.waitReady(session.page);
  return session;
}

async function state(page) {
  return page.evaluate(async () => {
    // A stylesheet the switch has just added loads on its own; colours are read once it has.
    const link = document.getElementById('darkmode');
    if (link && !link.sheet) {
      await new Promise((resolve) => {
        link.addEventListener('load', resolve, { once: true });
        link.addEventListener('error', resolve, { once: true });
      });
    }
    return {
      early: window.__darkAtFirstPaint,
      dark: !!document.getElementById('darkmode'),
      background: getComputedStyle(document.body).backgroundColor,
      dayIcon: getComputedStyle(document.getElementById('dayIconDesk')).display !== 'none',
      nightIcon: getComputedStyle(document.getElementById('nightIconDesk')).display !== 'none',
      cookie: (document.cookie.match(/(?:^|;\s*)mode=([^;]*)/) || [])[1] || null
    };
  });
}

const LIGHT_BG = 'rgb(242, 245, 250)';
const DARK_BG = 'rgb(12, 17, 29)';

test('mode on load: cookie first, then the colour-scheme preference', async (t) => {
  const rows = [
    // preference, cookie -> dark?, cookie afterwards
    ['light', undefined, false, null],
    ['dark', undefined, true, null],
    ['dark', 'light', false, 'light'],
    ['light', 'dark', true, 'dark'],
    ['dark', 'dark', true, 'dark']
  ];
  for (const [colorScheme, mode, dark, cookie] of rows) {
    await t.test(`prefers ${colorScheme}, mode=${mode ?? '(none)'}`, async () => {
      const { page, context } = await open({ colorScheme, mode });
      const s = await state(page);
      assert.equal(s.early, dark, 'decided before the body scripts ran');
      assert.equal(s.dark, dark);
      assert.equal(s.background, dark ? DARK_BG : LIGHT_BG);
      assert.equal(s.nightIcon, dark);
      assert.equal(s.dayIcon, !dark);
      assert.equal(s.cookie, cookie);
      await context.close();
    });
  }
});

test('the day/night button toggles, and the choice survives a reload', async () => {
  const { page, context } = await open({ colorScheme: 'light' });
  await page.click('#modeButtonDesk');
  let s = await state(page);
  assert.deepEqual([s.dark, s.cookie, s.nightIcon, s.background], [true, 'dark', true, DARK_BG]);
  await page.reload();
  await h.waitReady(page);
  assert.equal((await state(page)).dark, true);
  await page.click('#modeButtonDesk');
  s = await state(page);
  assert.deepEqual([s.dark, s.cookie, s.dayIcon, s.background], [false, 'light', true, LIGHT_BG]);
  await context.close();
  // the saved light choice wins over a dark preference
  const again = await open({ colorScheme: 'dark', mode: 'light' });
  assert.equal((await state(again.page)).dark, false);
  await again.context.close();
});

test('intro view screenshots', async () => {
  const dir = h.screenshotDir();
  const views = [
    ['intro-desktop-light.png', { width: 1280, height: 800 }, 'light', '#startButtonDesk'],
    ['intro-desktop-dark.png', { width: 1280, height: 800 }, 'dark', '#startButtonDesk'],
    ['intro-mobile-light.png', { width: 390, height: 844 }, 'light', '#startButtonMob'],
    ['intro-mobile-dark.png', { width: 390, height: 844 }, 'dark', '#startButtonMob']
  ];
  for (const [name, viewport, colorScheme, button] of views) {
    const { page, context, errors } = await open({ viewport, colorScheme });
    assert.equal(await page.isVisible(button), true);
    await page.waitForTimeout(1100); // the intro view fades in over 1 s
    await page.screenshot({ path: path.join(dir, name) });
    assert.deepEqual(errors, []);
    await context.close();
  }
});
