'use strict';
// The results page against a small server of fixed results: the places and
// their medians, sorting, filters, the overlap mark, the live socket and its
// reconnection, the key passed on, 10,000 results, phones, both themes, axe.
const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const h = require('./harness');

const WEB = path.join(h.ROOT, 'web');
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.woff2': 'font/woff2' };
const T0 = Date.parse('2027-01-02T09:00:00+01:00');

function fixtureResult(id, extra = {}) {
  return { id, time: new Date(T0 + id * 1000).toISOString().replace('Z', '+00:00'), label: 'kitchen', address: '192.168.1.7',
    client: 'Chrome / 120.0', ping_ms: 1.2, jitter_ms: 0.3, download_mbps: 100, upload_mbps: 50, loaded_down_ms: 4.5,
    loaded_up_ms: 6.1, grade: 'A', rpm: 9000, overlapped: false, bytes_down: 1e8, bytes_up: 5e7, ...extra };
}

// The page's files from web/, /results, /results.json and a WebSocket /results/live.
function fixtureServer() {
  const state = { results: [], sockets: new Set(), requests: [] };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    state.requests.push(req.url);
    if (url.pathname === '/results.json') {
      res.writeHead(200, { 'content-type': 'application/json', 'x-results-dropped': '0' });
      res.end(JSON.stringify(state.results.slice().reverse()));
      return;
    }
    const file = url.pathname === '/results' ? 'results.html' : url.pathname.slice(1);
    const full = path.join(WEB, file);
    if (!full.startsWith(WEB) || !fs.existsSync(full) || !fs.statSync(full).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(full)] || 'application/octet-stream' });
    res.end(fs.readFileSync(full));
  });
  server.on('upgrade', (req, socket) => {
    state.requests.push(req.url);
    const accept = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    state.sockets.add(socket);
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => state.sockets.delete(socket));
  });
  const frame = (text) => {
    const body = Buffer.from(text);
    const head = body.length < 126 ? Buffer.from([0x81, body.length]) : Buffer.from([0x81, 126, body.length >> 8, body.length & 255]);
    return Buffer.concat([head, body]);
  };
  return {
    state,
    listen: () => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`))),
    push(result, { live = true } = {}) {
      state.results.push(result);
      if (live) for (const s of state.sockets) s.write(frame(JSON.stringify(result)));
    },
    drop() {
      for (const s of state.sockets) s.destroy();
    },
    close: () => new Promise((resolve) => {
      for (const s of state.sockets) s.destroy();
      server.close(resolve);
    })
  };
}

const fixture = fixtureServer();
let origin;
let browser;
test.before(async () => {
  origin = await fixture.listen();
  browser = await h.launchBrowser();
});
test.after(async () => {
  if (browser) await browser.close();
  await fixture.close();
});

// 3 places of 3 runs, one of 1, one result without a label, one that overlapped.
const SURVEY = [
  ['kitchen', 100, 50, 1.0, 'A'], ['kitchen', 120, 40, 1.4, 'B'], ['kitchen', 90, 45, 1.2, 'A+'],
  ['hall', 300, 150, 0.8, 'A'], ['hall', 310, 160, 0.9, 'A'], ['hall', 280, 140, null, 'C'],
  ['attic, far room', 20, 5, 9.5, 'F'], ['attic, far room', 25, 6, 8.1, 'D'], ['attic, far room', 22, 4, 7.7, 'D'],
  ['garden', 12, 3, 15.2, 'B'], [null, 500, 400, 0.4, 'A+']
].map(([label, down, up, ping, grade], i) => fixtureResult(i + 1, { label, download_mbps: down, upload_mbps: up, ping_ms: ping, grade,
  overlapped: i === 4, address: i % 2 ? '192.168.1.7' : '192.168.1.9', client: i % 2 ? 'Chrome / 120.0' : 'tachline-client',
  // the page's loss stream, measured in the first run alone
  ...(i === 0 ? { loss_down_pct: 2.067, loss_up_pct: 0, ipdv_down_ms: 1.25, ipdv_up_ms: 0.8 } : {}) }));

async function openResults(context, query = '?key=k%20one') {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(origin + '/results' + query);
  page.on('console', (m) => { if (m.type() === 'error') errors.push(new Error(m.text())); });
  await page.waitForFunction(() => performance.getEntriesByName('brimlet-results-rendered').length > 0, null, { timeout: 10000 })
    .catch((e) => { throw new Error(`${e.message}; page errors: ${errors.map((x) => x.message).join('; ')}`); });
  return { page, errors };
}

const places = (page) => page.$$eval('#placesRows tr', (trs) => trs.map((tr) => ({
  label: tr.querySelector('th').textContent,
  cells: [...tr.querySelectorAll('td')].map((td) => td.textContent)
})));
const rows = (page) => page.$$eval('#resultRows tr', (trs) => trs.map((tr) => [...tr.children].map((c) => c.textContent)));

function median(values) {
  const v = values.filter((x) => x !== null).sort((a, b) => a - b);
  return v.length % 2 ? v[v.length >> 1] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

test('the places, their medians and the rows agree; sort, filters, overlap, key and exports', { timeout: 60000 }, async () => {
  fixture.state.results = [];
  for (const r of SURVEY) fixture.push(r, { live: false });
  const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
  const { page, errors } = await openResults(context);

  const list = await rows(page);
  assert.equal(list.length, SURVEY.length);
  assert.deepEqual(list.map((r) => r[1]), SURVEY.map((r) => r.label ?? '(no label)').reverse(), 'newest first');
  const shown = await places(page);
  assert.deepEqual(shown.map((p) => p.label), ['(no label)', 'attic, far room', 'garden', 'hall', 'kitchen'], 'sorted by place');
  // each place's medians are those of its rows as the list shows them
  for (const p of shown) {
    const mine = list.filter((r) => r[1] === p.label);
    assert.equal(p.cells[0], String(mine.length));
    for (const [col, row] of [[1, 3], [2, 4], [3, 5]]) {
      const values = mine.map((r) => (r[row] === '\u2013' ? null : Number(r[row])));
      const m = median(values);
      const min = Math.min(...values.filter((v) => v !== null));
      const max = Math.max(...values.filter((v) => v !== null));
      const text = col === 3 ? m.toFixed(1) : m.toFixed(1);
      const spread = values.filter((v) => v !== null).length === 1 ? '1 run' : `${min.toFixed(1)}\u2013${max.toFixed(1)}`;
      assert.equal(p.cells[col], text + spread, `${p.label} column ${col}`);
    }
  }
  const grade = (label) => shown.find((p) => p.label === label).cells.at(-1);
  assert.deepEqual(['kitchen', 'hall', 'attic, far room', 'garden'].map(grade), ['B', 'C', 'F', 'B'], 'the worst grade');
  assert.equal(await page.locator('#placesRows tr[data-label="garden"] td.single').count(), 6, 'a single run is marked in every figure');

  // sorting: by download, ascending then descending, with aria-sort on its header only
  const download = page.locator('#placesHead th[data-column="download_mbps"]');
  await download.locator('button').click();
  assert.equal(await download.getAttribute('aria-sort'), 'ascending');
  assert.deepEqual((await places(page)).map((p) => p.label), ['garden', 'attic, far room', 'kitchen', 'hall', '(no label)']);
  await download.locator('button').press('Enter');
  assert.equal(await download.getAttribute('aria-sort'), 'descending');
  assert.deepEqual((await places(page)).map((p) => p.label), ['(no label)', 'hall', 'kitchen', 'attic, far room', 'garden']);
  assert.equal(await page.locator('#placesHead th[aria-sort]').count(), 1);

  // the chart: one bar each way per place, whiskers where there are two runs or more
  assert.equal(await page.locator('#placesChart svg rect.bar.dl').count(), 5);
  assert.equal(await page.locator('#placesChart svg line.whisker').count(), 3 * 2 * 3);
  assert.match(await page.locator('#placesChart svg').getAttribute('aria-label'), /kitchen: download 100\.0 \(90\.0 to 120\.0\) upload 45\.0 \(40\.0 to 50\.0\)/);

  // the loss stream's figures per direction, before the overlap mark
  const cellsOf = (id) => page.$eval(`#resultRows tr[data-id="${id}"]`, (tr) => [...tr.children].map((c) => [c.getAttribute('data-title'), c.textContent]));
  assert.deepEqual((await cellsOf(1)).slice(-2), [['Loss %', '\u21932.1 \u21910'], ['Overlap', '']]);
  assert.deepEqual((await cellsOf(2)).slice(-2), [['Loss %', '\u2013'], ['Overlap', '']]);
  assert.deepEqual(await page.$$eval('#resultsTable thead th', (ths) => ths.slice(-2).map((t) => t.textContent)), ['Loss %', 'Overlap']);

  // the overlap mark, explained
  assert.equal(await page.locator('#resultRows .overlap-mark').count(), 1);
  assert.equal(await page.locator('#resultRows tr[data-id="5"] .overlap-mark').count(), 1);
  assert.equal(await page.isVisible('#overlapNote'), true);
  assert.match(await page.textContent('#overlapNote'), /Another test ran against this server at the same time/);

  // filters: one device, then a time span that leaves nothing of these old results
  await page.selectOption('#deviceFilter', 'tachline-client \u00b7 192.168.1.9');
  assert.equal((await rows(page)).length, 6);
  assert.deepEqual((await places(page)).find((p) => p.label === 'kitchen').cells[0], '2');
  await page.selectOption('#deviceFilter', '');
  await page.selectOption('#timeFilter', 'hour');
  assert.equal((await rows(page)).length, 0);
  assert.equal(await page.isVisible('#resultsEmpty'), true);
  await page.selectOption('#timeFilter', 'all');

  // the key goes on to every request and export
  assert.equal(await page.getAttribute('#exportCsv', 'href'), '/results.csv?key=k%20one');
  assert.equal(await page.getAttribute('#exportJson', 'href'), '/results.json?key=k%20one');
  assert.ok(fixture.state.requests.includes('/results.json?key=k%20one'));
  assert.ok(fixture.state.requests.includes('/results/live?key=k%20one'));
  assert.equal(await page.textContent('.results-lede'), 'Results last until the server stops. Export them:\n      CSV \u00b7\n      JSON');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a label is shown as text, never as markup', { timeout: 30000 }, async () => {
  fixture.state.results = [fixtureResult(1, { label: '<img src=x onerror="window.__owned=1"><b>bold</b>' })];
  const context = await browser.newContext();
  const { page } = await openResults(context, '');
  assert.equal(await page.textContent('#placesRows th'), '<img src=x onerror="window.__owned=1"><b>bold</b>');
  assert.equal(await page.locator('#resultsPage img, #resultsPage b').count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  assert.equal(await page.isVisible('#keyNote'), true, 'without a key the page says what it shows');
  await context.close();
});

