'use strict';
// Colour contrast of the page's texts, symbols and focus rings, light and
// dark, desktop and phone, computed from the colours the browser paints
// (SVG fills and gradient stops included, translucent layers composited).
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

// WCAG 1.4.3: 4.5:1, or 3:1 for text of 24 px and up (18.66 px bold).
function textThreshold({ px, bold }) {
  return px >= 24 || (bold && px >= 18.66) ? 3 : 4.5;
}

// [what, foreground selector, background layers (top first), kind], for the
// desktop ('Desk') or phone ('Mob') layout.
function rows(state, L) {
  const backdrop = [`#layout${L} .backdrop`];
  const gauge = [[`#gauge${L} .gauge-glow`], backdrop];
  const card = (id) => [[`#${id}${L} .card-bg`], backdrop];
  const symbol = (id) => [[`#${id}${L} .card-icon-bg`], ...card(id)];
  const button = (id) => [[`#${id}${L} circle`], backdrop];
  return {
    intro: [
      ['footer', '.credits', [['body']], 'text'],
      ['brand', `#header${L} .brand`, [backdrop], 'text'],
      ['question', `#intro${L} .intro-title`, [backdrop], 'text'],
      ['intro text', `#intro${L} .intro-sub`, [backdrop], 'text'],
      ['"Tap Start"', `#intro${L} .intro-hint`, [backdrop], 'text'],
      ['"START"', `#startButton${L} .start-label`, [[`#startButton${L} .start-face`]], 'text'],
      ['"SPEED TEST"', `#startButton${L} .start-sub`, [[`#startButton${L} .start-face`]], 'text'],
      ['day/night symbol', `#modeButton${L} use:not([style*="none"])`, button('modeButton'), 'symbol'],
      ['settings symbol', `#settingsButton${L} use`, button('settingsButton'), 'symbol']
    ],
    finished: [
      ['gauge status', `#status${L}`, gauge, 'text'],
      ['gauge scale', `#gauge${L} .scale-label`, gauge, 'text'],
      ['gauge top of scale', `#scaleTop${L}`, gauge, 'text'],
      ['result', `#readout${L}`, gauge, 'text'],
      ['re-run link', `#again${L}`, gauge, 'text'],
      ['read-out unit', `#unit${L}`, gauge, 'text'],
      ['card title', `#dlCard${L} .card-title`, card('dlCard'), 'text'],
      ['card unit', `#dlCard${L} .card-unit`, card('dlCard'), 'text'],
      ['card value', `#pingValue${L}`, card('pingCard'), 'text'],
      ['direction symbol', `#dlSymbol${L} use`, [[`#dlSymbol${L} circle`], ...gauge], 'symbol'],
      ...['dlCard', 'ulCard', 'pingCard', 'jitterCard'].map((id) => [`${id} symbol`, `#${id}${L} .card-icon`, symbol(id), 'symbol'])
    ],
    error: [
      ['"Network Error"', `#readout${L}`, gauge, 'text'],
      ['error status', `#status${L}`, gauge, 'text'],
      ['error mark', `#errorMark${L} path`, [[`#errorMark${L} circle`], ...gauge], 'symbol']
    ],
    settings: [
      ['settings heading', '.settings-card h2', [['.settings-card']], 'text'],
      ['settings label', '.settings-card label span', [['.settings-card']], 'text'],
      ['settings choice', '.settings-card select', [['.settings-card select']], 'text'],
      ['settings note', '.settings-note', [['.settings-card']], 'text'],
      ['Cancel', '#settingsCancel', [['#settingsCancel']], 'text'],
      ['Apply', '#settingsApply', [['#settingsApply']], 'text']
    ]
  }[state];
}

// Moves the keyboard focus forward until `selector` has it.
async function tabTo(page, selector) {
  for (let i = 0; i < 20; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((sel) => document.activeElement === document.querySelector(sel), selector)) return;
  }
  throw new Error('Tab never reaches ' + selector);
}

