'use strict';
// The finished view without latency under load (speed only, no grade, a chart
// that still says what it shows), and the choice to measure it remembered on
// this browser.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

test('without latency under load: speed only, no grade, and the chart still says what it shows', { timeout: 60000 }, async () => {
  const session = await h.openPage(shared.browser, { viewport: { width: 390, height: 844 }, colorScheme: 'dark' });
  const { page } = session;
  await page.goto(shared.server.origin + '/?t=u&loaded=off');
  await h.waitStatus(page, 'All done', 45000);
  await page.locator('#resultShape').waitFor({ state: 'visible' });
  assert.equal(await page.isVisible('#gradeLine'), false);
  assert.equal(await page.locator('#shapeChart circle').count(), 0);
  assert.equal(await page.locator('#shapeChart polyline').count(), 1);
  assert.match(await page.getAttribute('#shapeChart', 'aria-label'), /^Speed over time\. Upload speed over /);
  const [entry] = await page.evaluate(() => JSON.parse(localStorage.getItem('brimlet.history')));
  assert.deepEqual([entry.grade, entry.rpm, entry.loadedDownload, entry.loadedUpload], [null, null, null, null]);
  assert.deepEqual(await h.axeViolations(page), []);
  assert.deepEqual(session.errors, []);
  await session.context.close();
});

test('the choice to measure latency under load is remembered for the next visit', async () => {
  const session = await h.openPage(shared.browser);
  const { page } = session;
  const loadedOption = () => page.evaluate(() => window.brimletEngine.options.loaded);
  async function choose(on) {
    await page.click('#settingsButtonDesk');
    await page.setChecked('#settingsPanel input[name=loaded]', on);
    await Promise.all([page.waitForNavigation(), page.click('#settingsPanel button[type=submit]')]);
    await h.waitReady(page);
  }
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  assert.equal(await loadedOption(), true, 'on by default');
  await choose(false);
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  assert.equal(await loadedOption(), false, 'remembered off');
  // the address still decides for itself
  await page.goto(shared.server.origin + '/?loaded');
  await h.waitReady(page);
  assert.equal(await loadedOption(), true);
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await choose(true);
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  assert.equal(await loadedOption(), true, 'remembered on');
  assert.deepEqual(session.errors, []);
  await session.context.close();
});
