'use strict';
// The page at a glance: no layout jump between phases, the result in the
// centre, the millisecond scale while probing, the explanations on hover, keyboard
// and screen readers, the theme colour, and reduced motion.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

const SCHEMES = ['light', 'dark'];
const PROBES = '**/upload?n=*';

test('no layout jump between phases at 1366 x 768: the footer whole before the test, below the chart from its start', { timeout: 90000 }, async (t) => {
  for (const colorScheme of SCHEMES) {
    await t.test(colorScheme, async () => {
      const session = await h.openPage(shared.browser, { viewport: { width: 1366, height: 768 }, colorScheme, phaseSeconds: 3 });
      const { page } = session;
      const layout = () => page.evaluate(() => {
        const r = (sel) => {
          const b = document.querySelector(sel).getBoundingClientRect();
          return [b.left, b.top, b.width, b.height].map((v) => Math.round(v * 10) / 10).join(' ');
        };
        return { ui: r('svg.brimlet-ui'), header: r('#headerDesk'), bar: r('.page-bar'), after: r('#afterTest'), footer: r('.credits'),
          scroll: document.documentElement.scrollHeight - innerHeight, footerBottom: document.querySelector('.credits').getBoundingClientRect().bottom + scrollY,
          chartBottom: document.getElementById('resultShape').getBoundingClientRect().bottom + scrollY };
      });
      await page.goto(shared.server.origin + '/?test=download&xhr=1');
      const seen = {};
      seen.ping = await (async () => { await page.waitForFunction(() => document.getElementById('unitDesk').textContent === 'ms'); return layout(); })();
      await h.waitStatus(page, 'Testing download speed..', 10000);
      seen.download = await layout();
      await h.waitStatus(page, 'All done', 30000);
      seen.finished = await layout();
      await page.goto(shared.server.origin + '/');
      await h.waitReady(page);
      seen.intro = await layout();
      // the chart's place is kept from the start of the test: the footer below it does not move
      const moving = { footer: undefined, footerBottom: undefined, chartBottom: undefined, scroll: undefined };
      for (const [phase, l] of Object.entries(seen)) {
        assert.deepEqual({ ...l, ...moving }, { ...seen.intro, ...moving }, `${phase} against intro`);
      }
      assert.ok(seen.intro.scroll <= 0 && seen.intro.footerBottom <= 768, `intro: the footer ends at ${seen.intro.footerBottom}, ${seen.intro.scroll} px to scroll`);
      for (const phase of ['download', 'finished']) assert.equal(seen[phase].footerBottom, seen.ping.footerBottom, `${phase}: the footer where it was`);
      assert.ok(seen.finished.chartBottom <= seen.finished.footerBottom - 32, `the chart ends at ${seen.finished.chartBottom}, above the footer`);
      await session.context.close();
    });
  }
});

test('at a glance: the result in the centre, "tap" or "click", the millisecond scale while probing', { timeout: 60000 }, async () => {
  const mouse = await h.openInState(shared.browser, shared.server.origin, 'intro');
  assert.equal(await mouse.page.textContent('#introDesk .intro-hint'), 'Press Enter or click Start');
  await mouse.context.close();

  const context = await shared.browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  await page.goto(shared.server.origin + '/');
  await h.waitReady(page);
  assert.equal(await page.textContent('#introMob .intro-hint'), 'Tap Start');
  // probing: a millisecond scale and no "0" before the first answer
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  // held until released; a probe still held when the page goes is dropped with it
  await page.route(PROBES, async (route) => { await held; await route.continue().catch(() => {}); });
  const start = await page.locator('#startButtonMob').boundingBox();
  await page.touchscreen.tap(start.x + start.width / 2, start.y + start.height / 2);
  await page.waitForFunction(() => document.getElementById('unitMob').textContent === 'ms');
  const probing = await page.evaluate(() => ({
    gauge: document.getElementById('gaugeMob').classList.contains('ping'),
    readout: document.getElementById('readoutMob').textContent,
    scale: [...document.querySelectorAll('#gaugeMob .scale-label')].filter((e) => e.getClientRects().length).map((e) => e.textContent)
  }));
  assert.deepEqual(probing, { gauge: true, readout: '\u2013', scale: ['0', '1', '2', '5', '10', '50', '100+'] });
  release();
  await page.unroute(PROBES);
  await page.goto(shared.server.origin + '/?test=upload&xhr=1');
  await h.waitStatus(page, 'All done', 30000);
  assert.equal(await page.textContent('#readoutMob'), await page.textContent('#ulValueMob'));
  assert.equal(await page.textContent('#unitMob'), 'Mbps upload');
  assert.equal(await page.textContent('#againMob'), 'Tap to test again');
  assert.equal(await page.getByRole('link', { name: 'Tap to test again' }).count(), 1);
  await context.close();
});

