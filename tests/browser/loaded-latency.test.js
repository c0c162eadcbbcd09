'use strict';
// Latency under load (the opt-in setting): across a router whose tbf queue
// may hold 300 ms of data, the probes sent during the download wait behind
// the transfer, so the figure shown beside the idle ping is far above it.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let link;
test.before(async () => {
  link = await h.shapedLink({ downMbit: 50, upMbit: 50, latency: '300ms', prefix: 'tll' });
});
test.after(async () => { if (link) await link.close(); });

test('probes under load: one at a time, 250 ms apart, on a connection of their own, shown as "loaded N ms" and kept', { timeout: 90000 }, async (t) => {
  const { page, requests } = await h.openPage(link.browser);
  await page.goto(link.server.origin + '/?t=d&loaded');
  await h.waitStatus(page, 'All done', 60000);
  const log = await h.pageLog(page);
  const first = log.xhr.findIndex((r) => r.url.startsWith('downloading'));
  assert.equal(first, 11, 'the idle probes come first, as without the setting');
  const probes = log.xhr.slice(first).filter((r) => r.url.startsWith('upload?n='));
  assert.ok(probes.length >= 5, `${probes.length} probes under load`);
  for (let i = 1; i < probes.length; i++) {
    const gap = probes[i].start - probes[i - 1].end;
    assert.ok(gap >= 240, `probe ${i} sent ${Math.round(gap)} ms after the previous ended`);
  }
  assert.ok(probes.every((p) => p.method === 'GET'));

  const shown = await page.textContent('#loadedPingDesk');
  const m = shown.match(/^loaded (\d+(?:\.\d+)?) ms$/);
  assert.ok(m, shown);
  const loaded = Number(m[1]);
  const idle = await page.evaluate(() => window.brimletEngine.ping);
  t.diagnostic(`idle ping ${idle} ms, loaded ${loaded} ms over ${probes.length} probes`);
  assert.ok(loaded >= 3 * idle && loaded - idle >= 30, `loaded ${loaded} ms vs idle ${idle} ms`);
  // one connection of the browser's six is kept for the probes
  assert.equal(log.xhr.filter((r) => r.url.startsWith('downloading') && !r.chained).length, 5, 'five download streams');

  const [entry] = await page.evaluate(() => JSON.parse(localStorage.getItem('brimlet.history')));
  assert.equal(Math.round(entry.loaded), loaded);
  assert.ok(requests.some((r) => new URL(r.url).pathname === '/result'));
});