test('new results arrive over the socket, also after it dropped; no polling', { timeout: 30000 }, async () => {
  fixture.state.results = SURVEY.slice(0, 3);
  const context = await browser.newContext();
  const { page } = await openResults(context);
  await page.waitForFunction(() => /Live/.test(document.getElementById('resultsStatus').textContent));
  const reads = () => fixture.state.requests.filter((u) => u.startsWith('/results.json')).length;
  const readsBefore = reads();

  const pushed = Date.now();
  fixture.push(fixtureResult(100, { label: 'kitchen', download_mbps: 1000 }));
  await page.waitForSelector('#resultRows tr[data-id="100"]', { timeout: 1000 });
  const seen = Date.now() - pushed;
  assert.equal((await rows(page))[0][1], 'kitchen', 'newest first');
  assert.equal((await places(page))[0].cells[0], '4', 'the place counts the new run');

  // the socket drops; a result comes while it is down; the page reconnects and reads the list again
  fixture.drop();
  fixture.push(fixtureResult(101, { label: 'hall' }), { live: false });
  await page.waitForSelector('#resultRows tr[data-id="101"]', { timeout: 5000 });
  assert.equal(reads(), readsBefore + 1, 'one read of the list per reconnection');
  await page.waitForTimeout(1500);
  assert.equal(reads(), readsBefore + 1, 'no polling');
  assert.equal(await page.locator('#resultRows tr[data-id="100"]').count(), 1, 'each result once');
  console.log(`# live result shown after ${seen} ms`);
  await context.close();
});

