'use strict';
// Runs alone: the page's loss per direction through a lossy router is held to 1 percentage point of the drop rates.
// A default test on the lab's LAN (a router between the browser's and the server's
// namespaces) whose router drops 2 % of the datagrams towards the page and 0.5 % of those
// towards the server, at random: over the idle, download and upload phases (about 1,600
// datagrams each way) the page's loss figures are those rates, each in its own direction,
// and they reach the card, the report, the server's results and the history.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const h = require('./harness');

test('the loss towards the page and towards the server is what the router dropped, each in its direction', { timeout: 150000 }, async () => {
  const link = await h.shapedLink();
  try {
    const [towardsPage, towardsServer] = link.routerEnds;
    const nft = (...rule) => link.router(['nft', ...rule]);
    nft('add', 'table', 'inet', 'lossy');
    nft('add', 'chain', 'inet', 'lossy', 'pass', '{ type filter hook forward priority 0 ; }');
    // UDP only: the page's TCP and its probe socket go through untouched
    nft('add', 'rule', 'inet', 'lossy', 'pass', 'oifname', towardsPage, 'meta', 'l4proto', 'udp', 'numgen', 'random', 'mod', '1000', '<', '20', 'drop');
    nft('add', 'rule', 'inet', 'lossy', 'pass', 'oifname', towardsServer, 'meta', 'l4proto', 'udp', 'numgen', 'random', 'mod', '1000', '<', '5', 'drop');
    const session = await h.openPage(link.browser, { viewport: { width: 390, height: 844 } });
    const statuses = () => session.page.evaluate(() => window.__tl.statuses.map((s) => s.text));
    await session.page.goto(link.server.origin + '/?run');
    await h.waitStatus(session.page, 'All done', 120000);
    const seen = await session.page.evaluate(() => {
      const e = window.brimletEngine;
      const line = document.getElementById('lossLineMob');
      const card = document.querySelector('#jitterCardMob .card-bg').getBoundingClientRect();
      const text = line.getBoundingClientRect();
      return {
        whole: e.streamWhole(),
        phases: e.streamPhases().map(([name, f]) => [name, f.sent]),
        line: line.textContent,
        inCard: text.left >= card.left && text.right <= card.right && text.bottom <= card.bottom,
        history: JSON.parse(localStorage.getItem('brimlet.history'))[0],
        drops: document.querySelectorAll('#shapeChart .chart-drop').length
      };
    });
    const w = seen.whole;
    console.log(`stream: ${w.sent} sent (${seen.phases.map((p) => p.join(' ')).join(', ')}), loss down ${w.lossDownPct.toFixed(2)} %,` +
      ` up ${w.lossUpPct.toFixed(2)} %, ipdv down ${w.ipdvDown} ms, up ${w.ipdvUp} ms, rtt ${w.rttMedian} ms, tallied ${w.tallied}`);
    assert.deepEqual(seen.phases.map((p) => p[0]), ['idle', 'download', 'upload']);
    const said = h.statusSequence((await statuses()).map((text) => ({ text })));
    const from = said.indexOf('Measuring ping..');
    assert.deepEqual(said.slice(from, from + 3), ['Measuring ping..', 'Measuring loss..', 'Initializing..'], 'the idle phase says what it does');
    assert.ok(w.sent >= 1400, `${w.sent} datagrams`);
    assert.ok(w.tallied, 'every phase asked the server its count');
    assert.ok(Math.abs(w.lossDownPct - 2) <= 1, `towards the page ${w.lossDownPct} %, dropped 2 %`);
    assert.ok(Math.abs(w.lossUpPct - 0.5) <= 1, `towards the server ${w.lossUpPct} %, dropped 0.5 %`);
    assert.ok(w.lossDownPct > w.lossUpPct, 'each loss in its own direction');
    assert.match(seen.line, /^loss \u2193[\d.]+ \u2191[\d.]+ %$/);
    assert.ok(seen.inCard, 'the loss line stays within its card on a phone');
    assert.ok(seen.drops > 0, 'the chart marks the losses of the transfer phases');
    // the report carries the whole test's figures, the server keeps them
    const report = session.requests.find((r) => new URL(r.url).pathname === '/result');
    const q = h.queryOf(report.url);
    assert.ok(Math.abs(Number(q.lossDown) - w.lossDownPct) < 0.001 && Math.abs(Number(q.lossUp) - w.lossUpPct) < 0.001, JSON.stringify(q));
    assert.match(q.ipdvDown, /^\d+(\.\d{1,3})?$/);
    assert.match(q.ipdvUp, /^\d+(\.\d{1,3})?$/);
    await link.server.waitForOutput(/丢包与抖动: 下行 [\d.]+% [\d.]+ ms, 上行 [\d.]+% [\d.]+ ms/, { timeout: 5000 });
    const stored = await session.page.evaluate(() => fetch('/results.json').then((r) => r.json()));
    assert.equal(stored[0].loss_down_pct, Number(q.lossDown));
    assert.equal(stored[0].loss_up_pct, Number(q.lossUp));
    assert.equal(seen.history.lossDown, w.lossDownPct === 0 ? 0 : Math.round(w.lossDownPct * 1000) / 1000);
    assert.deepEqual(session.errors, []);
  } finally {
    await link.close();
  }
});
