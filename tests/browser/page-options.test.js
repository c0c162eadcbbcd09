'use strict';
// Page address options, the mobile start button and the settings panel, in a
// real browser against the real server (the start triggers' timing: page-start).
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const isProbe = (r) => r.method === 'GET' && r.url.startsWith('upload?n=');
const isDownload = (r) => r.url.startsWith('downloading?n=');
const isUpload = (r) => r.method === 'POST' && r.url.startsWith('upload?n=');

// Loads the page, waits for its report, returns what happened.
async function runToReport(query, { timeout = 60000, viewport, start = false, phaseSeconds } = {}) {
  const session = await h.openPage(shared.browser, { ...(viewport ? { viewport } : {}), phaseSeconds });
  const from = shared.server.stdout.length;
  await session.page.goto(shared.server.origin + '/' + query);
  if (start) {
    await h.waitReady(session.page);
    await session.page.keyboard.press('Enter');
  }
  await h.waitStatus(session.page, 'All done', timeout);
  const log = await h.pageLog(session.page);
  await shared.server.waitForOutput(/╚═+╝/, { from, timeout: 5000 });
  const results = session.requests.filter((r) => new URL(r.url).pathname === '/result');
  assert.equal(results.length, 1, 'one report');
  const report = h.parseReports(shared.server.stdout.slice(from))[0];
  await session.context.close();
  return { log, query: h.queryOf(results[0].url), report, requests: session.requests, errors: session.errors };
}

test('?test=ping measures latency only and reports zeros for the rest', { timeout: 30000 }, async () => {
  const { log, query, report } = await runToReport('?test=ping', { timeout: 15000 });
  assert.ok(log.xhr.every(isProbe), 'only latency probes');
  assert.equal(log.xhr.length, 11);
  assert.match(query.ping, /^\d+\.\d$/);
  // the jitter of the probes goes with the ping; nothing was measured under load
  assert.match(query.jitter, /^\d+(\.\d+)?$/);
  assert.deepEqual({ ...query, ping: 'x', jitter: 'x' }, { ping: 'x', download: '0', upload: '0', downloadBytes: '0', uploadBytes: '0', jitter: 'x' });
  assert.deepEqual(h.statusSequence(log.statuses), ['Measuring ping..', 'All done']);
  assert.equal(report['下载速度'], '0 Mbps');
  assert.equal(report['上传速度'], '0 Mbps');
  // started by the option, without a click, soon after load
  assert.ok(log.xhr[0].start - log.loadEnd < 400, `first probe ${Math.round(log.xhr[0].start - log.loadEnd)} ms after load`);
});

test('?T=D runs latency and download only and reports upload 0', { timeout: 60000 }, async () => {
  const { log, query } = await runToReport('?T=D', { timeout: 40000 });
  assert.equal(log.xhr.filter(isUpload).length, 0, 'no upload requests');
  assert.ok(log.xhr.filter(isDownload).length >= 6);
  assert.match(query.download, /^\d+\.\d\d$/);
  assert.ok(Number(query.download) > 0 && Number(query.downloadBytes) > 0);
  assert.equal(query.upload, '0');
  assert.equal(query.uploadBytes, '0');
  assert.deepEqual(h.statusSequence(log.statuses),
    ['Measuring ping..', 'Initializing..', 'Testing download speed..', 'Download done', 'All done']);
});

test('a click on the mobile start button starts the test', { timeout: 30000 }, async () => {
  const session = await h.openPage(shared.browser, { viewport: { width: 390, height: 844 } });
  const { page } = session;
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  assert.equal(await page.isVisible('#startButtonDesk'), false);
  await h.clickCenter(page, '#startButtonMob');
  await page.waitForFunction(() => window.__tl.xhr.length >= 3, null, { timeout: 10000 });
  const log = await h.pageLog(page);
  assert.ok(log.xhr.slice(0, 3).every(isProbe));
  await session.context.close();
});

test('?xhr=2 uses two streams in each direction', { timeout: 90000 }, async () => {
  const { log, query } = await runToReport('?xhr=2', { timeout: 70000, start: true, phaseSeconds: 3 });
  const downloads = log.xhr.filter(isDownload);
  const uploads = log.xhr.filter(isUpload);
  assert.equal(h.maxConcurrent(downloads), 2);
  assert.equal(h.maxConcurrent(uploads), 2);
  assert.equal(downloads.filter((r) => !r.chained).length, 2, 'two download streams');
  assert.equal(uploads.filter((r) => !r.chained).length, 2, 'two upload streams');
  assert.ok(Number(query.download) > 0 && Number(query.upload) > 0);
});

test('the settings panel reloads the page with the chosen options', { timeout: 40000 }, async () => {
  const session = await h.openPage(shared.browser);
  const { page } = session;
  await page.goto(shared.server.origin + '/?xhr=4');
  await h.waitReady(page);
  await page.click('#settingsButtonDesk');
  assert.equal(await page.isVisible('#settingsPanel'), true);
  // the panel shows the options in force
  assert.equal(await page.inputValue('select[name=streams]'), '4');
  assert.equal(await page.inputValue('select[name=test]'), 'full');
  // Enter inside the panel does not start a test
  await page.focus('select[name=test]');
  await page.keyboard.press('Enter');
  await page.selectOption('select[name=test]', 'ping');
  await page.selectOption('select[name=streams]', '2');
  await page.selectOption('select[name=duration]', '60');
  // a single measurement starts by itself: "Off" is not on offer for it
  assert.equal(await page.isDisabled('select[name=autostart] option[value=off]'), true);
  assert.equal(await page.isVisible('#autostartNote'), true);
  await page.selectOption('select[name=autostart]', '0');
  assert.equal(await page.evaluate(() => window.__tl.xhr.length), 0);
  await Promise.all([page.waitForURL(/\?/), page.click('#settingsApply')]);
  assert.equal(new URL(page.url()).search, '?test=ping&xhr=2&stress=60');
  await h.waitStatus(page, 'All done', 15000);
  const cfg = await page.evaluate(() => ({ ...window.brimletEngine.cfg, serverList: null }));
  assert.equal(cfg.dlThreads, 2);
  assert.equal(cfg.ulDuration, 60);
  // Cancel leaves the address alone
  await page.click('#settingsButtonDesk');
  await page.click('#settingsCancel');
  assert.equal(await page.isVisible('#settingsPanel'), false);
  assert.equal(new URL(page.url()).search, '?test=ping&xhr=2&stress=60');
  await session.context.close();
});