// The time it takes is a target of bench/results.sh (make bench), not of this test.
// 10,000 places, the worst case: the tables and the chart draw a page of them, while
// sorting, filters and live results still work over every result.
test('10,000 results at 10,000 places render in pages; sort and filters see them all', { timeout: 90000 }, async (t) => {
  fixture.state.results = [];
  for (let i = 1; i <= 10000; i++) {
    fixture.push(fixtureResult(i, { label: `place ${String(i).padStart(5, '0')}`, download_mbps: i === 4321 ? 5000 : 100 + (i % 97),
      upload_mbps: 40 + (i % 13), ping_ms: 1 + (i % 7) / 10, grade: ['A+', 'A', 'B', 'C'][i % 4], overlapped: i % 50 === 0,
      address: i % 3 ? '192.168.1.7' : '192.168.1.9' }), { live: false });
  }
  for (const [viewport, colorScheme] of [[{ width: 1366, height: 768 }, 'light'], [{ width: 390, height: 844 }, 'dark']]) {
    await t.test(`${viewport.width}x${viewport.height} ${colorScheme}`, async () => {
      const context = await browser.newContext({ viewport, colorScheme });
      const { page, errors } = await openResults(context);
      const ms = await page.evaluate(() => performance.getEntriesByName('brimlet-results-rendered')[0].startTime);
      console.log(`# 10,000 results shown ${Math.round(ms)} ms after the navigation began (${viewport.width}x${viewport.height})`);
      assert.equal(await page.locator('#resultRows tr').count(), 100);
      assert.equal(await page.locator('#placesRows tr').count(), 50);
      assert.equal(await page.locator('#placesChart svg text.place-name').count(), 50, 'the chart shows the places the table shows');
      assert.equal(await page.textContent('#resultsCount'), '10000 results');
      assert.equal(await page.textContent('#placesCount'), '50 of 10000 places');
      assert.deepEqual(await h.axeViolations(page), []);
      await page.click('#showMore');
      assert.equal(await page.locator('#resultRows tr').count(), 200);
      await page.click('#showMorePlaces');
      assert.equal(await page.locator('#placesRows tr').count(), 100);
      assert.equal(await page.locator('#placesChart svg text.place-name').count(), 100);
      // the fastest place of all comes first, though it is not among the places drawn before
      await page.locator('#placesHead th[data-column="download_mbps"] button').click();
      await page.locator('#placesHead th[data-column="download_mbps"] button').click();
      assert.equal((await places(page))[0].label, 'place 04321');
      assert.equal(await page.textContent('#placesChart svg text.place-name'), 'place 04321', 'and first in the chart');
      // a filter counts every result, and a new result arrives at the top
      await page.selectOption('#deviceFilter', 'Chrome / 120.0 \u00b7 192.168.1.9');
      assert.equal(await page.textContent('#resultsCount'), '3333 of 10000 results');
      assert.equal(await page.textContent('#placesCount'), '50 of 3333 places');
      await page.selectOption('#deviceFilter', '');
      fixture.push(fixtureResult(10001, { label: 'place 04321', download_mbps: 1 }));
      await page.waitForSelector('#resultRows tr[data-id="10001"]', { timeout: 2000 });
      assert.equal((await places(page))[0].cells[0], '2', 'the new run counts at its place');
      assert.equal(await page.textContent('#resultsCount'), '10001 results');
      fixture.state.results.pop();
      assert.deepEqual(errors, []);
      await context.close();
    });
  }
});

