'use strict';
// The page's use of the result's shape: each direction's loaded median, the
// test's grade from its worst phase, the remembered opt-in, and the chart
// drawn from the recorded ticks and probes.
const test = require('node:test');
const assert = require('node:assert/strict');
const client = require('../../web/assets/js/app-2.5.4.js');
const chart = require('../../web/assets/js/chart.js');

const probes = (list) => list.map((ms, i) => ({ t: 0.3 * i, ms }));
const phase = (name, rtts) => ({ name, probes: probes(rtts), series: [] });

test('each direction keeps its own loaded median; the grade and RPM are the worst phase\'s', () => {
  const rows = [
    // idle ping, download round trips, upload round trips -> expected
    [10, [57, 60, 65], [118, 118, 130],
      { loadedDownload: 60, loadedUpload: 118, grade: 'C', rpm: 492, explanation: 'C: latency rose by 108 ms under load; calls and games may stutter' }],
    // a worse upload does not hide behind a better download, or the reverse
    [10, [500, 420, 450], [12, 13, 14],
      { loadedDownload: 450, loadedUpload: 13, grade: 'F', rpm: 131, explanation: 'F: latency rose by 440 ms under load; calls and games are hard to use while the link is busy' }],
    // every probe of a phase timed out: F without an increase
    [10, [12, 12], [null, null],
      { loadedDownload: 12, loadedUpload: null, grade: 'F', rpm: null, explanation: 'F: no probe was answered under load; calls and games fail while the link is busy' }],
    // equal grades: the lower responsiveness is the one shown
    [10, [20, 20], [30, 30],
      { loadedDownload: 20, loadedUpload: 30, grade: 'A', rpm: 2000, explanation: 'A: latency rose by 20 ms under load; calls and games stay smooth' }],
    // no idle ping (an upload-only test): medians, but no grade
    [null, [], [40, 50],
      { loadedDownload: null, loadedUpload: 45, grade: null, rpm: null, explanation: null }]
  ];
  for (const [ping, down, up, expected] of rows) {
    const got = client.loadedFigures(ping, [phase('download', down), phase('upload', up)]);
    assert.deepEqual(got, expected, JSON.stringify([ping, down, up]));
  }
});

test('the loaded ping shows per direction, and only the directions that have one', () => {
  assert.equal(client.loadedText(62.4, 118), 'loaded \u219362.4 \u2191118 ms');
  assert.equal(client.loadedText(null, 0.45), 'loaded \u21910.5 ms');
  assert.equal(client.loadedText(7, undefined), 'loaded \u21937.0 ms');
  assert.equal(client.loadedText(null, null), '');
});

test('latency under load follows the address, else the choice remembered on this browser, else is on', () => {
  const stored = (value) => ({ getItem: (k) => (k === 'brimlet-loaded' ? value : null) });
  const rows = [
    ['http://h/', null, true],
    ['http://h/', stored(null), true],
    ['http://h/', stored('1'), true],
    ['http://h/', stored('0'), false],
    ['http://h/', stored('junk'), true],
    ['http://h/?loaded=0', stored('1'), false],
    ['http://h/?l', stored('0'), true],
    ['http://h/', { getItem: () => { throw new Error('refused'); } }, true]
  ];
  rows.forEach(([href, storage, expected], i) => {
    const fromAddress = client.parsePageOptions(href).loaded;
    assert.equal(client.loadedChoice(href, fromAddress, storage), expected, `row ${i}: ${href}`);
  });
});

// The numbers of an SVG attribute list, e.g. a polyline's points.
function numbers(text) {
  return text.trim().split(/[\s,]+/).map(Number);
}

test('the chart draws each recorded tick where its time and speed put it, and each probe below', () => {
  const model = {
    download: { series: [{ t: 0.1, mbps: 0 }, { t: 0.2, mbps: 400 }, { t: 10, mbps: 900 }], probes: probes([20, null, 40]) },
    upload: { series: [{ t: 0.1, mbps: 100 }, { t: 5, mbps: 200 }], probes: [] }
  };
  const width = 320;
  const svg = client.chartSvg(model, width);
  assert.match(svg, new RegExp(`^<svg [^>]*width="${width}"`));
  const lines = [...svg.matchAll(/<polyline class="(chart-dl|chart-ul) chart-line" data-direction="(\w+)" points="([^"]*)"/g)];
  assert.deepEqual(lines.map((m) => m[2]), ['download', 'upload']);
  const left = 44;
  const plot = width - left - 12;
  const span = 10;
  const top = 50;
  const height = 130;
  const max = client.niceTop(900);
  assert.equal(max, 1000);
  for (const [i, dir] of ['download', 'upload'].entries()) {
    const xy = numbers(lines[i][3]);
    const series = model[dir].series;
    assert.equal(xy.length, series.length * 2, dir);
    series.forEach((p, k) => {
      assert.ok(Math.abs(xy[2 * k] - (left + (p.t / span) * plot)) <= 0.05, `${dir} x ${k}`);
      assert.ok(Math.abs(xy[2 * k + 1] - (top + height - (p.mbps / max) * height)) <= 0.05, `${dir} y ${k}`);
    });
  }
  // two answered probes as marks pointing down, the timed-out one as a cross
  assert.equal([...svg.matchAll(/<path class="chart-dl chart-probe"[^>]* d="M[\d.]+ [\d.]+h7 l-3\.5 6z"/g)].length, 2);
  assert.equal([...svg.matchAll(/chart-lost/g)].length, 1);
  assert.match(svg, /ms under load/);
  // without probes there is no second panel
  assert.doesNotMatch(client.chartSvg({ upload: model.upload }, width), /ms under load|<circle/);
});

