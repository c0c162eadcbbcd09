'use strict';
// A survey against the real server: three places, three runs each, from two
// browsers at two addresses, each label typed once before its place's first
// test and kept for the next; then /results with the run's key: its rows and
// places, a new result shown live, the key rule and the CSV export.
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const h = require('./harness');
const app = require('../../web/assets/js/app-2.5.4.js');

const shared = h.sharedServerAndBrowser();
const PLACES = ['kitchen', 'hall, 5 GHz', 'attic'];

function get(url, options = {}) {
  return new Promise((resolve, reject) => {
    http.get(url, options, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    }).on('error', reject);
  });
}

// RFC 4180 fields, CRLF lines.
function parseCsv(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') { field += '"'; i++; } else if (c === '"') quoted = false; else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') { row.push(field); field = ''; } else if (c === '\r' && text[i + 1] === '\n') {
      row.push(field); rows.push(row); row = []; field = ''; i++;
    } else field += c;
  }
  return rows;
}

function median(values) {
  const v = values.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return v.length % 2 ? v[v.length >> 1] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

const rows = (page) => page.$$eval('#resultRows tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));
const places = (page) => page.$$eval('#placesRows tr', (trs) => trs.map((tr) => ({
  label: tr.querySelector('th').textContent,
  cells: [...tr.querySelectorAll('td')].map((td) => td.querySelector('.median') ? td.querySelector('.median').textContent : td.textContent)
})));

// The place's runs on one device: its label typed once on the page, then tests that start by themselves.
async function survey(session, origin, place, runs) {
  const { page } = session;
  await page.goto(origin + '/');
  await h.waitReady(page);
  assert.equal(await page.isVisible('#resultLabel'), true, 'the label can be typed before the test');
  await page.fill('#resultLabel', place);
  for (let i = 0; i < runs; i++) {
    await page.goto(origin + '/?run');
    await h.waitStatus(page, 'All done', 40000);
    assert.equal(await page.inputValue('#resultLabel'), place, 'kept for the next run');
  }
}

test('a survey of three places, compared on /results with the key', { timeout: 150000 }, async () => {
  const { server, browser } = shared;
  const key = server.stdout.match(/\/results\?key=([A-Za-z0-9_-]+)/)[1];
  const v6 = `http://[::1]:${server.port}`;
  const one = await h.openPage(browser, { phaseSeconds: 2 });
  const two = await h.openPage(browser, { phaseSeconds: 2 });
  // open all along: every result and every later overlap mark arrives live
  const viewer = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const page = await viewer.newPage();
  await page.goto(`${server.origin}/results?key=${key}`);
  await page.waitForFunction(() => /Live/.test(document.getElementById('resultsStatus').textContent));
  // two runs of each place from one address, one from the other, side by side
  await Promise.all([
    (async () => { for (const p of PLACES) await survey(one, server.origin, p, 2); })(),
    (async () => { for (const p of PLACES) await survey(two, v6, p, 1); })()
  ]);
  const sent = one.requests.concat(two.requests).filter((r) => /\/result\?/.test(r.url)).map((r) => new URL(r.url).searchParams.get('label'));
  assert.deepEqual(sent.sort(), PLACES.flatMap((p) => [p, p, p]).sort(), 'each result sent with its label');

  const json = JSON.parse((await get(`${server.origin}/results.json?key=${key}`)).body);
  assert.equal(json.length, 9);
  await page.waitForFunction(() => document.querySelectorAll('#resultRows tr').length === 9);
  // the tests side by side overlapped; the earlier of two is marked when the later one comes
  assert.ok(json.some((r) => r.overlapped), 'tests run side by side are marked');
  const marked = await page.$$eval('#resultRows tr', (trs) => trs.map((tr) => [Number(tr.dataset.id), !!tr.querySelector('.overlap-mark')]));
  assert.deepEqual(marked, json.map((r) => [r.id, r.overlapped]), 'the open page has the marks the server has');
  const list = await rows(page);
  assert.deepEqual(list.map((r) => r[1]), json.map((r) => r.label), 'newest first, as the server has them');
  assert.equal(new Set(list.map((r) => r[2])).size, 2, 'two devices');

  // each place: three runs, medians those of its results
  const shown = await places(page);
  assert.deepEqual(shown.map((p) => p.label).sort(), PLACES.slice().sort());
  for (const p of shown) {
    const mine = json.filter((r) => r.label === p.label);
    assert.equal(p.cells[0], '3');
    assert.equal(p.cells[1], app.formatMbps(median(mine.map((r) => r.download_mbps))), `${p.label} download`);
    assert.equal(p.cells[2], app.formatMbps(median(mine.map((r) => r.upload_mbps))), `${p.label} upload`);
    assert.equal(p.cells[3], app.formatMs(median(mine.map((r) => r.ping_ms))), `${p.label} ping`);
  }

  // a new result is on the open page within a second of its report
  const reported = await get(`${server.origin}/result?ping=1.5&download=12.5&upload=3.25&downloadBytes=1&uploadBytes=1&label=porch`);
  assert.equal(reported.status, 200);
  const at = Date.now();
  await page.waitForSelector('#placesRows tr[data-label="porch"]', { timeout: 1000 });
  console.log(`# a new result shown ${Date.now() - at} ms after its report`);
  assert.equal((await rows(page))[0][1], 'porch');

  // the export re-read is the list
  const csv = parseCsv((await get(`${server.origin}/results.csv?key=${key}`)).body);
  const header = csv[0];
  const col = (name) => header.indexOf(name);
  const now = await rows(page);
  assert.equal(csv.length - 1, now.length);
  assert.deepEqual(csv.slice(1).map((r) => [r[col('Label')], r[col('Download (Mbps)')], r[col('Upload (Mbps)')]]),
    now.map((r) => [r[1], r[3], r[4]]));
  assert.equal(await page.getAttribute('#exportCsv', 'href'), `/results.csv?key=${key}`);
  const screenshot = path.join(h.screenshotDir(), 'results-survey.png');
  await page.screenshot({ path: screenshot, fullPage: true });

  // without the key each address sees its own results only
  for (const [origin, session, count] of [[server.origin, one, 7], [v6, two, 3]]) {
    const own = await session.context.newPage();
    await own.goto(origin + '/results');
    await own.waitForFunction((n) => document.querySelectorAll('#resultRows tr').length === n, count, { timeout: 5000 });
    assert.equal(new Set((await rows(own)).map((r) => r[2].split(' \u00b7 ').pop())).size, 1, `${origin}: one address`);
    assert.equal(await own.isVisible('#keyNote'), true);
    await own.close();
  }
  await viewer.close();
  await one.context.close();
  await two.context.close();
});
