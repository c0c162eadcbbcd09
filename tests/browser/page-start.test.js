'use strict';
// Runs alone: first probes are held to bounds in ms after load and after Enter.
// Start triggers and their timing, in a real browser against the real server.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const isProbe = (r) => r.method === 'GET' && r.url.startsWith('upload?n=');
const isDownload = (r) => r.url.startsWith('downloading?n=');

// Loads the page and waits until `count` probes have been sent.
async function untilProbes(query, count = 1) {
  const session = await h.openPage(shared.browser);
  await session.page.goto(shared.server.origin + '/' + query);
  await h.waitReady(session.page);
  await session.page.waitForFunction((n) => window.__tl.xhr.length >= n, count, { timeout: 20000 });
  return session;
}

test('?Run starts about one second after load without a click', { timeout: 30000 }, async () => {
  const { page, context } = await untilProbes('?Run');
  const log = await h.pageLog(page);
  const after = log.xhr[0].start - log.loadEnd;
  assert.ok(after > 850 && after < 1700, `first probe ${Math.round(after)} ms after load`);
  assert.equal(await page.isVisible('#introDesk'), false);
  assert.equal(await page.isVisible('#testDesk'), true);
  await context.close();
});

test('?R=3 counts down in the gauge and starts about four seconds after load', { timeout: 30000 }, async () => {
  const { page, context } = await untilProbes('?R=3');
  const log = await h.pageLog(page);
  const after = log.xhr[0].start - log.loadEnd;
  assert.ok(after > 3850 && after < 4800, `first probe ${Math.round(after)} ms after load`);
  assert.equal(log.statuses.find((s) => s.text !== '').text, 'Automatic Test Starts in ...');
  const countdown = log.readouts.map((r) => r.text).filter((t) => /^\d$/.test(t));
  assert.deepEqual(countdown.slice(0, 4), ['3', '2', '1', '0']);
  await context.close();
});

test('Enter starts the test once; later triggers do nothing', { timeout: 30000 }, async () => {
  const session = await h.openPage(shared.browser);
  const { page } = session;
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__tl.xhr.length), 0, 'nothing before a trigger');
  const pressed = await page.evaluate(() => performance.now());
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__tl.xhr.some((r) => r.url.startsWith('downloading')), null, { timeout: 15000 });
  await page.keyboard.press('Enter');
  const log = await h.pageLog(page);
  const first = log.xhr[0].start - pressed;
  // the intro view fades out for 1 s before the engine starts
  assert.ok(first > 950 && first < 1600, `first probe ${Math.round(first)} ms after Enter`);
  const probes = log.xhr.slice(0, log.xhr.findIndex(isDownload));
  assert.equal(probes.length, 11);
  assert.ok(probes.every(isProbe));
  await session.context.close();
});
