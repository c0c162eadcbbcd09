'use strict';
// The result history kept in the browser: the store over localStorage,
// the CSV text and the one-line text of a result.
const test = require('node:test');
const assert = require('node:assert/strict');
const history = require('../../web/assets/js/history.js');

// localStorage as the browser offers it: strings only, a size limit.
function fakeStorage(limit = Infinity) {
  const data = new Map();
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => {
      if (String(v).length > limit) throw new Error('QuotaExceededError');
      data.set(k, String(v));
    }
  };
}

const T0 = new Date(2026, 11, 22, 9, 5, 7).getTime();

// This machine's offset at a time, as ISO 8601 writes it.
function iso(ms) {
  const off = -new Date(ms).getTimezoneOffset();
  const hhmm = (m) => String(Math.floor(m / 60)).padStart(2, '0') + ':' + String(m % 60).padStart(2, '0');
  return history.formatDateTime(ms).replace(' ', 'T') + (off < 0 ? '-' : '+') + hhmm(Math.abs(off));
}

function result(i, extra = {}) {
  return { time: T0 + i * 60000, server: '192.168.1.20:3000', ping: 3.4, jitter: 0.6, loaded: null, download: 941.37, upload: 512.06, ...extra };
}

test('results are kept newest first, at most 50, and survive a new store', () => {
  const storage = fakeStorage();
  const store = history.createStore(storage);
  for (let i = 0; i < 53; i++) store.add(result(i));
  const again = history.createStore(storage).list();
  assert.equal(again.length, 50);
  assert.equal(again[0].time, T0 + 52 * 60000);
  assert.equal(again[49].time, T0 + 3 * 60000);
  assert.equal(new Set(again.map((e) => e.id)).size, 50, 'ids are unique');
});

test('delete one, label one, clear all', () => {
  const store = history.createStore(fakeStorage());
  const a = store.add(result(1));
  const b = store.add(result(2));
  const c = store.add(result(3));
  store.setLabel(a.id, 'kitchen, 5 GHz');
  store.remove(b.id);
  assert.deepEqual(store.list().map((e) => [e.id, e.label]), [[c.id, ''], [a.id, 'kitchen, 5 GHz']]);
  store.remove('no-such-id');
  assert.equal(store.list().length, 2);
  store.clear();
  assert.deepEqual(store.list(), []);
});

test('damaged or foreign storage content reads as an empty or filtered history', () => {
  const rows = [
    ['not json', 0],
    ['{"a":1}', 0],
    ['[null, 5, {"id":"x"}, {"id":"y","time":1,"ping":"3"}]', 1]
  ];
  for (const [text, count] of rows) {
    const storage = fakeStorage();
    storage.setItem(history.KEY, text);
    const list = history.createStore(storage).list();
    assert.equal(list.length, count, text);
  }
  const storage = fakeStorage();
  storage.setItem(history.KEY, '[{"id":"y","time":1,"ping":"3","server":7}]');
  const [entry] = history.createStore(storage).list();
  assert.equal(entry.ping, null, 'a figure that is not a number is no figure');
  assert.equal(entry.server, '');
});

test('no storage, or storage that refuses to write: the page keeps its results in memory', () => {
  for (const storage of [null, fakeStorage(10)]) {
    const store = history.createStore(storage);
    store.add(result(1));
    store.add(result(2));
    assert.equal(store.list().length, 2);
  }
});

test('CSV: a header row, one line per result, quoting and empty figures', () => {
  const store = history.createStore(fakeStorage());
  store.add(result(0, { upload: null, label: 'desk "A", wired' }));
  store.add(result(1, { server: '[fe80::1]:3000', download: 0.25, loaded: 48.2, label: '=1+2' }));
  store.add(result(2, { loadedDownload: 62.25, loadedUpload: 118, grade: 'C', rpm: 714, lossDown: 2.0667, lossUp: 0, ipdvDown: 1.25, ipdvUp: 0.812 }));
  const lines = history.toCsv(store.list()).split('\r\n');
  // the loss stream's figures come last, so every older column keeps its place
  assert.deepEqual(lines, [
    'Date and time,Server,Ping (ms),Jitter (ms),Loaded ping (ms),Download (Mbps),Upload (Mbps),Label,Loaded ping download (ms),Loaded ping upload (ms),Grade,Responsiveness (RPM),Loss download (%),Loss upload (%),Delay variation download (ms),Delay variation upload (ms)',
    `${iso(T0 + 120000)},192.168.1.20:3000,3.4,0.6,,941.4,512.1,,62.3,118,C,714,2.067,0.000,1.3,0.81`,
    `${iso(T0 + 60000)},[fe80::1]:3000,3.4,0.6,48.2,0.250,512.1,'=1+2,,,,,,,,`,
    `${iso(T0)},192.168.1.20:3000,3.4,0.6,,941.4,,"desk ""A"", wired",,,,,,,,`,
    ''
  ]);
  assert.match(lines[2], /^2026-12-22T09:06:07[+-]\d\d:\d\d,/, 'local wall time with its offset');
  assert.equal(history.toCsv([]), 'Date and time,Server,Ping (ms),Jitter (ms),Loaded ping (ms),Download (Mbps),Upload (Mbps),Label,Loaded ping download (ms),Loaded ping upload (ms),Grade,Responsiveness (RPM),Loss download (%),Loss upload (%),Delay variation download (ms),Delay variation upload (ms)\r\n');
});

