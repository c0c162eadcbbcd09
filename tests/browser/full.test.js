'use strict';
// Runs alone: stream starts are held to 150 ms of their 300 ms steps, the report to 2.9-3.6 s after the upload.
// A complete default test in a real browser against the real server, with
// every request recorded; then the final view in both layouts and modes.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const UPLOAD_BYTES = 31457280;
const STATUS_ORDER = [
  'Measuring ping..', 'Initializing..', 'Testing download speed..', 'Download done',
  'Initializing..', 'Testing upload speed..', 'Upload done', 'All done'
];

const shared = h.sharedServerAndBrowser();

// `text` shows `value` with `decimals` digits after the point, rounded either
// way at a tie; `slack` allows for `value` itself having been rounded already.
function assertShows(text, value, decimals, slack = 0, label = text) {
  assert.match(text, new RegExp(`^\\d+\\.\\d{${decimals}}$`), label);
  const off = Math.abs(Number(text) - value);
  assert.ok(off <= 0.5 * 10 ** -decimals + slack + 1e-9, `${label}: ${text} for ${value}`);
}

// Stream starts: requests of one direction not sent from another request's
// completion. Returns their times relative to the first one.
function streamStarts(list) {
  const fresh = list.filter((r) => !r.chained);
  return fresh.map((r) => r.start - fresh[0].start);
}

// Stream i is due i x 300 ms after stream 0; a busy page may run a timer
// late, never early.
function assertStaggered(starts, count, label) {
  assert.equal(starts.length, count, `${label}: ${count} streams started (${starts.map(Math.round)})`);
  for (let i = 1; i < starts.length; i++) {
    const late = starts[i] - i * 300;
    assert.ok(late >= -15 && late <= 150, `${label}: stream ${i} started ${Math.round(starts[i])} ms after stream 0`);
  }
}