test('the from-to time filter applies to the list, the places and the chart; exports stay whole', { timeout: 30000 }, async () => {
  fixture.state.results = SURVEY.slice();
  const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
  const { page } = await openResults(context);
  // the fixture's results are a second apart from T0 + 1 s; the page reads the inputs in its own zone
  const local = (ms) => page.evaluate((t) => { const d = new Date(t); d.setSeconds(0, 0);
    return new Date(d.getTime() - d.getTimezoneOffset() * 60000).toISOString().slice(0, 16); }, ms);
  await page.fill('#timeFrom', await local(T0));
  await page.fill('#timeTo', await local(T0));
  assert.equal((await rows(page)).length, SURVEY.length, 'all within the "to" minute');
  await page.fill('#timeTo', await local(T0 - 60000));
  assert.equal((await rows(page)).length, 0);
  assert.equal(await page.isVisible('#placesEmpty'), true);
  assert.equal(await page.isVisible('#chartFigure'), false);
  await page.fill('#timeTo', '');
  await page.fill('#timeFrom', await local(T0 + 60000));
  assert.equal((await rows(page)).length, 0);
  await page.fill('#timeFrom', '');
  assert.equal((await rows(page)).length, SURVEY.length);
  assert.equal(await page.getAttribute('#exportCsv', 'href'), '/results.csv?key=k%20one');
  assert.deepEqual(await h.axeViolations(page), []);
  await context.close();
});

