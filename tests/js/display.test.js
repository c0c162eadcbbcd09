'use strict';
// Gauge scale, read-out and card formats, live graph, progress ring.
const test = require('node:test');
const assert = require('node:assert/strict');
const client = require('../../web/assets/js/app-2.5.4.js');

test('gauge offset interpolates between the scale marks', () => {
  const rows = [
    // marks
    [0, 680], [0.5, 570], [1, 460], [10, 337], [100, 220], [500, 115], [1000, 0],
    // between marks
    [0.25, 625], [0.75, 515], [5.5, 398.5], [55, 278.5], [300, 167.5], [750, 57.5],
    // outside the scale
    [1000.5, 0], [25000, 0], [-3, 680], [NaN, 680]
  ];
  for (const [mbps, offset] of rows) {
    assert.ok(Math.abs(client.gaugeOffset(mbps) - offset) < 1e-9, `${mbps} Mbps -> ${client.gaugeOffset(mbps)}, want ${offset}`);
  }
});

test('live read-out format', () => {
  const rows = [
    [0, '0'], [0.0004, '0.000'], [0.0126, '0.013'], [0.5, '0.500'], [0.9996, '1.0'], [1, '1.0'],
    [1.04, '1.0'], [9.96, '10.0'], [941.37, '941.4'], [12345.67, '12345.7']
  ];
  for (const [mbps, text] of rows) assert.equal(client.formatSpeed(mbps), text, `${mbps}`);
});

test('milliseconds: tenths below 100 ms, whole from there up', () => {
  const rows = [[0.1, '0.1'], [0.9, '0.9'], [1, '1.0'], [3.4, '3.4'], [3.66, '3.7'], [12.5, '12.5'], [99.96, '100'], [250, '250'], [0.6499999999999999, '0.6']];
  for (const [ms, text] of rows) assert.equal(client.formatMs(ms), text, `${ms}`);
});

test('one formatter with a fixed number of decimals for every figure', () => {
  const rows = [
    // milliseconds in the page's tenths, whole from 100 ms, never the noise of a mean
    ['ms', (0.6 + 0.7) / 2, '0.6'], ['ms', 0.1 + 0.2, '0.3'], ['ms', 0.05, '0.1'], ['ms', 0.94, '0.9'],
    ['ms', 0.96, '1.0'], ['ms', 1.4999, '1.5'], ['ms', 36.55, '36.5'], ['ms', 136.5, '137'], ['ms', 0, '0.0'],
    // results in Mbps
    ['mbps', 941.3749999, '941.4'], ['mbps', 0.1 + 0.2, '0.300'], ['mbps', 0, '0.000'], ['mbps', 12345.67, '12345.7'],
    // the live read-out
    ['live', 0, '0'], ['live', -1, '0'], ['live', 1, '1.0'], ['live', 0.30000000000000004, '0.300'], ['live', 1.05, '1.1'],
    // no figure
    ['ms', null, ''], ['mbps', NaN, ''], ['live', undefined, ''], ['ms', Infinity, '']
  ];
  for (const [kind, value, text] of rows) assert.equal(client.formatFigure(value, kind), text, `${kind} ${value}`);
  assert.throws(() => client.formatFigure(1, 'kbps'), /no figure kind/);
});

test('mobile jitter card switches to thousands at 100 ms', () => {
  const rows = [[0.4, '0.4'], [42.3, '42.3'], [99.4, '99.4'], [100, '0.1k'], [1500, '1.5k'], [23456, '23.5k']];
  for (const [ms, text] of rows) assert.equal(client.formatMobileJitter(ms), text, `${ms}`);
});

test('top-of-scale label', () => {
  const rows = [
    [0, '1000+'], [999, '1000+'], [1000, '1000+'], [1009.9, '1000+'], [1010, '1000+'],
    [2019.9, '1000+'], [2020, '2000+'], [5100, '5000+'], [10100, '10000+']
  ];
  for (const [mbps, label] of rows) assert.equal(client.scaleTopLabel(mbps), label, `${mbps}`);
});

test('result card speeds and their type size', () => {
  const rows = [
    [0, '0.000', ''], [0.512, '0.512', ''], [0.9994, '0.999', ''], [1, '1.0', ''],
    [87.049, '87.0', ''], [9999.9, '9999.9', ''], [10000, '10000.0', 'small'],
    [99999.9, '99999.9', 'small'], [100000, '100000.0', 'smaller']
  ];
  for (const [mbps, text, size] of rows) {
    assert.deepEqual(client.formatCardSpeed(mbps), { text, size }, `${mbps}`);
  }
});

test('live graph polygon is 130 x 50, scaled to the largest value rounded up', () => {
  assert.equal(client.graphPoints([]), '');
  assert.equal(client.graphPoints([0, 5, 10]), '0,50 0,50 65,25 130,0 130,50');
  // 2.5 rounds up to 3: the peak stays below the top edge
  assert.equal(client.graphPoints([1, 2.5]), '0,50 0,33.33 130,8.33 130,50');
  // all-zero samples lie on the bottom edge
  assert.equal(client.graphPoints([0, 0]), '0,50 0,50 130,50 130,50');
  const pts = client.graphPoints([3, 940.2, 17, 512]).split(' ').map((p) => p.split(',').map(Number));
  for (const [x, y] of pts) {
    assert.ok(x >= 0 && x <= 130 && y >= 0 && y <= 50, `${x},${y} inside the box`);
  }
  assert.ok(pts[2][1] > 0 && pts[2][1] < 0.1, 'the peak of 940.2 sits just below 941');
});

test('progress ring eases out from 400 and rests at 800', () => {
  const rows = [
    ['download', 0, 400], ['download', 0.5, 750], ['download', 0.999, 800], ['download', 1, 800],
    ['upload', 0, 400], ['upload', 0.5, 50], ['upload', 1, 800], ['upload', 1.2, 800]
  ];
  for (const [dir, p, offset] of rows) {
    assert.ok(Math.abs(client.ringOffset(dir, p) - offset) < 1e-6, `${dir} ${p} -> ${client.ringOffset(dir, p)}`);
  }
  // cubic ease-out runs ahead of a linear ring
  assert.ok(client.ringOffset('download', 0.25) > 400 + 400 * 0.25 + 100);
});

test('quintic ease-out of the gauge fall', () => {
  assert.equal(client.easeOutQuint(0), 0);
  assert.equal(client.easeOutQuint(1), 1);
  assert.ok(Math.abs(client.easeOutQuint(0.5) - 0.96875) < 1e-12);
  assert.ok(Math.abs(client.easeOutCubic(0.5) - 0.875) < 1e-12);
});
