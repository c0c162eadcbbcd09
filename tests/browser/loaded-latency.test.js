'use strict';
// Runs alone: the latency under load of a shaped queue is held to its grade and bounds in ms.
// Latency under load (the opt-in setting): across a router whose tbf queue
// may hold 300 ms of data, the probes sent during each phase wait behind the
// transfer, so each direction's figure is far above the idle ping. The
// probes go over a WebSocket of their own, so the load keeps its six HTTP
// streams; without the WebSocket they fall back to HTTP and five streams.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

let link;
test.before(async () => {
  link = await h.shapedLink({ downMbit: 50, upMbit: 50, latency: '300ms' });
});
test.after(async () => { if (link) await link.close(); });

// What the engine recorded of each phase, and when it began on the page's clock.
function recorded(page) {
  return page.evaluate(() => {
    const e = window.brimletEngine;
    const pick = (d) => ({ t0: d.t0, probes: d.probes, ran: d.ran });
    return { ping: e.ping, download: pick(e.dl), upload: pick(e.ul) };
  });
}

// Download requests open at a moment of the page's clock.
function openDownloads(xhr, at) {
  return xhr.filter((r) => r.url.startsWith('downloading') && r.start <= at && (r.end === undefined || r.end > at)).length;
}

test('probes under load over the WebSocket while six download streams run; per direction, graded and kept', { timeout: 150000 }, async (t) => {
  const { page, requests, errors } = await h.openPage(link.browser);
  const reportFrom = link.server.stdout.length;
  // the page's probe socket runs on a worker of its own
  await page.addInitScript(() => {
    const Real = window.Worker;
    window.__workers = 0;
    window.Worker = class extends Real {
      constructor(...args) { super(...args); window.__workers += 1; }
    };
  });
  await page.goto(link.server.origin + '/?loaded');
  await h.waitReady(page);
  await h.clickCenter(page, '#startButtonDesk');
  await h.waitStatus(page, 'All done', 120000);
  const log = await h.pageLog(page);
  const r = await recorded(page);
  assert.equal(await page.evaluate(() => window.__workers), 1);
  const echoed = r.download.probes.concat(r.upload.probes).filter((p) => p.ms !== null).length;
  assert.ok(echoed >= 10, `${echoed} probes echoed`);
  // no probe over HTTP once the transfers began
  const first = log.xhr.findIndex((x) => x.url.startsWith('downloading'));
  assert.equal(first, 11, 'the idle probes come first, as without the setting');
  assert.equal(log.xhr.slice(first).filter((x) => x.method === 'GET' && x.url.startsWith('upload?n=')).length, 0);
  assert.equal(log.xhr.filter((x) => x.url.startsWith('downloading') && !x.chained).length, 6, 'six download streams');
  assert.equal(log.xhr.filter((x) => x.method === 'POST' && !x.chained).length, 6, 'six upload streams');

  // Every probe answered once all six streams were up saw six open.
  const streamsUp = r.download.t0 + 6 * 300 + 500;
  const answered = r.download.probes.filter((p) => p.ms !== null).map((p) => r.download.t0 + p.t * 1000 + p.ms);
  const late = answered.filter((at) => at > streamsUp);
  assert.ok(late.length >= 5, `${late.length} probes answered under the full load`);
  for (const at of late) assert.equal(openDownloads(log.xhr, at), 6, `downloads open when a probe came back at ${Math.round(at)} ms`);

  // Probes are 250 ms apart and land behind the queue.
  for (const dir of ['download', 'upload']) {
    const probes = r[dir].probes;
    for (let i = 1; i < probes.length; i++) {
      if (probes[i - 1].ms === null) continue;
      const gap = (probes[i].t - probes[i - 1].t) * 1000 - probes[i - 1].ms;
      assert.ok(gap >= 240, `${dir} probe ${i} sent ${Math.round(gap)} ms after the previous answer`);
    }
  }
  const shown = await page.textContent('#loadedPingDesk');
  const m = shown.match(/^loaded \u2193(\d+(?:\.\d)?) \u2191(\d+(?:\.\d)?) ms$/);
  assert.ok(m, shown);
  const [down, up] = [Number(m[1]), Number(m[2])];
  t.diagnostic(`idle ping ${r.ping} ms, loaded ${down} ms down and ${up} ms up over ${echoed} probes`);
  for (const loaded of [down, up]) assert.ok(loaded >= 3 * r.ping && loaded - r.ping >= 30, `loaded ${loaded} ms vs idle ${r.ping} ms`);

  const gradeLine = (await page.innerText('#gradeLine')).replace(/\s+/g, ' ').trim();
  const g = gradeLine.match(/^Grade (A\+|A|B|C|D|F) \u00b7 (\d+) RPM \? /);
  assert.ok(g, gradeLine);
  assert.ok(['C', 'D', 'F'].includes(g[1]), `a 300 ms queue grades ${g[1]}`);
  const [entry] = await page.evaluate(() => JSON.parse(localStorage.getItem('brimlet.history')));
  assert.ok(Math.abs(entry.loadedDownload - down) <= 0.5, `${entry.loadedDownload} shown as ${down}`);
  assert.ok(Math.abs(entry.loadedUpload - up) <= 0.5, `${entry.loadedUpload} shown as ${up}`);
  assert.deepEqual([entry.grade, entry.rpm], [g[1], Number(g[2])]);
  assert.ok(requests.some((x) => new URL(x.url).pathname === '/result'));
  // The server's report has the loaded ping, the grade and the RPM as the page shows them.
  await link.server.waitForOutput(/╚═+╝/, { from: reportFrom, timeout: 10000 });
  const [report] = h.parseReports(link.server.stdout.slice(reportFrom));
  assert.equal(report['下载时延迟'], `${m[1]} ms`);
  assert.equal(report['上传时延迟'], `${m[2]} ms`);
  assert.equal(report['延迟评级'], `${g[1]} (${g[2]} RPM)`);
  assert.equal(report['双向同测'], undefined);
  assert.deepEqual(errors, []);
});

