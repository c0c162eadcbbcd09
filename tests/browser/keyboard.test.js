'use strict';
// The page by keyboard alone: the settings dialog (open, trap, Escape, focus
// back on the gear), Start by Space, the day/night button by Enter, and
// settings that cannot change a running test.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

// Presses Tab until the element with `id` has focus.
async function tabTo(page, id) {
  for (let i = 0; i < 30; i++) {
    if (await page.evaluate(() => document.activeElement && document.activeElement.id) === id) return;
    await page.keyboard.press('Tab');
  }
  throw new Error('Tab never reached #' + id);
}

const focusedId = (page) => page.evaluate(() => document.activeElement && document.activeElement.id);
const dialogOpen = (page) => page.evaluate(() => document.getElementById('settingsPanel').open);
const started = (page) => page.evaluate(() => window.brimletEngine.started);

async function open(address = '/') {
  const session = await h.openPage(shared.browser);
  await session.page.goto(shared.server.origin + address);
  await h.waitReady(session.page);
  return session;
}

test('the gear by Enter and Space opens a modal dialog that keeps focus; Escape gives it back', { timeout: 30000 }, async () => {
  const { page, context } = await open();
  for (const key of ['Enter', ' ']) {
    await tabTo(page, 'settingsButtonDesk');
    assert.equal(await started(page), false, 'before ' + key);
    await page.keyboard.press(key);
    assert.equal(await started(page), false, 'after ' + key);
    assert.equal(await dialogOpen(page), true, `${JSON.stringify(key)} opens the dialog`);
    assert.equal(await focusedId(page) === 'settingsButtonDesk', false);
    // Tab and Shift+Tab go round inside the dialog
    for (const step of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(step);
        const inside = await page.evaluate(() => {
          const a = document.activeElement;
          return !a || a === document.body || document.getElementById('settingsPanel').contains(a);
        });
        assert.ok(inside, `${step} ${i + 1} stays in the dialog`);
      }
    }
    await page.keyboard.press('Escape');
    assert.equal(await dialogOpen(page), false);
    assert.equal(await focusedId(page), 'settingsButtonDesk', 'focus back on the gear');
  }
  // a click beside the dialog closes it and reaches nothing behind it
  await page.click('#settingsButtonDesk');
  await page.mouse.click(60, 700);
  assert.equal(await dialogOpen(page), false);
  assert.equal(await started(page), false);
  assert.equal(await page.evaluate(() => window.__tl.xhr.length), 0, 'no test started');
  await context.close();
});

test('Enter on the day/night button switches the mode and starts nothing; Space on Start starts', { timeout: 30000 }, async () => {
  const { page, context } = await open();
  await tabTo(page, 'modeButtonDesk');
  const dark = () => page.evaluate(() => !!document.getElementById('darkmode'));
  const before = await dark();
  await page.keyboard.press('Enter');
  assert.equal(await dark(), !before);
  await page.keyboard.press('Enter');
  assert.equal(await dark(), before);
  await page.waitForTimeout(1500);
  assert.equal(await started(page), false);
  assert.equal(await page.evaluate(() => window.__tl.xhr.length), 0);

  await tabTo(page, 'startButtonDesk');
  await page.keyboard.press(' ');
  assert.equal(await started(page), true);
  await h.waitStatus(page, 'Measuring ping..', 5000);
  // settings cannot change the running test
  assert.equal(await page.getAttribute('#settingsButtonDesk', 'aria-disabled'), 'true');
  await page.focus('#settingsButtonDesk');
  await page.keyboard.press('Enter');
  await h.clickCenter(page, '#settingsButtonDesk');
  assert.equal(await dialogOpen(page), false);
  await context.close();
});

test('Apply keeps hand-typed options; latency under load is a setting', { timeout: 30000 }, async () => {
  const { page, context } = await open('/?clean=2&XHR=4&ref=mail');
  await page.click('#settingsButtonDesk');
  assert.equal(await page.inputValue('select[name=streams]'), '4');
  // on by default: turning it off is what the address then says
  assert.equal(await page.isChecked('input[name=loaded]'), true);
  await page.uncheck('input[name=loaded]');
  await Promise.all([page.waitForURL(/loaded/), page.click('#settingsApply')]);
  assert.equal(new URL(page.url()).search, '?clean=2&ref=mail&xhr=4&loaded=off');
  await h.waitReady(page);
  assert.equal(await page.evaluate(() => window.brimletEngine.options.loaded), false);
  assert.equal(await page.evaluate(() => window.brimletEngine.cfg.dlAdjust), 1.02);
  await context.close();
});

test('the re-run link at the end answers Enter and Space', { timeout: 40000 }, async () => {
  const { page, context } = await open('/?t=p');
  for (const key of ['Enter', ' ']) {
    await h.waitStatus(page, 'All done', 15000);
    assert.equal(await page.getAttribute('#settingsButtonDesk', 'aria-disabled'), null, 'settings back after the test');
    await page.focus('#rerunDesk');
    await Promise.all([page.waitForEvent('framenavigated'), page.keyboard.press(key)]);
    assert.match(page.url(), /\?t=p&run$/);
    await h.waitReady(page);
  }
  await context.close();
});
