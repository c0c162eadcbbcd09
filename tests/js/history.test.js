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
  const lines = history.toCsv(store.list()).split('\r\n');
  assert.deepEqual(lines, [
    'Date and time,Server,Ping (ms),Jitter (ms),Loaded ping (ms),Download (Mbps),Upload (Mbps),Label',
    "2026-12-22 09:06:07,[fe80::1]:3000,3,0.6,48,0.250,512.1,'=1+2",
    '2026-12-22 09:05:07,192.168.1.20:3000,3,0.6,,941.4,,"desk ""A"", wired"',
    ''
  ]);
  assert.equal(history.toCsv([]), 'Date and time,Server,Ping (ms),Jitter (ms),Loaded ping (ms),Download (Mbps),Upload (Mbps),Label\r\n');
});

test('one result as a line of text leaves out what was not measured', () => {
  const store = history.createStore(fakeStorage());
  const full = store.add(result(0, { loaded: 48, label: 'kitchen' }));
  assert.equal(history.entryText(full),
    '2026-12-22 09:05:07 · 192.168.1.20:3000 · ping 3 ms · jitter 0.6 ms · loaded 48 ms · download 941.4 Mbps · upload 512.1 Mbps · kitchen');
  const pingOnly = store.add(result(1, { download: null, upload: null, jitter: null }));
  assert.equal(history.entryText(pingOnly), '2026-12-22 09:06:07 · 192.168.1.20:3000 · ping 3 ms');
});
