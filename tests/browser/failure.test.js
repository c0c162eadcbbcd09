'use strict';
// Runs alone: a probe's 400 ms time-out is held to under 900 ms.
// Latency failures: refused and failing probes, the probe budget, and the
// "Network Error" view that ends the test without any transfer or report.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

async function assertNetworkError(page, requests, layout = 'Desk') {
  await page.waitForFunction(() => document.getElementById('readoutDesk').textContent === 'Network Error', null, { timeout: 20000 });
  // nothing else may follow: give a stray request time to show up
  await page.waitForTimeout(1500);
  assert.equal(await page.textContent('#statusDesk'), 'Check your network connection status.');
  assert.equal(await page.textContent('#readoutMob'), 'Network Error');
  assert.equal(await page.isVisible('#errorMark' + layout), true, 'connection-error mark shown');
  assert.equal(await page.evaluate(() => window.brimletEngine.Status), 'busy');
  const paths = requests.map((r) => `${r.method} ${new URL(r.url).pathname}`);
  assert.ok(!paths.some((p) => p === 'GET /downloading' || p === 'POST /upload' || p === 'GET /result'), paths.join(', '));
  const log = await h.pageLog(page);
  assert.ok(log.xhr.every((r) => r.method === 'GET' && r.url.startsWith('upload?n=')));
  assert.equal(log.fetches.length, 0);
  return log;
}

test('only the first probe answered: Network Error, nothing else sent', { timeout: 40000 }, async () => {
  const session = await h.openPage(shared.browser);
  const { page, requests } = session;
  let probes = 0;
  await page.route(/\/upload\?n=/, (route) => (++probes === 1 ? route.continue() : route.abort('connectionrefused')));
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await page.keyboard.press('Enter');
  const log = await assertNetworkError(page, requests);
  // one success and five failures, each failure costing two of the budget
  assert.equal(log.xhr.length, 6);
  await page.screenshot({ path: path.join(h.screenshotDir(), 'error-desktop-light.png') });
  await session.context.close();
});

test('a 404 and a timed-out probe each cost two; the test goes on', { timeout: 40000 }, async () => {
  const session = await h.openPage(shared.browser);
  const { page } = session;
  let probes = 0;
  await page.route(/\/upload\?n=/, (route) => {
    probes += 1;
    if (probes === 2) return route.fulfill({ status: 404, body: '' });
    if (probes === 4) return undefined; // never answered
    return route.continue();
  });
  const from = shared.server.stdout.length;
  await page.goto(shared.server.origin + '/?out=400&test=ping');
  await h.waitStatus(page, 'All done', 20000);
  const log = await h.pageLog(page);
  assert.equal(log.xhr.length, 9);
  const hung = log.xhr[3];
  assert.equal(hung.status, 0);
  const waited = hung.end - hung.start;
  assert.ok(waited >= 390 && waited < 900, `time-out after ${Math.round(waited)} ms`);
  assert.equal(log.xhr[1].status, 404);
  await shared.server.waitForOutput(/╚═+╝/, { from, timeout: 5000 });
  const [report] = h.parseReports(shared.server.stdout.slice(from));
  assert.match(report['Ping'], /^\d+\.\d ms$/);
  await session.context.close();
});

test('server gone before the start: every probe refused, Network Error', { timeout: 40000 }, async () => {
  const session = await h.openPage(shared.browser, { viewport: { width: 390, height: 844 }, colorScheme: 'dark' });
  const { page, requests } = session;
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await shared.server.stop();
  await page.keyboard.press('Enter');
  const log = await assertNetworkError(page, requests, 'Mob');
  assert.equal(log.xhr.length, 6);
  assert.ok(log.xhr.every((r) => r.status === 0));
  await page.screenshot({ path: path.join(h.screenshotDir(), 'error-mobile-dark.png') });
  await session.context.close();
});
