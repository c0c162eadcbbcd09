'use strict';
// The shape of a result in Chromium: the terminal client's SVG plot opens
// as a document of its own (nothing fetched, no text over another, a
// screenshot to look at), and the page's shape module, served by the real
// server, gives the same figures as the table of cases in Node.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

// The sample writer is built beside the server: <build>/tests/client/.
function sampleWriter() {
  const build = path.dirname(path.dirname(path.resolve(process.env.TACHLINE_BIN)));
  const bin = process.env.TACHLINE_PLOT_SAMPLE || path.join(build, 'tests', 'client', 'plot_svg_sample');
  if (!fs.existsSync(bin)) throw new Error('plot_svg_sample not built: ' + bin);
  return bin;
}

test('the plot opens in Chromium as one self-contained SVG with no text over another', async () => {
  const file = path.join(h.screenshotDir(), 'plot.svg');
  execFileSync(sampleWriter(), [file]);
  const context = await shared.browser.newContext({ viewport: { width: 880, height: 900 } });
  try {
    const page = await context.newPage();
    const requests = [];
    const errors = [];
    page.on('request', (req) => requests.push(req.url()));
    page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
    const url = pathToFileURL(file).href;
    await page.goto(url);
    const found = await page.evaluate(() => {
      const root = document.documentElement;
      const box = root.getBoundingClientRect();
      const texts = [...document.querySelectorAll('text')].map((e) => ({ text: e.textContent, r: e.getBoundingClientRect() }));
      const overlaps = [];
      for (let i = 0; i < texts.length; i++) {
        for (let j = i + 1; j < texts.length; j++) {
          const a = texts[i].r;
          const b = texts[j].r;
          // A pixel of shared edge is not an overlap.
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) {
            overlaps.push(texts[i].text + ' / ' + texts[j].text);
          }
        }
      }
      const outside = texts.filter(({ r }) => r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom)
        .map(({ text }) => text);
      return {
        root: root.localName,
        parseErrors: document.getElementsByTagName('parsererror').length,
        title: document.querySelector('title').textContent,
        phases: document.querySelectorAll('g.phase').length,
        lines: document.querySelectorAll('.speed-line').length,
        probes: document.querySelectorAll('.probe').length,
        overlaps,
        outside
      };
    });
    assert.equal(found.root, 'svg');
    assert.equal(found.parseErrors, 0);
    assert.match(found.title, /^Tachline speed test · http:\/\/192\.168\.1\.20:3000\/ · /);
    assert.equal(found.phases, 3);
    assert.equal(found.lines, 4, 'download, upload, and both directions together');
    assert.ok(found.probes > 60, `${found.probes} probes drawn`);
    assert.deepEqual(found.overlaps, []);
    assert.deepEqual(found.outside, []);
    assert.deepEqual(requests, [url], 'the document alone is loaded');
    assert.deepEqual(errors, []);
    await page.screenshot({ path: path.join(h.screenshotDir(), 'plot.png'), fullPage: true });
  } finally {
    await context.close();
  }
});

test("the page's shape module, as the server serves it, agrees with the table of cases", async () => {
  const cases = JSON.parse(fs.readFileSync(path.join(h.ROOT, 'tests', 'fixtures', 'shape_cases.json'), 'utf8'));
  const session = await h.openPage(shared.browser);
  try {
    await session.page.goto(shared.server.origin + '/');
    const response = await session.page.request.get(shared.server.origin + '/assets/js/shape.js');
    assert.equal(response.status(), 200);
    assert.equal(response.headers()['content-type'], 'text/javascript');
    await session.page.addScriptTag({ url: shared.server.origin + '/assets/js/shape.js' });
    const faults = await session.page.evaluate((c) => {
      const s = window.brimletShape;
      const out = [];
      const probes = (rtts) => rtts.map((ms, i) => ({ t: 0.25 * i, ms }));
      for (const r of c.responsiveness) {
        if (s.responsiveness(probes(r.rtts)) !== r.rpm) out.push('rpm: ' + r.name);
      }
      for (const g of c.grades) {
        const grade = s.phaseGrade(g.idle_ms, probes(g.rtts));
        if ((grade && grade.grade) !== g.grade || (grade && s.gradeExplanation(grade)) !== g.text) out.push('grade: ' + g.name);
      }
      for (const w of c.worst_grade) {
        if (s.worstGrade(w.phases) !== w.grade) out.push('worst: ' + JSON.stringify(w.phases));
      }
      return out;
    }, cases);
    assert.deepEqual(faults, []);
    assert.deepEqual(session.errors, []);
  } finally {
    await session.context.close();
  }
});
