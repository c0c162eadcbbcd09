'use strict';
// The results page's arithmetic: places by label, their medians, spreads and
// worst grade, the filters and the sort.
const test = require('node:test');
const assert = require('node:assert/strict');
const results = require('../../web/assets/js/results.js');

const T0 = Date.parse('2027-01-02T10:00:00+01:00');

function r(id, extra = {}) {
  return results.normalize({ id, time: new Date(T0 + id * 60000).toISOString(), label: 'kitchen', address: '192.168.1.7',
    client: 'Chrome / 120.0', ping_ms: 1, jitter_ms: 0.2, download_mbps: 100, upload_mbps: 50, loaded_down_ms: 5,
    loaded_up_ms: 6, grade: 'A', rpm: 9000, overlapped: false, bytes_down: 1, bytes_up: 1, ...extra });
}

test('median and spread: odd and even counts, values that are no figure skipped', () => {
  const cases = [
    [[3, 1, 2], 2, { min: 1, max: 3 }],
    [[4, 1, 3, 2], 2.5, { min: 1, max: 4 }],
    [[null, 7, undefined, NaN, 5], 6, { min: 5, max: 7 }],
    [[9], 9, { min: 9, max: 9 }],
    [[null, null], null, null],
    [[], null, null]
  ];
  for (const [values, median, spread] of cases) {
    assert.equal(results.median(values), median, JSON.stringify(values));
    assert.deepEqual(results.spread(values), spread, JSON.stringify(values));
  }
});

test('places by label: runs, medians, a single run marked, the worst grade', () => {
  const list = [
    r(6, { label: 'office', download_mbps: 300, grade: 'A+' }),
    r(5, { download_mbps: 90, grade: 'B' }),
    r(4, { label: null, download_mbps: 10 }),
    r(3, { download_mbps: 110, ping_ms: null, grade: 'A+' }),
    r(2, { download_mbps: 100, grade: null }),
    r(1, { download_mbps: 120, grade: 'A' })
  ];
  const places = results.groupByLabel(list);
  assert.deepEqual(places.map((p) => [p.label, p.runs, p.grade]),
    [['office', 1, 'A+'], ['kitchen', 4, 'B'], [results.NO_LABEL, 1, 'A']]);
  const kitchen = places[1].figures;
  assert.deepEqual(kitchen.download_mbps, { count: 4, median: 105, min: 90, max: 120 });
  assert.deepEqual(kitchen.ping_ms, { count: 3, median: 1, min: 1, max: 1 });
  assert.deepEqual(results.placeFigure(kitchen.download_mbps, 'Mbps'), { value: '105.0', spread: '90.0\u2013120.0', single: false });
  assert.deepEqual(results.placeFigure(places[0].figures.download_mbps, 'Mbps'), { value: '300.0', spread: '1 run', single: true });
  assert.deepEqual(results.placeFigure({ count: 0, median: null }, 'ms'), { value: '\u2013', spread: '', single: false });
  assert.equal(places[2].unlabelled, true);
});

test('the worst grade of a place goes A+, A, B, C, D, F', () => {
  const order = ['A+', 'A', 'B', 'C', 'D', 'F'];
  for (let i = 0; i < order.length; i++) {
    for (let j = 0; j < order.length; j++) {
      const place = results.groupByLabel([r(1, { grade: order[i] }), r(2, { grade: order[j] }), r(3, { grade: null })])[0];
      assert.equal(place.grade, order[Math.max(i, j)], `${order[i]} and ${order[j]}`);
    }
  }
  assert.equal(results.groupByLabel([r(1, { grade: null }), r(2, { grade: 'Z' })])[0].grade, null);
});

test('filters by device and time, and the spans of the time filter', () => {
  const list = [r(3, { address: '192.168.1.8' }), r(2, { client: 'tachline-client' }), r(1)];
  const device = results.deviceOf(list[2]);
  assert.deepEqual(results.filterResults(list, { device }).map((x) => x.id), [1]);
  assert.deepEqual(results.filterResults(list, { since: T0 + 2 * 60000 }).map((x) => x.id), [3, 2]);
  assert.deepEqual(results.filterResults(list, { since: T0 + 60000, until: T0 + 3 * 60000 }).map((x) => x.id), [2, 1]);
  assert.deepEqual(results.filterResults(list, {}).map((x) => x.id), [3, 2, 1]);
  const now = new Date(2027, 0, 2, 15, 30).getTime();
  assert.equal(results.sinceFor('hour', now), now - 3600000);
  assert.equal(results.sinceFor('today', now), new Date(2027, 0, 2).getTime());
  assert.equal(results.sinceFor('all', now), null);
});

