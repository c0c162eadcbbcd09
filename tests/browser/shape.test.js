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
const h = require('./harness');

const shared = h.sharedServerAndBrowser();

// The sample writer is built beside the server: <build>/tests/harness/ (the server is <build>/src/server/tachline).
function sampleWriter() {
  const build = path.resolve(path.dirname(path.resolve(process.env.TACHLINE_BIN)), '..', '..');
  const bin = process.env.TACHLINE_PLOT_SAMPLE || path.join(build, 'tests', 'harness', 'plot_svg_sample');
  if (!fs.existsSync(bin)) throw new Error('plot_svg_sample not built: ' + bin);
  return bin;
}

test('the plot opens in Chromium as one self-contained SVG with no text over another', async () => {
  const file = path.join(h.screenshotDir(), 'plot.svg');
  execFileSync(sampleWriter(), [file]);
  const found = await h.openPlot(shared.browser, file, 'plot.png');
  assert.equal(found.root, 'svg');
  assert.equal(found.parseErrors, 0);
  assert.match(found.title, /^Tachline speed test · http:\/\/192\.168\.1\.20:3000\/ · /);
  assert.equal(found.phases, 3);
  assert.equal(found.lines, 4, 'download, upload, and both directions together');
  assert.ok(found.probes > 60, `${found.probes} probes drawn`);
  assert.deepEqual(found.overlaps, []);
  assert.deepEqual(found.outside, []);
  assert.deepEqual(found.requests, [found.url], 'the document alone is loaded');
  assert.deepEqual(found.errors, []);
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