test('a result marked overlapped later is drawn again in its row and its place', { timeout: 30000 }, async () => {
  fixture.state.results = SURVEY.slice(0, 3);
  const context = await browser.newContext();
  const { page } = await openResults(context);
  await page.waitForFunction(() => /Live/.test(document.getElementById('resultsStatus').textContent));
  assert.equal(await page.locator('#resultRows .overlap-mark').count(), 0);
  assert.equal(await page.isVisible('#overlapNote'), false);
  fixture.push({ ...SURVEY[1], overlapped: true });
  await page.waitForSelector('#resultRows tr[data-id="2"] .overlap-mark', { timeout: 1000 });
  assert.equal(await page.locator('#resultRows tr').count(), 3, 'the same row, not a new one');
  assert.equal(await page.isVisible('#overlapNote'), true);
  // the whole result comes again: a figure it brings changes the place's figures too
  fixture.push({ ...SURVEY[1], overlapped: true, download_mbps: 400 });
  await page.waitForFunction(() => document.querySelector('#placesRows tr[data-label="kitchen"] td[data-metric="download_mbps"] .spread')
    .textContent === '90.0\u2013400.0' && document.querySelector('#resultRows tr[data-id="2"] td:nth-child(4)').textContent === '400.0', null, { timeout: 1000 });
  assert.equal((await places(page))[0].cells[0], '3');
  await context.close();
});

test('phones and desktops, day and night: no sideways scroll, readable, axe clean', { timeout: 90000 }, async (t) => {
  fixture.state.results = SURVEY.slice();
  for (const colorScheme of ['light', 'dark']) {
    for (const viewport of [{ width: 1366, height: 768 }, { width: 390, height: 844 }, { width: 320, height: 568 }]) {
      await t.test(`${colorScheme} ${viewport.width}x${viewport.height}`, async () => {
        const context = await browser.newContext({ viewport, colorScheme });
        const { page } = await openResults(context);
        await page.waitForTimeout(400); // the colour transitions
        const night = await page.evaluate(() => !!document.getElementById('darkmode'));
        assert.equal(night, colorScheme === 'dark');
        assert.equal(await page.evaluate(() => document.documentElement.scrollWidth <= innerWidth), true, 'no sideways scroll');
        assert.deepEqual(await h.axeViolations(page), []);
        await page.screenshot({ path: path.join(h.screenshotDir(), `results-${colorScheme}-${viewport.width}x${viewport.height}.png`), fullPage: true });
        await context.close();
      });
    }
  }
  // the day/night button switches and keeps the choice
  const context = await browser.newContext({ colorScheme: 'light' });
  const { page } = await openResults(context);
  await page.click('.mode-toggle');
  assert.equal(await page.evaluate(() => !!document.getElementById('darkmode')), true);
  await page.reload();
  assert.equal(await page.evaluate(() => !!document.getElementById('darkmode')), true);
  await context.close();
});