test('the from-to time filter: local times, the later start of span and from, the whole "to" minute', () => {
  const at = (text) => new Date(text).getTime();
  const now = new Date(2027, 0, 2, 15, 30).getTime();
  const cases = [
    ['all', '', '', { since: null, until: null }],
    ['all', '2027-01-02T09:00', '', { since: at('2027-01-02T09:00'), until: null }],
    ['all', '', '2027-01-02T09:05', { since: null, until: at('2027-01-02T09:06') }],
    ['all', '', '2027-01-02T09:05:30', { since: null, until: at('2027-01-02T09:05:31') }],
    ['hour', '2027-01-02T09:00', '', { since: now - 3600000, until: null }],
    ['hour', '2027-01-02T15:00', '', { since: at('2027-01-02T15:00'), until: null }],
    ['all', 'not a time', '2027-13', { since: null, until: null }]
  ];
  for (const [span, from, to, bounds] of cases) assert.deepEqual(results.timeBounds(span, from, to, now), bounds, `${span} ${from} ${to}`);
  // applied: the results from 10:01 to the end of 10:02
  const list = [r(3), r(2), r(1), r(0)];
  const local = (ms) => { const d = new Date(ms - new Date(ms).getTimezoneOffset() * 60000); return d.toISOString().slice(0, 16); };
  const b = results.timeBounds('all', local(T0 + 60000), local(T0 + 2 * 60000), now);
  assert.deepEqual(results.filterResults(list, b).map((x) => x.id), [2, 1]);
});

test('places sort by any column either way; places without a figure come last', () => {
  const places = results.groupByLabel([
    r(4, { label: 'b', download_mbps: 50, grade: 'C' }),
    r(3, { label: 'a', download_mbps: null, grade: null }),
    r(2, { label: 'c', download_mbps: 200, grade: 'A+' }),
    r(1, { label: 'c', download_mbps: 100, grade: 'A+' })
  ]);
  const cases = [
    ['label', 'asc', ['a', 'b', 'c']],
    ['label', 'desc', ['c', 'b', 'a']],
    ['download_mbps', 'asc', ['b', 'c', 'a']],
    ['download_mbps', 'desc', ['c', 'b', 'a']],
    ['runs', 'desc', ['c', 'b', 'a']],
    ['grade', 'asc', ['b', 'c', 'a']],
    ['grade', 'desc', ['c', 'b', 'a']]
  ];
  for (const [column, direction, labels] of cases) {
    assert.deepEqual(results.sortPlaces(places, column, direction).map((p) => p.label), labels, `${column} ${direction}`);
  }
});

test('results merge newest first by id, each once; a label is kept to 64 characters; bad objects dropped', () => {
  const seen = Object.create(null);
  let list = results.merge([], [{ id: 1, time: '2027-01-02T10:00:00+01:00' }, { id: 3, time: '2027-01-02T10:02:00+01:00' }], seen);
  list = results.merge(list, [{ id: 2, time: '2027-01-02T10:01:00+01:00', label: 'x'.repeat(80) }, { id: 3, time: '2027-01-02T10:02:00+01:00' },
    { id: 'no', time: '2027-01-02T10:00:00Z' }, { id: 4, time: 'yesterday' }, null], seen);
  assert.deepEqual(list.map((x) => x.id), [3, 2, 1]);
  assert.equal(list[1].label.length, 64);
  assert.equal(list[0].label, null);
  // a result sent again, marked overlapped by a later one, takes the place of the one kept
  const before = list;
  list = results.merge(list, [{ id: 2, time: '2027-01-02T10:01:00+01:00', label: 'hall', overlapped: true }], seen);
  assert.notEqual(list, before, 'a new list, so the page draws it again');
  assert.deepEqual(list.map((x) => [x.id, x.overlapped, x.label]), [[3, false, null], [2, true, 'hall'], [1, false, null]]);
  assert.equal(results.merge(list, [], seen), list, 'nothing new, nothing to draw');
});

test('the key of the page address goes on, percent-encoded', () => {
  assert.equal(results.keyQuery('?key=a b&x=1'), '?key=a%20b');
  assert.equal(results.keyQuery('?key=K%2Fz'), '?key=K%2Fz');
  assert.equal(results.keyQuery(''), '');
  assert.equal(results.keyQuery('?key='), '');
});
