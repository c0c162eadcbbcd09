'use strict';
// The one report request of a test.
const test = require('node:test');
const assert = require('node:assert/strict');
const client = require('../../web/assets/js/app-2.5.4.js');

const ROWS = [
  ['full test',
    { ping: 3.44, download: 941.372, upload: 87.049, downloadBytes: 1234567890, uploadBytes: 98765432 },
    '/result?ping=3.4&download=941.37&upload=87.05&downloadBytes=1234567890&uploadBytes=98765432'],
  ['whole numbers keep their decimals',
    { ping: 2, download: 5, upload: 40, downloadBytes: 31457280, uploadBytes: 31457280 },
    '/result?ping=2.0&download=5.00&upload=40.00&downloadBytes=31457280&uploadBytes=31457280'],
  ['download only',
    { ping: 0.1, download: 12.345, upload: 0, downloadBytes: 200000000, uploadBytes: 0 },
    '/result?ping=0.1&download=12.35&upload=0&downloadBytes=200000000&uploadBytes=0'],
  ['upload only',
    { ping: 1.25, download: 0, upload: 0.5, downloadBytes: 0, uploadBytes: 31457280 },
    '/result?ping=1.3&download=0&upload=0.50&downloadBytes=0&uploadBytes=31457280'],
  ['latency only',
    { ping: 0.8, download: 0, upload: 0, downloadBytes: 0, uploadBytes: 0 },
    '/result?ping=0.8&download=0&upload=0&downloadBytes=0&uploadBytes=0'],
  ['nothing measured',
    { ping: null, download: null, upload: undefined, downloadBytes: null, uploadBytes: undefined },
    '/result?ping=0&download=0&upload=0&downloadBytes=0&uploadBytes=0'],
  ['byte totals are whole numbers',
    { ping: 1, download: 1, upload: 1, downloadBytes: 1e12 + 0.6, uploadBytes: 7.4 },
    '/result?ping=1.0&download=1.00&upload=1.00&downloadBytes=1000000000001&uploadBytes=7'],
  ['a phase that ran with zero speed reports 0',
    { ping: 4, download: 0, upload: 0, downloadBytes: 0, uploadBytes: 0 },
    '/result?ping=4.0&download=0&upload=0&downloadBytes=0&uploadBytes=0']
];

test('report query', async (t) => {
  for (const [name, figures, url] of ROWS) {
    await t.test(name, () => assert.equal(client.reportQuery(figures), url));
  }
});

test('report parameters come in their fixed order', () => {
  const url = client.reportQuery({ ping: 1, download: 2, upload: 3, downloadBytes: 4, uploadBytes: 5 });
  const keys = [...new URL(url, 'http://h').searchParams.keys()];
  assert.deepEqual(keys, ['ping', 'download', 'upload', 'downloadBytes', 'uploadBytes']);
});

test('what else was measured follows the five figures, as the page shows it', () => {
  const base = { ping: 3.44, download: 941.372, upload: 87.049, downloadBytes: 1, uploadBytes: 2 };
  const five = '/result?ping=3.4&download=941.37&upload=87.05&downloadBytes=1&uploadBytes=2';
  const rows = [
    [{ jitter: 0.25, loadedDownload: 62.04, loadedUpload: 118.4, grade: 'A+', rpm: 714.2 },
      five + '&jitter=0.3&loadedDown=62.0&loadedUp=118&grade=A%2B&rpm=714'],
    [{ jitter: null, loadedDownload: null, loadedUpload: 0.45, grade: null, rpm: null }, five + '&loadedUp=0.5'],
    [{ jitter: NaN, loadedDownload: undefined, grade: 'F', rpm: null }, five + '&grade=F'],
    [{ both: true }, five + '&both=1'],
    [{ label: 'kitchen, 5 GHz & hall' }, five + '&label=kitchen%2C+5+GHz+%26+hall'],
    [{ label: 'x'.repeat(70) }, five + '&label=' + 'x'.repeat(64)],
    [{ label: '\u{1F4F6}'.repeat(65) }, five + '&label=' + encodeURIComponent('\u{1F4F6}'.repeat(64))],
    [{ label: '   ' }, five],
    [{ label: null }, five],
    // the id the test's uploads carried, after the label, so the server counts that test's bytes
    [{ testId: 'k3x9a0b1c2d4', label: 'hall' }, five + '&label=hall&id=k3x9a0b1c2d4'],
    [{ testId: null }, five],
    [{ testId: 'not an id' }, five],
    [{ testId: 'x'.repeat(33) }, five],
    [{}, five]
  ];
  for (const [extra, url] of rows) assert.equal(client.reportQuery({ ...base, ...extra }), url, JSON.stringify(extra));
});

test("the loss stream's figures follow the grade: per cent and ms to three decimals, each only in range", () => {
  const base = { ping: 1, download: 1, upload: 1, downloadBytes: 1, uploadBytes: 1, rpm: 700, both: true };
  const query = (more) => client.reportQuery({ ...base, ...more }).replace(/^.*rpm=700&?/, '');
  assert.equal(query({ lossDown: 2.0666666, lossUp: 0, ipdvDown: 16.9594, ipdvUp: 0.8125 }), 'lossDown=2.067&lossUp=0&ipdvDown=16.959&ipdvUp=0.813&both=1');
  assert.equal(query({ lossDown: 100, lossUp: 100.5, ipdvDown: -1, ipdvUp: NaN }), 'lossDown=100&both=1');
  assert.equal(query({ lossDown: null, lossUp: undefined }), 'both=1');
});

test('the loss line and its words: per direction, or unavailable with the reason', () => {
  assert.equal(client.streamLine(null), 'loss \u2013');
  assert.equal(client.streamLine({ lossDownPct: 2.0667, lossUpPct: 0.5 }), 'loss \u21932.1 \u21910.50 %');
  const cases = [[0, '0'], [0.0667, '0.07'], [0.996, '1.0'], [2.04, '2.0'], [9.96, '10'], [14.29, '14'], [100, '100'], [NaN, '']];
  for (const [pct, text] of cases) assert.equal(client.lossPercentText(pct), text, String(pct));
  assert.equal(client.streamLabel(null, 'this browser has no WebRTC'), 'Loss and delay variation unavailable: this browser has no WebRTC.');
  assert.equal(client.streamLabel({ lossDownPct: 2, lossUpPct: 0, ipdvDown: 1.25, ipdvUp: null }),
    'Loss 2.0 % towards this device, 0 % towards the server; delay variation 1.3 ms towards this device, \u2013 towards the server.');
});
