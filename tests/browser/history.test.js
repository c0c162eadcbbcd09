'use strict';
// The result history in the browser: results added in order, kept over a
// reload, one deleted, all cleared, copied as text and as CSV; the server
// address on the page; no extra probes unless latency under load is on.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const rows = (page) => page.$$eval('#historyRows tr', (trs) => trs.map((tr) => [...tr.children].slice(0, 8).map((c) => c.textContent)));

async function runTest(page, address) {
  await page.goto(shared.server.origin + address);
  await h.waitStatus(page, 'All done', 40000);
}

test('two tests make two rows, newest first, kept over a reload; copy, delete and clear', { timeout: 90000 }, async (t) => {
  const session = await h.openPage(shared.browser);
  const { page, context } = session;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: shared.server.origin });

  await runTest(page, '/?t=p');
  assert.match(await page.textContent('#serverAddress'), /^127\.0\.0\.1:\d+ \(IPv4\)$/);
  assert.equal(await page.isVisible('#tryAgain'), false);
  await page.fill('#resultLabel', 'kitchen, 5 GHz');
  assert.match(await page.textContent('#liveRegion'), /^All done\. Ping [\d.]+ milliseconds\./);

  await runTest(page, '/?t=d&loaded=off');
  const log = await h.pageLog(page);
  const firstDownload = log.xhr.findIndex((r) => r.url.startsWith('downloading'));
  assert.ok(firstDownload > 0);
  assert.equal(log.xhr.slice(firstDownload).filter((r) => r.url.startsWith('upload')).length, 0, 'no probes under load when turned off');
  assert.match(await page.textContent('#liveRegion'), /Download [\d.]+ megabits per second\.$/);

  await page.click('#historyAfterTest');
  assert.equal(await page.evaluate(() => document.getElementById('historyPanel').open), true);
  let list = await rows(page);
  assert.equal(list.length, 2);
  const server = `127.0.0.1:${shared.server.port}`;
  assert.equal(list[0][1], server);
  assert.ok(Number(list[0][6]) > 0, 'newest first: the download test');
  assert.equal(list[0][7], '\u2013', 'no upload measured');
  assert.equal(list[0][5], '\u2013', 'no grade without latency under load');
  assert.equal(list[1][6], '\u2013', 'then the ping-only test');
  assert.ok(list[0][0] > list[1][0], 'date and time in order');
  assert.equal(await page.inputValue('#historyRows tr:nth-child(2) .history-label'), 'kitchen, 5 GHz');

  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await page.click('#historyButton');
  assert.deepEqual(await rows(page), list, 'kept over a reload');
  for (const mode of ['light', 'dark']) {
    await page.evaluate((m) => (m === 'dark' ? window.brimletMode.applyDark() : window.brimletMode.applyLight()), mode);
    await page.waitForFunction(() => { const l = document.getElementById('darkmode'); return !l || !!l.sheet; });
    await page.waitForTimeout(400); // the colour transitions
    await page.screenshot({ path: path.join(h.screenshotDir(), `history-desktop-${mode}.png`) });
    const ratios = await h.contrastRatios(page, ['#historyTitle', '#historyPanel .settings-note', '#historyTable thead th',
      '#historyRows th', '#historyRows td.num', '#historyRows .history-label', '.history-actions button', '#historyCopyAll']);
    t.diagnostic(`contrast ${mode}: ${JSON.stringify(ratios)}`);
    for (const [sel, ratio] of Object.entries(ratios)) assert.ok(ratio >= 4.5, `${sel} ${ratio}:1 in ${mode} mode`);
  }

  await page.click('#historyCopyAll');
  await page.waitForFunction(() => document.getElementById('historyNote').textContent !== '');
  const csv = (await page.evaluate(() => navigator.clipboard.readText())).trim().split(/\r\n/);
  assert.equal(csv[0], 'Date and time,Server,Ping (ms),Jitter (ms),Loaded ping (ms),Download (Mbps),Upload (Mbps),Label,' +
    'Loaded ping download (ms),Loaded ping upload (ms),Grade,Responsiveness (RPM),Loss download (%),Loss upload (%),' +
    'Delay variation download (ms),Delay variation upload (ms)');
  assert.equal(csv.length, 3);
  // the table's local time, in ISO 8601 with the offset
  assert.match(csv[1], new RegExp(`^${list[0][0].replace(' ', 'T')}[+-]\\d\\d:\\d\\d,${server.replace(/\./g, '\\.')},`));
  // no loss figures on loopback: the last four columns empty too
  assert.ok(csv[2].endsWith(',"kitchen, 5 GHz",,,,,,,,'));

  await page.click('#historyRows tr:nth-child(2) button:has-text("Copy")');
  await page.waitForFunction(() => document.getElementById('historyNote').textContent === 'Result copied.');
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^\d{4}-\d\d-\d\dT[\d:]+[+-]\d\d:\d\d · 127\.0\.0\.1:\d+ · ping \d+(\.\d+)? ms .*· kitchen, 5 GHz$/);

  await page.click('#historyRows tr:nth-child(1) button:has-text("Delete")');
  list = await rows(page);
  assert.equal(list.length, 1);
  assert.equal(list[0][6], '\u2013', 'the ping-only test is left');
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('brimlet.history')).length), 1);

  page.once('dialog', (d) => d.accept());
  await page.click('#historyClear');
  assert.deepEqual(await rows(page), []);
  assert.equal(await page.isVisible('#historyEmpty'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'historyButton', 'focus back on the opener');
  await context.close();
});

test('"Copy all" over plain http keeps the CRLF line ends and the ISO dates', async () => {
  const session = await h.openPage(shared.browser);
  const { page } = session;
  // a page from another machine over http has no clipboard interface
  await page.addInitScript(() => {
    Object.defineProperty(window, 'isSecureContext', { get: () => false });
    window.__copied = [];
    window.addEventListener('copy', (e) => window.__copied.push(e.clipboardData.getData('text/plain')));
  });
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  await page.evaluate((list) => localStorage.setItem('brimlet.history', JSON.stringify(list)), h.historyFixture(Date.now()));
  await page.click('#historyButton');
  await page.click('#historyCopyAll');
  await page.waitForFunction(() => document.getElementById('historyNote').textContent !== '');
  assert.equal(await page.textContent('#historyNote'), 'All results copied as CSV.');
  const copied = await page.evaluate(() => window.__copied);
  assert.equal(copied.length, 1);
  const lines = copied[0].split('\r\n');
  assert.equal(lines.length, 5, 'a header, three results and the final line end');
  assert.ok(lines.every((l) => !l.includes('\n')), 'no bare LF');
  assert.match(lines[1], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d,192\.168\.178\.20:3000,0\.4,0\.1,36\.5,941\.4,932\.0,"kitchen, 5 GHz",,,,,,,,$/);
  assert.ok(lines[2].endsWith(',"-70 dBm, far room",,,,,,,,'), lines[2]);
  await session.context.close();
});
