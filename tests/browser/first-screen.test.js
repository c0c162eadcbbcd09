'use strict';
// What a new user sees at the sizes of a laptop, a desktop, two phones and a
// phone on its side: the grade under load on the first screen of a finished
// test with a link to its chart, the chart above the footer in a place kept
// from the start, explanations beside the figure they explain, the history
// and the settings whole within the window.
const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const SIZES = [
  { width: 1366, height: 768 },
  { width: 1920, height: 1080 },
  { width: 390, height: 844 },
  { width: 320, height: 568 },
  { width: 844, height: 390 }
];

// Every position the footer took (page coordinates) while the test ran, with
// whether the chart was shown then: recorded in the page from its first frame.
function recordFooter() {
  window.__footer = [];
  const frame = () => {
    const footer = document.querySelector('.credits');
    const chart = document.getElementById('resultShape');
    const status = document.getElementById('statusDesk');
    // from the test's first status on (the intro and the countdown before it do not count)
    if (footer && chart && status && status.textContent && !/^Automatic/.test(status.textContent)) {
      window.__footer.push({ top: Math.round((footer.getBoundingClientRect().top + scrollY) * 10) / 10, chart: !chart.hidden, width: innerWidth });
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}

const intersects = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

test('a finished test with latency under load: the grade on the first screen, the chart above the footer, nothing moves', { timeout: 120000 }, async (t) => {
  const session = await h.openPage(shared.browser, { viewport: SIZES[0], phaseSeconds: 3 });
  const { page } = session;
  await page.addInitScript(recordFooter);
  await page.goto(shared.server.origin + '/?loaded&run');
  await h.waitStatus(page, 'All done', 60000);
  await page.waitForTimeout(300);

  // the footer kept its place from the test's start through the chart's appearance
  const footer = await page.evaluate(() => window.__footer);
  assert.ok(footer.some((f) => !f.chart) && footer.some((f) => f.chart), `${footer.length} frames recorded`);
  assert.deepEqual([...new Set(footer.map((f) => f.top))], [footer[0].top], 'the footer does not move when the chart appears');


  for (const colorScheme of ['light', 'dark']) {
    for (const viewport of SIZES) {
      await t.test(`${colorScheme} ${viewport.width}x${viewport.height}`, async () => {
        await h.finishedLook(page, viewport, colorScheme);
        await page.evaluate(() => scrollTo(0, 0));
        const L = h.layoutOf(viewport);
        const look = await page.evaluate((L) => {
          const box = (el) => { const r = el.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
          const shown = (e) => { for (let x = e; x && x.nodeType === 1; x = x.parentElement) { const cs = getComputedStyle(x); if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false; } return e.getClientRects().length > 0; };
          const layout = document.getElementById('layout' + L);
          return {
            grade: box(document.getElementById('gradeLine')),
            details: document.getElementById('gradeDetails') ? box(document.getElementById('gradeDetails')) : null,
            interface: [...layout.querySelectorAll('text, .card-bg')].filter((e) => shown(e) && e.textContent !== undefined && (e.tagName !== 'text' || e.textContent.trim()))
              .map((e) => ({ what: e.id || e.getAttribute('class') + ' ' + (e.textContent || '').trim(), r: box(e) })),
            chart: box(document.getElementById('resultShape')),
            footer: box(document.querySelector('.credits')),
            view: { width: document.documentElement.clientWidth, height: innerHeight },
            pageWidth: document.documentElement.scrollWidth
          };
        }, L);
        const inView = (r) => r.left >= 0 && r.top >= 0 && r.right <= look.view.width && r.bottom <= look.view.height;
        assert.ok(inView(look.grade), `the grade ${JSON.stringify(look.grade)} on the first screen of ${JSON.stringify(look.view)}`);
        assert.ok(look.details && inView(look.details), 'the link to the details on the first screen');
        const covered = look.interface.filter((e) => intersects(e.r, look.grade)).map((e) => e.what);
        assert.deepEqual(covered, [], 'the grade covers nothing of the interface');
        assert.ok(look.chart.bottom <= look.footer.top, `the chart (to ${look.chart.bottom}) above the footer (${look.footer.top})`);
        assert.ok(look.pageWidth <= look.view.width, `no sideways scroll: ${look.pageWidth} px`);
        // the explanation of RPM, beside the grade, not over it
        await page.focus('#rpmInfo');
        const bubble = await page.evaluate(() => {
          const b = document.getElementById('explainBubble');
          const r = b.getBoundingClientRect();
          return { hidden: b.hidden, text: b.textContent, r: { left: r.left, top: r.top, right: r.right, bottom: r.bottom } };
        });
        assert.equal(bubble.hidden, false);
        assert.match(bubble.text, /^RPM: round trips per minute under load/);
        assert.ok(!intersects(bubble.r, look.grade), 'the bubble beside the grade');
        assert.deepEqual(await h.axeViolations(page), []);
        await page.evaluate(() => document.activeElement.blur());
        await page.screenshot({ path: path.join(h.screenshotDir(), `first-screen-${viewport.width}-${colorScheme}.png`) });
      });
    }
  }

  const texts = await page.evaluate(() => ({
    badge: document.getElementById('gradeBadge').textContent,
    rpm: document.getElementById('gradeRpm').textContent,
    sentence: document.getElementById('gradeExplanation').textContent,
    details: document.getElementById('gradeDetails') && document.getElementById('gradeDetails').getAttribute('href')
  }));
  // the grade said once: "Grade A · 2720 RPM", then the sentence without "A:"
  assert.match(texts.badge, /^Grade (A\+|A|B|C|D|F)$/);
  assert.match(texts.rpm, /^\u00b7 \d+ RPM$/);
  assert.match(texts.sentence, /^(Latency (rose by \d+ ms|did not rise) under load|No probe was answered under load); [a-z ,]+\.$/);
  assert.equal(texts.details, '#resultShape');

  // status lines that say what is happening, not a unit
  const statuses = h.statusSequence((await h.pageLog(page)).statuses);
  assert.deepEqual(statuses, ['Automatic Test Starts in ...', 'Measuring ping..', 'Initializing..', 'Testing download speed..', 'Download done',
    'Initializing..', 'Testing upload speed..', 'Upload done', 'All done']);

  // the link leads to the chart
  await page.setViewportSize(SIZES[0]);
  await page.evaluate(() => scrollTo(0, 0));
  await page.click('#gradeDetails');
  await page.waitForFunction(() => {
    const r = document.getElementById('shapeChart').getBoundingClientRect();
    return r.top >= 0 && r.top < innerHeight / 2;
  }, null, { timeout: 5000 });
  assert.deepEqual(session.errors, []);
  await session.context.close();
});

test('an explanation stands beside the card whose figure it explains, not over it', { timeout: 60000 }, async (t) => {
  const session = await h.openPage(shared.browser, { viewport: SIZES[0] });
  const { page } = session;
  await page.goto(shared.server.origin + '/?test=ping');
  await h.waitStatus(page, 'All done', 20000);
  for (const viewport of SIZES) {
    await t.test(`${viewport.width}x${viewport.height}`, async () => {
      await page.setViewportSize(viewport);
      const L = h.layoutOf(viewport);
      for (const [info, card] of [['pingInfo', 'pingCard'], ['jitterInfo', 'jitterCard']]) {
        await page.locator('#' + info + L).scrollIntoViewIfNeeded();
        await page.focus('#' + info + L);
        const found = await page.evaluate(([info, card]) => {
          const b = document.getElementById('explainBubble');
          const r = (el) => { const x = el.getBoundingClientRect(); return { left: x.left, top: x.top, right: x.right, bottom: x.bottom }; };
          return { hidden: b.hidden, bubble: r(b), card: r(document.querySelector('#' + card + ' .card-bg')), view: { width: document.documentElement.clientWidth, height: innerHeight } };
        }, [info + L, card + L]);
        assert.equal(found.hidden, false, info);
        assert.ok(!intersects(found.bubble, found.card), `${info}: the bubble ${JSON.stringify(found.bubble)} clear of its card ${JSON.stringify(found.card)}`);
        assert.ok(found.bubble.left >= 0 && found.bubble.right <= found.view.width && found.bubble.top >= 0 && found.bubble.bottom <= found.view.height, `${info}: in the window`);
        await page.evaluate(() => document.activeElement.blur());
      }
    });
  }
  await session.context.close();
});

test('the history with five results: nothing sideways, opened at its top, newest first, focus on its title', { timeout: 60000 }, async (t) => {
  const session = await h.openPage(shared.browser, { viewport: SIZES[0] });
  const { page } = session;
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  const now = Date.now();
  const five = [0, 1, 2, 3, 4].map((i) => ({ id: 'five-' + i, time: now - i * 3600000, server: '192.168.178.20:3000', ping: 0.4 + i, jitter: 0.1,
    loaded: null, loadedDownload: 35.5, loadedUpload: 61.2, grade: 'B', rpm: 1204, download: 941.37, upload: 932.04, label: i ? '' : 'kitchen, 5 GHz' }));
  await page.evaluate((list) => localStorage.setItem('brimlet.history', JSON.stringify(list)), five);
  for (const viewport of SIZES) {
    await t.test(`${viewport.width}x${viewport.height}`, async (st) => {
      await page.setViewportSize(viewport);
      await page.evaluate(() => scrollTo(0, 0));
      st.after(() => page.evaluate(() => document.getElementById('historyPanel').close()));
      await page.click('#historyButton');
      await page.waitForSelector('#historyPanel', { state: 'visible', timeout: 5000 });
      const found = await page.evaluate(() => {
        const dialog = document.getElementById('historyPanel');
        const body = document.getElementById('historyBody');
        const rows = [...document.querySelectorAll('#historyRows tr')];
        const r = (el) => { const x = el.getBoundingClientRect(); return { left: x.left, top: x.top, right: x.right, bottom: x.bottom }; };
        const sideways = [dialog, body, document.querySelector('.history-scroll')].filter((e) => e && e.scrollWidth > e.clientWidth)
          .map((e) => `${e.id || e.className}: ${e.scrollWidth} > ${e.clientWidth}`);
        return {
          sideways,
          scrolled: [dialog.scrollTop, body ? body.scrollTop : 0],
          focus: document.activeElement.id,
          first: rows[0].querySelector('.history-label').value,
          firstRow: r(rows[0]),
          buttons: [...rows[0].querySelectorAll('.history-actions button')].map(r),
          body: r(body || dialog),
          close: r(document.getElementById('historyClose')),
          view: { width: document.documentElement.clientWidth, height: innerHeight }
        };
      });
      assert.deepEqual(found.sideways, [], 'no sideways scroll');
      assert.deepEqual(found.scrolled, [0, 0], 'opened at its top');
      assert.equal(found.focus, 'historyTitle');
      assert.equal(found.first, 'kitchen, 5 GHz', 'the newest result first');
      assert.ok(found.firstRow.top >= found.body.top && found.firstRow.top < found.body.bottom, 'the newest result in view');
      for (const b of found.buttons) assert.ok(b.left >= found.body.left && b.right <= found.body.right, 'Copy and Delete within the width');
      assert.ok(found.close.bottom <= found.view.height && found.close.top >= 0, 'Close in view');
      await page.keyboard.press('Escape');
      await page.waitForSelector('#historyPanel', { state: 'hidden', timeout: 5000 });
    });
  }
  await session.context.close();
});

test('the settings: Apply and Cancel in view at every size, the body scrolls to every option', { timeout: 60000 }, async (t) => {
  const session = await h.openPage(shared.browser, { viewport: SIZES[0] });
  const { page } = session;
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  for (const viewport of SIZES) {
    await t.test(`${viewport.width}x${viewport.height}`, async (st) => {
      await page.setViewportSize(viewport);
      const L = h.layoutOf(viewport);
      await page.evaluate(() => scrollTo(0, 0));
      await page.locator('#settingsButton' + L).scrollIntoViewIfNeeded();
      st.after(() => page.evaluate(() => document.getElementById('settingsPanel').close()));
      await h.clickCenter(page, '#settingsButton' + L);
      await page.waitForSelector('.settings-card', { state: 'visible', timeout: 5000 });
      const inView = (ids) => page.evaluate((ids) => ids.filter((id) => {
        const el = document.getElementById(id) || document.querySelector(id);
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !(r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && hit && (hit === el || el.contains(hit)));
      }), ids);
      assert.deepEqual(await inView(['settingsApply', 'settingsCancel']), [], 'Apply and Cancel shown whole and on top');
      // the last option, scrolled to within the dialog's body: the buttons stay
      await page.evaluate(() => document.querySelector('#settingsPanel input[name=loaded]').scrollIntoView({ block: 'nearest' }));
      assert.deepEqual(await inView(['#settingsPanel input[name=loaded]', 'settingsApply', 'settingsCancel']), []);
      await page.click('#settingsCancel');
      await page.waitForSelector('.settings-card', { state: 'hidden', timeout: 5000 });
    });
  }
  await session.context.close();
});
