'use strict';
// The loss line in the jitter card, with the widest figures a lossy link gives, keeps the
// card's layout on phones (390 x 844, 320 x 568) and on the desktop in both colour schemes:
// inside its card, clear of the other texts, readable, and axe-core finds nothing. Its "?"
// explains it. The stream's records are set on a finished loopback test, as a lossy LAN
// would have left them.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

// A stream of 300 probes: probe 150 lost on the way up, the answers to 50 and 250 on the way
// down: the widest line, "loss ↓0.67 ↑0.33 %".
function lossyRecord() {
  const record = { sentUs: [], replies: [], waitEndUs: null, tally: 0 };
  let count = 0;
  for (let i = 0; i < 300; i++) {
    record.sentUs.push(i * 20000);
    if (i === 150) continue;
    count += 1;
    if (i === 50 || i === 250) continue;
    record.replies.push({ seq: i, serverUs: i * 20000 + 4000 + (i % 5) * 700, count, receivedUs: i * 20000 + 9000 + (i % 3) * 900 });
  }
  record.tally = count;
  return record;
}

// One finished test, looked at in each window and colour scheme: the page redraws for both.
test('the loss line on phones and the desktop, in both colour schemes', { timeout: 90000 }, async () => {
  const session = await h.openPage(shared.browser, { viewport: { width: 390, height: 844 }, phaseSeconds: 3 });
  const { page } = session;
  await page.goto(shared.server.origin + '/?run');
  await h.waitStatus(page, 'All done', 45000);
  await page.evaluate((record) => {
    const e = window.brimletEngine;
    e.rtc.reason = null;
    e.rtc.records = { idle: record, download: record, upload: record };
    e.showStream();
  }, lossyRecord());
  for (const viewport of [{ width: 390, height: 844 }, { width: 320, height: 568 }, { width: 1366, height: 768 }]) {
    for (const colorScheme of ['light', 'dark']) {
      const where = `${viewport.width} x ${viewport.height}, ${colorScheme}`;
      await page.setViewportSize(viewport);
      await page.emulateMedia({ colorScheme });
      await page.waitForFunction((dark) => {
        const link = document.getElementById('darkmode');
        return dark ? !!(link && link.sheet) : !link;
      }, colorScheme === 'dark');
      const layout = h.layoutOf(viewport);
      const look = await page.evaluate((layout) => {
        const line = document.getElementById('lossLine' + layout);
        const card = document.querySelector('#jitterCard' + layout + ' .card-bg').getBoundingClientRect();
        const r = line.getBoundingClientRect();
        return {
          text: line.textContent,
          inCard: r.width > 0 && r.left >= card.left && r.right <= card.right && r.top >= card.top && r.bottom <= card.bottom,
          box: [r.left, r.right, card.left, card.right].map(Math.round),
          label: document.getElementById('lossWords').textContent,
          describedBy: document.getElementById('lossInfo' + layout).getAttribute('aria-describedby'),
          below: document.getElementById('streamFigures').innerText
        };
      }, layout);
      assert.equal(look.text, 'loss \u21930.67 \u21910.33 %', where);
      assert.equal(look.describedBy, 'lossWords aboutLoss', where);
      assert.ok(look.inCard, `${where}: the line ${look.box.slice(0, 2)} within its card ${look.box.slice(2)}`);
      assert.match(look.label, /^Loss 0\.67 % towards this device, 0\.33 % towards the server; delay variation [\d.]+ ms towards this device, [\d.]+ ms towards the server\.$/);
      assert.match(look.below, /↓ To this device: loss 0\.67 %, delay variation [\d.]+ ms, jitter [\d.]+ ms\./);
      assert.match(look.below, /Loss per phase: idle ↓0\.67 ↑0\.33 %, download ↓0\.67 ↑0\.33 %, upload ↓0\.67 ↑0\.33 %\./);
      assert.deepEqual((await h.overlappingTexts(page)).filter((p) => p.includes('loss')), [], where);
      const c = await h.contrast(page, '#lossLine' + layout, [['#jitterCard' + layout + ' .card-bg']]);
      assert.ok(c.ratio >= 4.5 && c.px >= 11, `${where}: contrast ${c.ratio.toFixed(2)} at ${c.px.toFixed(1)} px`);
      assert.deepEqual(await h.axeViolations(page), [], where);
      // its "?" is the line itself: focus shows the explanation
      await page.focus('#lossInfo' + layout);
      assert.match(await page.textContent('#explainBubble'), /^Loss and delay variation: .*calls want loss under 1 % and jitter under 30 ms/i, where);
      await page.keyboard.press('Escape');
    }
  }
  assert.deepEqual(session.errors, []);
  await session.context.close();
});