test('a full default test end to end', { timeout: 90000 }, async () => {
  const { page, requests, errors } = await h.openPage(shared.browser);
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  const reportFrom = shared.server.stdout.length;
  await h.clickCenter(page, '#startButtonDesk');
  await h.waitStatus(page, 'All done', 70000);
  await page.waitForFunction(() => document.getElementById('readoutDesk').classList.contains('summary'));
  const log = await h.pageLog(page);

  // --- latency: 11 GET probes, strictly one after another ----------------
  const firstDownload = log.xhr.findIndex((r) => r.url.startsWith('downloading'));
  assert.ok(firstDownload > 0, 'downloads were sent');
  const probes = log.xhr.slice(0, firstDownload);
  assert.equal(probes.length, 11);
  for (const [i, p] of probes.entries()) {
    assert.equal(p.method, 'GET');
    assert.match(p.url, /^upload\?n=/);
    const n = Number(p.url.slice('upload?n='.length));
    assert.ok(n >= 0 && n < 1, `random n ${p.url}`);
    assert.equal(p.inFlightAtSend, 0, `probe ${i} sent while another request was open`);
    assert.equal(p.status, 200);
    if (i > 0) assert.ok(p.start >= probes[i - 1].start);
  }
  // the same order on the wire
  const wire = requests.filter((r) => /\/(upload|downloading)\?/.test(r.url));
  assert.ok(wire.slice(0, 11).every((r) => r.method === 'GET' && /\/upload\?n=/.test(r.url)));
  assert.match(wire[11].url, /\/downloading\?n=/);

  // --- download phase -----------------------------------------------------
  const downloads = log.xhr.filter((r) => r.url.startsWith('downloading'));
  const uploads = log.xhr.filter((r) => r.method === 'POST');
  const lastDownloadStart = downloads[downloads.length - 1].start;
  assert.ok(uploads.length > 0 && uploads[0].start > lastDownloadStart, 'upload phase follows the download phase');
  for (const d of downloads) {
    assert.equal(d.method, 'GET');
    assert.match(d.url, /^downloading\?n=0?\.?\d/);
  }
  assert.equal(new Set(log.xhr.map((r) => r.url)).size, log.xhr.length, 'every request URL is fresh');
  assert.equal(h.maxConcurrent(downloads), 6);
  assertStaggered(streamStarts(downloads), 6, 'download');

  // --- upload phase ---------------------------------------------------------
  for (const u of uploads) {
    assert.match(u.url, /^upload\?n=/);
    assert.equal(u.headers['content-type'], 'application/octet-stream');
    assert.equal(u.bodySize, UPLOAD_BYTES);
    assert.equal(u.bodyType, '[object Blob]');
  }
  assert.equal(h.maxConcurrent(uploads), 6);
  assertStaggered(streamStarts(uploads), 6, 'upload');
  // every upload names this test, so that the server counts it apart from another
  // test behind the same address
  const testOf = (url) => new URLSearchParams(url.slice(url.indexOf('?') + 1)).get('id');
  const testId = testOf(uploads[0].url);
  assert.match(testId, /^[0-9a-z]{12}$/);
  for (const u of uploads) assert.equal(testOf(u.url), testId, u.url);
  // after the upload phase, one request for what the server received, before the report
  const counts = log.xhr.filter((r) => r.url.startsWith('received'));
  assert.equal(counts.length, 1);
  assert.match(counts[0].url, /^received\?n=0?\.?\d/);
  assert.equal(counts[0].method, 'GET');
  // for this test's count, which the server has (it answers 404 for a test it has none of)
  assert.equal(testOf(counts[0].url), testId);
  assert.equal(counts[0].status, 200);
  assert.ok(counts[0].start > uploads[0].start, 'asked for after the upload phase');
  const wirePosts = requests.filter((r) => r.method === 'POST');
  assert.equal(wirePosts.length, uploads.length);
  for (const r of wirePosts) assert.equal((await r.req.allHeaders())['content-type'], 'application/octet-stream');

  // --- status line and phase lengths ---------------------------------------
  assert.deepEqual(h.statusSequence(log.statuses), STATUS_ORDER);
  const at = (text, nth = 0) => log.statuses.filter((s) => s.text === text)[nth].t;
  const dlMeasured = (at('Download done') - at('Testing download speed..')) / 1000;
  const ulMeasured = (at('Upload done') - at('Testing upload speed..')) / 1000;
  assert.ok(dlMeasured > 14.3 && dlMeasured < 15.0, `download measured ${dlMeasured} s, want 14.5`);
  assert.ok(ulMeasured > 11.8 && ulMeasured < 12.5, `upload measured ${ulMeasured} s, want 12`);

  // --- the report -------------------------------------------------------------
  const results = requests.filter((r) => new URL(r.url).pathname === '/result');
  assert.equal(results.length, 1);
  const q = h.queryOf(results[0].url);
  // the five figures, then the jitter and (latency under load being on by default) the
  // loaded ping per direction with its grade and RPM, as the page shows them, and the id its
  // uploads carried, so that the server's byte count is this test's alone
  assert.deepEqual(Object.keys(q), ['ping', 'download', 'upload', 'downloadBytes', 'uploadBytes', 'jitter',
    'loadedDown', 'loadedUp', 'grade', 'rpm', 'id']);
  assert.equal(q.id, testId);
  assert.match(q.grade, /^(A\+|A|B|C|D|F)$/);
  assert.match(q.rpm, /^\d+$/);
  assert.match(q.ping, /^\d+\.\d$/);
  assert.match(q.download, /^\d+\.\d\d$/);
  assert.match(q.upload, /^\d+\.\d\d$/);
  assert.match(q.downloadBytes, /^\d+$/);
  assert.match(q.uploadBytes, /^\d+$/);
  assert.ok(Number(q.ping) >= 0.1);
  assert.ok(Number(q.download) > 0 && Number(q.upload) > 0);
  // each download request delivers at most 30 MiB; every completed upload
  // request moved its whole body
  assert.ok(Number(q.downloadBytes) <= downloads.length * UPLOAD_BYTES);
  assert.ok(Number(q.downloadBytes) > (downloads.length - 6) * UPLOAD_BYTES);
  assert.ok(Number(q.uploadBytes) <= uploads.length * UPLOAD_BYTES);
  assert.ok(Number(q.uploadBytes) >= uploads.filter((u) => u.status === 200).length * UPLOAD_BYTES);

  // the report goes out about 3 s after the upload phase ended
  assert.equal(log.fetches.length, 1);
  assert.match(log.fetches[0].url, /^\/result\?/);
  const delay = (log.fetches[0].start - at('Upload done')) / 1000;
  assert.ok(delay > 2.9 && delay < 3.6, `report ${delay} s after the upload phase`);

  // --- no other host, no other path --------------------------------------------
  for (const r of requests) {
    // the probe socket's worker, whose script the page makes itself: no request on the network
    if (r.url.startsWith('blob:' + shared.server.origin + '/')) continue;
    const url = new URL(r.url);
    assert.equal(url.origin, shared.server.origin, `request to ${r.url}`);
    const p = url.pathname;
    assert.ok(['/', '/upload', '/downloading', '/received', '/result'].includes(p) || p.startsWith('/assets/'), `request for ${p}`);
  }

  // --- the server's console report ----------------------------------------------
  await shared.server.waitForOutput(/╚═+╝/, { from: reportFrom, timeout: 5000 });
  const [report] = h.parseReports(shared.server.stdout.slice(reportFrom));
  const version = shared.browser.version().split('.').slice(0, 2).join('.');
  assert.equal(report['客户端类型'], `Chrome / ${version}`);
  assert.equal(report['Ping'], `${q.ping} ms`);
  assert.equal(report['下载速度'], `${q.download} Mbps`);
  assert.equal(report['上传速度'], `${q.upload} Mbps`);
  assert.equal(report['抖动'], `${q.jitter} ms`);
  // latency under load, on by default: a row per direction and the grade with its RPM
  assert.match(report['下载时延迟'], /^\d+(\.\d+)? ms$/);
  assert.match(report['上传时延迟'], /^\d+(\.\d+)? ms$/);
  assert.equal(report['延迟评级'], `${q.grade} (${q.rpm} RPM)`);
  // what was sent as the page says it received; what was received as the server counted
  // this test's uploads (every completed one whole), not as the page handed them to its sockets
  const [kept] = await (await fetch(shared.server.origin + '/results.json')).json();
  assert.ok(kept.bytes_up >= uploads.filter((u) => u.status === 200).length * UPLOAD_BYTES, `bytes_up ${kept.bytes_up}`);
  assert.ok(kept.bytes_up <= uploads.length * UPLOAD_BYTES, `bytes_up ${kept.bytes_up}`);
  for (const [row, bytes] of [['本次发送', q.downloadBytes], ['本次接收', kept.bytes_up]]) {
    const [number, unit] = report[row].split(' ');
    assert.equal(unit, 'GB', row);
    assertShows(number, Number(bytes) / 2 ** 30, 3, 0, row);
  }
  assert.match(report['IP 地址'], /^127\.0\.0\.1:\d+$/);

  // --- the final view ------------------------------------------------------------
  const link = await page.getAttribute('#rerunDesk', 'href');
  assert.equal(link, '/?run');
  // the gauge's centre shows the result: both speeds with their unit
  const centre = await page.$$eval('#readoutDesk > tspan', (lines) => lines.map((l) => l.textContent));
  assert.deepEqual(centre, [`\u2193 ${await page.textContent('#dlValueDesk')} Mbps`, `\u2191 ${await page.textContent('#ulValueDesk')} Mbps`]);
  assert.equal(await page.textContent('#againDesk'), 'Click to test again');
  // The gauge rounds the measured speed itself, the report to two places: the
  // two may differ in the last place the gauge shows (2018.149: 2018.1, 2018.15).
  const shown = await page.textContent('#dlValueDesk');
  const reported = Number(q.download);
  const decimals = reported < 0.995 ? 3 : reported >= 1.005 ? 1 : shown.split('.')[1].length;
  assertShows(shown, reported, decimals, 0.005, 'download figure in the gauge');
  assert.deepEqual(errors, []);

  // Final view, desktop and mobile, light and dark (mode switched with the
  // interface's own day/night button).
  const dir = h.screenshotDir();
  await page.mouse.move(1, 1);
  await page.screenshot({ path: path.join(dir, 'final-desktop-light.png') });
  await page.click('#modeButtonDesk');
  assert.ok(await page.$('#darkmode'), 'night mode adds the dark stylesheet');
  await page.mouse.move(1, 1);
  await page.waitForTimeout(200);
  await page.screenshot({ path: path.join(dir, 'final-desktop-dark.png') });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.waitForTimeout(200);
  assert.equal(await page.isVisible('#readoutMob'), true);
  assert.equal(await page.isVisible('#readoutDesk'), false);
  await page.screenshot({ path: path.join(dir, 'final-mobile-dark.png') });
  await page.click('#modeButtonMob');
  assert.equal(await page.$('#darkmode'), null);
  await page.mouse.move(1, 1);
  await page.waitForTimeout(200);
  await page.screenshot({ path: path.join(dir, 'final-mobile-light.png') });

  // the link reloads the page and starts a new test without a click
  await page.click('#rerunMob');
  await page.waitForURL(shared.server.origin + '/?run');
  await page.waitForFunction(() => window.__tl.xhr.length > 0, null, { timeout: 5000 });
});
