'use strict';
// The page's figure rule against the table the C++ one (src/common/figures.cpp) is held to,
// tests/fixtures/figure_cases.json, and the page's own formatters on top of it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const app = require('../../web/assets/js/app-2.5.4.js');
const history = require('../../web/assets/js/history.js');
const fixture = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'figure_cases.json'), 'utf8'));
const valueOf = (c) => (c.value === null ? NaN : c.value);

test('milliseconds read as in the shared table', () => {
  for (const c of fixture.ms) assert.equal(app.figureText(valueOf(c), 'ms', c.measured), c.text, c.why);
});

test('speeds read as in the shared table', () => {
  for (const c of fixture.mbps) assert.equal(app.figureText(valueOf(c), 'mbps'), c.text, c.why);
});

test('the page shows its tenths of a millisecond and the shared speeds', () => {
  for (const c of fixture.ms.filter((c) => c.measured === 1)) assert.equal(app.formatMs(valueOf(c)), c.text, c.why);
  for (const c of fixture.mbps) assert.equal(app.formatMbps(valueOf(c)), c.text, c.why);
  assert.equal(app.formatMs(1.24), '1.2');
  assert.equal(app.formatMs(0.02), '0.0');
  assert.equal(app.formatSpeed(0), '0');
  assert.equal(app.formatSpeed(0.9996), '1.0');
});

test('the history line and the CSV show the figures as the page does', () => {
  const entry = { time: Date.UTC(2027, 0, 2, 12, 0, 0), server: '192.0.2.1:3000', ping: 1.24, jitter: 0.25,
    loaded: 62.04, download: 941.37, upload: 0.1234, loadedDownload: 62.04, loadedUpload: 118.4 };
  const csv = history.toCsv([entry]).split('\r\n')[1].split(',');
  assert.deepEqual(csv.slice(2, 7), ['1.2', '0.3', '62.0', '941.4', '0.123']);
  assert.deepEqual(csv.slice(8, 10), ['62.0', '118']);
});