// The ring a focused control shows: its width in CSS px and its colour.
async function ring(page, ringSelector, how) {
  return page.evaluate(({ sel, how }) => {
    const el = document.querySelector(sel);
    const cs = getComputedStyle(el);
    if (how === 'outline') return { width: cs.outlineStyle === 'none' ? 0 : parseFloat(cs.outlineWidth), colour: cs.outlineColor };
    const shown = el.getClientRects().length > 0 && cs.display !== 'none' && cs.stroke !== 'none';
    return { width: shown ? parseFloat(cs.strokeWidth) * el.getScreenCTM().a : 0, colour: cs.stroke };
  }, { sel: ringSelector, how });
}

// The controls of each state: [control, its ring, 'stroke' or 'outline',
// the surroundings the ring must stand out from (each a stack of layers)].
function focusRows(state, L) {
  const backdrop = [[`#layout${L} .backdrop`]];
  return {
    intro: [
      [`#modeButton${L}`, `#modeButton${L} circle`, 'stroke', [backdrop, [[`#modeButton${L} circle`]]]],
      [`#settingsButton${L}`, `#settingsButton${L} circle`, 'stroke', [backdrop, [[`#settingsButton${L} circle`]]]],
      [`#startButton${L}`, `#startButton${L} .start-ring`, 'stroke', [[[`#startButton${L} .start-halo`], ...backdrop]]]
    ],
    settings: ['[name="test"]', '[name="streams"]', '[name="duration"]', '[name="autostart"]', '#settingsCancel', '#settingsApply']
      .map((sel) => [`.settings-card ${sel}`, `.settings-card ${sel}`, 'outline', [[['.settings-card']]]]),
    finished: [
      [`#rerun${L}`, `#rerun${L} .rerun-focus`, 'stroke', [[[`#gauge${L} .gauge-glow`], ...backdrop]]]
    ]
  }[state];
}

test('texts hold 4.5:1 (3:1 when large), symbols and focus rings 3:1, light and dark', async (t) => {
  const ratios = {};
  const rings = {};
  await h.eachModeAndViewport(t, shared.browser, async (session, key) => {
    const faults = [];
    for (const state of ['intro', 'settings', 'finished', 'error']) {
      await h.enterState(session, shared.server.origin, state);
      for (const [what, fg, bg, kind] of rows(state, session.layout)) {
        const c = await h.contrast(session.page, fg, bg);
        const need = kind === 'text' ? textThreshold(c) : 3;
        (ratios[what] ||= {})[key] = Number(c.ratio.toFixed(2));
        if (!(c.ratio >= need && Number.isFinite(c.ratio))) faults.push(`${what}: ${c.ratio.toFixed(2)} < ${need}`);
      }
      // every control shows a ring of 2 px or more that holds 3:1
      for (const [control, ringSel, how, surroundings] of focusRows(state, session.layout) || []) {
        await session.page.evaluate(() => document.activeElement && document.activeElement.blur());
        const before = await ring(session.page, ringSel, how);
        await tabTo(session.page, control);
        // the ring's colour eases in
        await session.page.evaluate(() => Promise.all(document.getAnimations()
          .filter((a) => a instanceof CSSTransition).map((a) => a.finished)));
        const after = await ring(session.page, ringSel, how);
        let worst = Infinity;
        for (const layers of surroundings) {
          worst = Math.min(worst, (await h.contrast(session.page, ringSel, layers, how === 'outline' ? 'outline' : 'stroke')).ratio);
        }
        rings[`${key} ${control}`] = { px: Number(after.width.toFixed(2)), ratio: Number(worst.toFixed(2)) };
        if (after.width < 2) faults.push(`${control}: ring ${after.width.toFixed(2)} px`);
        if (!(worst >= 3)) faults.push(`${control}: ring contrast ${worst.toFixed(2)}`);
        if (before.width === after.width && before.colour === after.colour) faults.push(`${control}: focus changes nothing`);
      }
    }
    assert.deepEqual(faults, []);
  });
  t.diagnostic('contrast ratios: ' + JSON.stringify(ratios));
  t.diagnostic('focus rings: ' + JSON.stringify(rings));
});