test('without the WebSocket the probes go over HTTP beside five download streams', { timeout: 90000 }, async () => {
  const { page, errors } = await h.openPage(link.browser);
  // a socket to a path that answers no upgrade fails to open, as behind a proxy that refuses it
  // (on the page's own thread: a worker's socket is out of an init script's reach)
  await page.addInitScript(() => {
    delete window.Worker;
    const Real = window.WebSocket;
    window.WebSocket = class extends Real {
      constructor(url, protocols) { super(String(url).replace('/latency', '/no-socket-here'), protocols); }
    };
  });
  await page.goto(link.server.origin + '/?t=d&loaded');
  await h.waitStatus(page, 'All done', 60000);
  const log = await h.pageLog(page);
  const first = log.xhr.findIndex((x) => x.url.startsWith('downloading'));
  // a probe still waiting at the phase's end is aborted and not recorded
  const probes = log.xhr.slice(first).filter((x) => x.method === 'GET' && x.url.startsWith('upload?n=') && !x.aborted);
  assert.ok(probes.length >= 5, `${probes.length} probes over HTTP`);
  assert.equal(log.xhr.filter((x) => x.url.startsWith('downloading') && !x.chained).length, 5, 'five download streams');
  const r = await recorded(page);
  assert.equal(r.download.probes.length, probes.length);
  assert.match(await page.textContent('#loadedPingDesk'), /^loaded \u2193\d+(\.\d)? ms$/);
  const [entry] = await page.evaluate(() => JSON.parse(localStorage.getItem('brimlet.history')));
  assert.ok(entry.loadedDownload > r.ping && entry.loadedUpload === null && entry.grade !== null);
  // the failed socket is no page error
  assert.deepEqual(errors.filter((e) => !/WebSocket/.test(e.message)), []);
});