test('the chart in words: the tick shown at each whole second, and the round trips', () => {
  const series = [];
  for (let i = 1; i <= 25; i++) series.push({ t: i / 10, mbps: i * 10 });
  const text = client.chartText({ download: { series, probes: probes([20.5, null]) } });
  assert.equal(text, 'Download speed over 2.5 seconds, highest 250.0 Mbps: 1 s 100.0, 2 s 200.0 Mbps. ' +
    'Round trips under load: 20.5 ms, 1 timed out.');
});

test('axis tops: the first mark at or above the peak, marks 1, 2, 2.5 or 5 times a power of ten apart, at most five', () => {
  // [peak, most marks, top, step]
  const rows = [
    [108, 5, 125, 25], [0, 5, 1, 0.2], [0.3, 5, 0.3, 0.1], [1, 5, 1, 0.2], [1.01, 5, 1.25, 0.25], [50.2, 5, 60, 20],
    [94.1, 5, 100, 20], [800, 5, 800, 200], [941, 5, 1000, 200], [1200, 5, 1250, 250], [3886, 5, 4000, 1000],
    [4999, 5, 5000, 1000], [0.0123, 5, 0.0125, 0.0025], [11, 4, 15, 5], [36.5, 4, 40, 10]
  ];
  for (const [peak, most, top, step] of rows) {
    const axis = chart.niceAxis(peak, most);
    assert.deepEqual([axis.top, axis.step], [top, step], `${peak} in ${most}`);
    if (peak > 0) assert.ok(axis.top >= peak && axis.top - axis.step < peak, `${peak}: the top is the first mark at or above it`);
  }
  assert.equal(client.niceTop(108), 125);
});

test('the latency panel: the idle ping as a dashed line, upload probes pointing up', () => {
  const model = { ping: 0.7, upload: { series: [{ t: 1, mbps: 50 }, { t: 2, mbps: 60 }], probes: probes([30, 38]) } };
  const svg = client.chartSvg(model, 600);
  const line = svg.match(/<line class="chart-idle" x1="44" x2="588" y1="([\d.]+)" y2="\1"\/>/);
  assert.ok(line, 'an idle line across the plot');
  // 0 to 40 ms over the 80 px of the panel below the speed panel
  assert.ok(Math.abs(Number(line[1]) - (224 + 80 - (0.7 / 40) * 80)) <= 0.05, line[1]);
  assert.match(svg, />idle ping 0\.7 ms<\/text>/);
  assert.equal([...svg.matchAll(/<path class="chart-ul chart-probe"[^>]* d="M[\d.]+ [\d.]+h7 l-3\.5 -6z"/g)].length, 2);
  assert.doesNotMatch(client.chartSvg({ upload: model.upload }, 600), /chart-idle/, 'no line without an idle ping');
});

test("the loss stream's unanswered datagrams are ticks on the latency panel's floor, and in the chart's words", () => {
  const model = {
    download: { series: [{ t: 0.1, mbps: 10 }, { t: 10, mbps: 20 }], probes: probes([20, 30]), lost: [2.5, 7.25] },
    upload: { series: [{ t: 0.1, mbps: 5 }, { t: 10, mbps: 6 }], probes: probes([25]), lost: [] }
  };
  const svg = client.chartSvg(model, 320);
  const ticks = [...svg.matchAll(/<path class="chart-dl chart-drop" data-direction="download" d="M([\d.]+) ([\d.]+)v-7"\/>/g)];
  // at their seconds on the time axis, on the floor of the panel (50 + 130 + 44 + 80)
  const plot = 320 - 44 - 12;
  assert.deepEqual(ticks.map((m) => [Number(m[1]), Number(m[2])]), [[Math.round((44 + 0.25 * plot) * 10) / 10, 304], [Math.round((44 + 0.725 * plot) * 10) / 10, 304]]);
  assert.equal([...svg.matchAll(/chart-drop/g)].length, 2, 'none for the upload, which lost nothing');
  assert.match(client.chartText(model), /Download speed .* 2 datagrams of the loss stream lost, at 2\.5 s, 7\.3 s\. Upload speed/);
  assert.doesNotMatch(client.chartSvg({ download: { ...model.download, probes: [] } }, 320), /chart-drop/, 'no panel, no ticks');
});