test('one result as a line of text leaves out what was not measured', () => {
  const store = history.createStore(fakeStorage());
  const full = store.add(result(0, { loaded: 48, label: 'kitchen' }));
  assert.equal(history.entryText(full),
    `${iso(T0)} · 192.168.1.20:3000 · ping 3.4 ms · jitter 0.6 ms · loaded 48.0 ms · download 941.4 Mbps · upload 512.1 Mbps · kitchen`);
  const stream = store.add(result(3, { label: '', lossDown: 2.0667, lossUp: 0, ipdvDown: 1.25, ipdvUp: null }));
  assert.match(history.entryText(stream), / · upload 512\.1 Mbps · loss ↓2\.1 ↑0 % · delay variation ↓1\.3 ms$/);
  // an entry's stored figures out of range read as not measured
  assert.equal(store.add(result(4, { lossDown: 101, lossUp: -1, ipdvDown: -2 })).lossDown, null);
  const pingOnly = store.add(result(1, { download: null, upload: null, jitter: null }));
  assert.equal(history.entryText(pingOnly), `${iso(T0 + 60000)} · 192.168.1.20:3000 · ping 3.4 ms`);
  // a median of two probes is no figure with floating-point noise
  const noisy = store.add(result(2, { ping: 0.4, jitter: 0.1 + 0.2, loaded: (0.6 + 0.7) / 2, download: null, upload: null }));
  assert.equal(history.entryText(noisy), `${iso(T0 + 120000)} · 192.168.1.20:3000 · ping 0.4 ms · jitter 0.3 ms · loaded 0.6 ms`);
});

test('the loaded ping per direction, the grade and the responsiveness are kept; a damaged one is dropped', () => {
  const storage = fakeStorage();
  const store = history.createStore(storage);
  const kept = store.add(result(0, { loadedDownload: 62.25, loadedUpload: 118, grade: 'A+', rpm: 714.4 }));
  assert.equal(history.entryText(kept),
    `${iso(T0)} · 192.168.1.20:3000 · ping 3.4 ms · jitter 0.6 ms · loaded \u219362.3 \u2191118 ms · grade A+ (714 RPM) · download 941.4 Mbps · upload 512.1 Mbps`);
  const again = history.createStore(storage).list()[0];
  assert.deepEqual([again.loadedDownload, again.loadedUpload, again.grade, again.rpm], [62.25, 118, 'A+', 714]);
  const rows = [
    [{ grade: 'E', rpm: -3 }, [null, null]],
    [{ grade: 'a', rpm: 'many' }, [null, null]],
    [{ grade: 'F', rpm: 0 }, ['F', 0]]
  ];
  for (const [fields, expected] of rows) {
    const entry = history.createStore(fakeStorage()).add(result(1, fields));
    assert.deepEqual([entry.grade, entry.rpm], expected, JSON.stringify(fields));
  }
});

test('ISO 8601 date and time with the UTC offset', () => {
  const utc = Date.UTC(2026, 11, 24, 14, 58, 48);
  const rows = [
    [60, '2026-12-24T15:58:48+01:00'],
    [0, '2026-12-24T14:58:48+00:00'],
    [-300, '2026-12-24T09:58:48-05:00'],
    [-210, '2026-12-24T11:28:48-03:30'],
    [345, '2026-12-24T20:43:48+05:45'],
    // the offset moves the date across midnight and the year's end
    [600, '2026-12-25T00:58:48+10:00'],
    [-900, '2026-12-23T23:58:48-15:00']
  ];
  for (const [offset, text] of rows) assert.equal(history.isoDateTime(utc, offset), text, `offset ${offset}`);
  assert.equal(history.isoDateTime(Date.UTC(2026, 11, 31, 23, 30, 5), 60), '2027-01-01T00:30:05+01:00');
  // without an offset: this machine's at that moment
  assert.equal(history.isoDateTime(T0), iso(T0));
});

test('CSV formula guard: what a spreadsheet would run, and nothing else', () => {
  const rows = [
    // formulas and what starts one
    ['=1+2', "'=1+2"], ['+491701234', "'+491701234"], ['@SUM(A1)', "'@SUM(A1)"],
    ['\tx', "'\tx"], ['\rx', "\"'\rx\""], ['-A1', "'-A1"], ['--1', "'--1"], ['- 5', "'- 5"],
    ['-2+3+cmd|\' /C calc\'!A0', "'-2+3+cmd|' /C calc'!A0"], ['-1,2+3', "\"'-1,2+3\""], ['-5-3', "'-5-3"],
    ['-1e3*2', "'-1e3*2"], ['-4 / 2', "'-4 / 2"],
    // labels that start with a number, negative or not
    ['-70 dBm, far room', '"-70 dBm, far room"'], ['-70', '-70'], ['-0.5 dB', '-0.5 dB'], ['-.5', '-.5'],
    ['-3,5 dB', '"-3,5 dB"'], ['-5%', '-5%'], ['-70, far', '"-70, far"'],
    // plain text, and a lone or inner sign
    ['kitchen, 5 GHz', '"kitchen, 5 GHz"'], ['-', '-'], ['a=b', 'a=b'], ['5 GHz +ext', '5 GHz +ext'], ['', '']
  ];
  const faults = rows.filter(([label, field]) => history.csvField(label) !== field)
    .map(([label, field]) => `${JSON.stringify(label)} -> ${JSON.stringify(history.csvField(label))}, want ${JSON.stringify(field)}`);
  assert.deepEqual(faults, []);
});
