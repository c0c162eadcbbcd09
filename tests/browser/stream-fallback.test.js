'use strict';
// Where the browser or the server refuses WebRTC, the loss stream is given up in silence:
// the jitter card's loss line reads "loss –" with the reason on hover and for screen
// readers, no error, and the rest of the test runs and reports as it always did.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

// What the finished page shows of the stream, and what its report carried.
async function streamLook(session) {
  const { page } = session;
  await h.waitStatus(page, 'All done', 60000);
  const look = await page.evaluate(() => {
    const info = document.getElementById('lossInfoDesk');
    const title = info.querySelector('title');
    return {
      line: document.getElementById('lossLineDesk').textContent,
      shown: getComputedStyle(info).display !== 'none',
      label: document.getElementById('lossWords').textContent,
      describedBy: info.getAttribute('aria-describedby'),
      title: title ? title.textContent : null,
      below: document.getElementById('streamFigures').textContent,
      fetches: window.__tl.fetches.map((f) => new URL(f.url, location.href).pathname),
      dialogs: [...document.querySelectorAll('dialog[open]')].length,
      statuses: window.__tl.statuses.map((x) => x.text),
      history: JSON.parse(localStorage.getItem('brimlet.history'))[0]
    };
  });
  const report = session.requests.find((r) => new URL(r.url).pathname === '/result');
  look.query = report ? h.queryOf(report.url) : null;
  return look;
}

function assertUnavailable(look, reason) {
  assert.equal(look.line, 'loss \u2013');
  assert.ok(look.shown, 'the line is shown');
  assert.match(look.label, new RegExp('^Loss and delay variation unavailable: ' + reason));
  assert.equal(look.title, look.label, 'the same words on hover');
  assert.equal(look.describedBy, 'lossWords aboutLoss', 'and for screen readers, before the explanation');
  assert.equal(look.below, look.label, 'and below the chart');
  assert.equal(look.dialogs, 0, 'no dialog');
  assert.ok(!look.statuses.includes('Measuring loss..'), 'no idle phase of a stream that did not run');
  assert.ok(look.query, 'the report went out');
  for (const key of ['lossDown', 'lossUp', 'ipdvDown', 'ipdvUp']) {
    assert.equal(look.query[key], undefined, `no ${key} in the report`);
    assert.equal(look.history[key], null, `no ${key} in the history`);
  }
  assert.ok(Number(look.query.download) > 0 && Number(look.query.upload) > 0, `both directions measured: ${JSON.stringify(look.query)}`);
  assert.match(look.query.grade, /^(A\+|A|B|C|D|F)$/, 'latency under load as before');
}

test('on loopback the browser has no address for WebRTC: no session is asked for, the figures are unavailable', { timeout: 90000 }, async () => {
  const server = await h.startServer();
  const browser = await h.launchBrowser();
  try {
    const session = await h.openPage(browser, { phaseSeconds: 3 });
    await session.page.goto(server.origin + '/?run');
    const look = await streamLook(session);
    assertUnavailable(look, 'the browser offers WebRTC no network address');
    assert.deepEqual(look.fetches, ['/result'], 'no /webrtc request');
    assert.deepEqual(session.errors, []);
    // the report has no row for the stream
    const report = h.parseReports(server.stdout).pop();
    assert.equal(report['丢包与抖动'], undefined);
  } finally {
    await browser.close();
    await server.stop();
  }
});

test('on the LAN a server whose UDP port is taken answers /webrtc with 503: the figures are unavailable, with its answer as the reason', { timeout: 90000 }, async () => {
  const link = await h.shapedLink();
  const { spawn } = require('node:child_process');
  let holder = null;
  try {
    // the server again, with its UDP port held by another socket: it has no UDP, and says so
    await link.server.stop();
    holder = spawn(link.serverPrefix[0], [...link.serverPrefix.slice(1), process.execPath, '-e',
      "require('dgram').createSocket('udp4').bind(3000, () => console.log('held')); setInterval(() => {}, 60000)"], { stdio: ['ignore', 'pipe', 'ignore'] });
    await new Promise((resolve) => holder.stdout.once('data', resolve));
    link.server = await h.startServer({ prefix: link.serverPrefix, host: new URL(link.server.origin).hostname });
    assert.equal(link.server.port, 3000);
    const session = await h.openPage(link.browser, { phaseSeconds: 3 });
    await session.page.goto(link.server.origin + '/?run');
    const look = await streamLook(session);
    assertUnavailable(look, 'the server offers no WebRTC \\(HTTP 503\\)');
    assert.deepEqual(look.fetches, ['/webrtc', '/result']);
    assert.deepEqual(session.errors, []);
  } finally {
    if (holder) holder.kill('SIGKILL');
    await link.close();
  }
});

test('a browser without WebRTC gives the stream up at once', { timeout: 90000 }, async () => {
  const link = await h.shapedLink();
  try {
    const session = await h.openPage(link.browser, { phaseSeconds: 3 });
    await session.page.addInitScript(() => { delete window.RTCPeerConnection; });
    await session.page.goto(link.server.origin + '/?run');
    const look = await streamLook(session);
    assertUnavailable(look, 'this browser has no WebRTC');
    assert.deepEqual(look.fetches, ['/result']);
    assert.deepEqual(session.errors, []);
  } finally {
    await link.close();
  }
});

test('a network that drops every datagram: no channel within 4 s, the test goes on', { timeout: 90000 }, async () => {
  const link = await h.shapedLink();
  try {
    const { execFileSync } = require('node:child_process');
    const nft = (rule) => execFileSync(link.clientPrefix[0], [...link.clientPrefix.slice(1), 'nft', ...rule.split(' ')]);
    nft('add table inet nodgram');
    nft('add chain inet nodgram out { type filter hook output priority 0 ; }');
    nft('add rule inet nodgram out meta l4proto udp drop');
    const session = await h.openPage(link.browser, { phaseSeconds: 3 });
    await session.page.goto(link.server.origin + '/?run');
    const look = await streamLook(session);
    assertUnavailable(look, 'no WebRTC connection to the server within 4 s');
    assert.deepEqual(look.fetches, ['/webrtc', '/result']);
    assert.deepEqual(session.errors, []);
  } finally {
    await link.close();
  }
});