test('explanations of ping, jitter and loaded latency: hover, keyboard, screen readers', async () => {
  const session = await h.openInState(shared.browser, shared.server.origin, 'finished');
  const { page } = session;
  for (const [id, name, start] of [['pingInfoDesk', 'About ping', 'Ping:'], ['jitterInfoDesk', 'About jitter', 'Jitter:']]) {
    const button = page.getByRole('button', { name, exact: true });
    assert.equal(await button.count(), 1);
    // the description is what a screen reader reads with the control
    const description = await page.evaluate((id) => document.getElementById(document.getElementById(id).getAttribute('aria-describedby')).textContent, id);
    assert.ok(description.startsWith(start) && /LAN/.test(description), description);
    await page.hover('#' + id);
    assert.equal(await page.textContent('#explainBubble'), description);
    assert.equal(await page.isVisible('#explainBubble'), true);
    await page.mouse.move(1, 1);
    assert.equal(await page.isVisible('#explainBubble'), false, 'leaving it closes it');
    await page.focus('#' + id);
    await page.keyboard.press('Enter');
    assert.equal(await page.isVisible('#explainBubble'), true);
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#explainBubble'), false, 'Escape closes it');
  }
  // the loaded figure is its own control once there is one
  await page.evaluate(() => {
    document.getElementById('loadedPingDesk').textContent = 'loaded 36 ms';
    document.getElementById('loadedInfoDesk').classList.add('shown');
  });
  await page.focus('#loadedInfoDesk');
  assert.match(await page.textContent('#explainBubble'), /^Loaded: the ping while/);
  assert.equal(await page.getByRole('button', { name: 'loaded 36 ms' }).count(), 1);
  assert.deepEqual(await h.axeViolations(page), []);
  await session.context.close();
});

test('theme colour and the system colour scheme followed while the page is open', async () => {
  const themeColour = (page) => page.$eval('meta[name="theme-color"]', (m) => m.content);
  const session = await h.openInState(shared.browser, shared.server.origin, 'intro');
  const { page } = session;
  assert.equal(await themeColour(page), '#f2f5fa');
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => !!document.getElementById('darkmode'));
  assert.equal(await themeColour(page), '#0c111d');
  assert.equal(await page.evaluate(() => document.cookie), '', 'following the system is no choice');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => !document.getElementById('darkmode'));
  assert.equal(await themeColour(page), '#f2f5fa');
  // a mode chosen here wins over the system
  await page.click('#modeButtonDesk');
  assert.equal(await themeColour(page), '#0c111d');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.emulateMedia({ colorScheme: 'light' });
  assert.ok(await page.$('#darkmode'), 'the chosen night mode stays');
  await session.context.close();
  // a dark page from the start has a dark bar from the start
  const dark = await h.openInState(shared.browser, shared.server.origin, 'intro', { colorScheme: 'dark' });
  assert.equal(await themeColour(dark.page), '#0c111d');
  await dark.context.close();
});

test('reduced motion: the fades and the gauge\'s fall are instant', { timeout: 60000 }, async () => {
  for (const reducedMotion of ['reduce', 'no-preference']) {
    const session = await h.openPage(shared.browser, { phaseSeconds: 3 });
    const { page } = session;
    await page.emulateMedia({ reducedMotion });
    await page.goto(shared.server.origin + '/?xhr=1');
    await h.waitReady(page);
    await page.waitForFunction(() => document.getElementById('introDesk').style.opacity === '1');
    // every opacity the test view takes on its way in
    await page.evaluate(() => {
      window.__opacities = [];
      new MutationObserver(() => window.__opacities.push(document.getElementById('testDesk').style.opacity))
        .observe(document.getElementById('testDesk'), { attributes: true, attributeFilter: ['style'] });
    });
    await h.clickCenter(page, '#startButtonDesk');
    await h.waitStatus(page, 'Download done', 40000);
    const statusAt = (await h.pageLog(page)).statuses.find((s) => s.text === 'Download done').t;
    await h.waitStatus(page, 'Initializing..', 10000);
    const log = await h.pageLog(page);
    const opacities = await page.evaluate(() => window.__opacities);
    const between = opacities.filter((o) => o !== '' && Number(o) > 0 && Number(o) < 1);
    // the read-out between the end of the download and the upload's start
    const falling = log.readouts.filter((r) => r.t > statusAt && r.text !== '0');
    if (reducedMotion === 'reduce') {
      assert.deepEqual(between, [], 'no step of a fade');
      assert.ok(falling.length <= 1, `the fall shows ${falling.map((r) => r.text).join(', ')}`);
    } else {
      assert.ok(between.length > 5, 'a fade in steps');
      assert.ok(falling.length > 5, 'a fall in steps');
    }
    await session.context.close();
  }
});
