'use strict';
// Accessibility of the page in every state a user meets: axe-core finds
// nothing, controls have names that say what they do, no control hides
// inside an image, and a wish for less motion stops the decorative motion.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const STATES = ['intro', 'settings', 'running', 'finished', 'explain', 'error', 'noanswer', 'history'];

test('axe-core finds no violation, light and dark, desktop and phone', async (t) => {
  const summary = {};
  await h.eachModeAndViewport(t, shared.browser, async (session, key) => {
    const found = {};
    for (const state of STATES) {
      await h.enterState(session, shared.server.origin, state);
      found[state] = await h.axeViolations(session.page);
      summary[`${key} ${state}`] = found[state].length;
    }
    assert.deepEqual(found, Object.fromEntries(STATES.map((s) => [s, []])));
    assert.deepEqual(session.errors, []);
  }, [...h.LOOK_VIEWPORTS, { width: 568, height: 320 }]);
  t.diagnostic('axe violations per state: ' + JSON.stringify(summary));
});

test('controls say what they do, and none sits inside an image', async () => {
  for (const viewport of h.LOOK_VIEWPORTS) {
    const intro = await h.openInState(shared.browser, shared.server.origin, 'intro', { viewport });
    const { page } = intro;
    for (const name of ['Start speed test', 'Switch between day and night mode', 'Open test settings']) {
      assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
    }
    const insideImages = await page.evaluate(() => [...document.querySelectorAll('[role="img"], img')]
      .flatMap((img) => [...img.querySelectorAll('a[href], button, select, [tabindex], [role="button"]')])
      .map((el) => el.id || el.tagName));
    assert.deepEqual(insideImages, []);
    await intro.context.close();

    const done = await h.openInState(shared.browser, shared.server.origin, 'finished', { viewport });
    // a mouse: "click"
    const link = done.page.getByRole('link', { name: 'Click to test again', exact: true });
    assert.equal(await link.count(), 1);
    assert.match(await link.getAttribute('href'), /[?&]run\b/);
    await done.context.close();
  }
});

test('reduced motion stops the halo, the loader and the colour easing', async () => {
  const motion = async (reducedMotion) => {
    const session = await h.openPage(shared.browser);
    await session.page.emulateMedia({ reducedMotion });
    await session.page.goto(shared.server.origin + '/');
    await h.waitReady(session.page);
    const found = await session.page.evaluate(() => {
      const cs = (sel) => getComputedStyle(document.querySelector(sel));
      return {
        halo: cs('#startButtonDesk .start-halo').animationName,
        loader: cs('.loader-ring').animationName,
        buttonEasing: cs('#modeButtonDesk circle').transitionDuration
      };
    });
    await session.context.close();
    return found;
  };
  assert.deepEqual(await motion('no-preference'), { halo: 'brimlet-breathe', loader: 'brimlet-spin', buttonEasing: '0.2s, 0.2s' });
  assert.deepEqual(await motion('reduce'), { halo: 'none', loader: 'none', buttonEasing: '0s' });
});
