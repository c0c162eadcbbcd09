/*!
 * Brimlet results: every result the server has kept since it started, live,
 * and a comparison of the places they were measured at (their labels).
 *
 * The pure part (grouping, median, spread, worst grade, filters, sort) is
 * exported for Node when `module` exists; the page part runs in the browser.
 */
(function (global) {
  'use strict';

  var inNode = typeof module !== 'undefined' && module.exports;
  var shape = inNode ? require('./shape.js') : global.brimletShape;
  var history = inNode ? require('./history.js') : global.brimletHistory;

  // The client's formats, so a figure reads as on the main page; in the page
  // the client script defines them before any figure is printed.
  function format(name) {
    return function (v) {
      var formats = inNode ? require('./app-2.5.4.js') : global.brimletFormats;
      return formats[name](v);
    };
  }
  var ms = format('formatMs');
  var mbps = format('formatMbps');
  var lossText = format('formatLoss');

  // The page's loss stream per direction in one cell: "↓2.1 ↑0.50".
  function lossCell(r) {
    var parts = [];
    if (isFigure(r.loss_down_pct)) parts.push('\u2193' + lossText(r.loss_down_pct));
    if (isFigure(r.loss_up_pct)) parts.push('\u2191' + lossText(r.loss_up_pct));
    return parts.join(' ');
  }

  var LABEL_MAX = 64;
  // A result without a label is compared as a place of its own.
  var NO_LABEL = '(no label)';

  // The figures compared per place: the result's key, the column's title, its unit.
  var METRICS = [
    { key: 'download_mbps', title: 'Download', unit: 'Mbps', higherIsBetter: true },
    { key: 'upload_mbps', title: 'Upload', unit: 'Mbps', higherIsBetter: true },
    { key: 'ping_ms', title: 'Ping', unit: 'ms' },
    { key: 'jitter_ms', title: 'Jitter', unit: 'ms' },
    { key: 'loaded_down_ms', title: 'Loaded \u2193', unit: 'ms' },
    { key: 'loaded_up_ms', title: 'Loaded \u2191', unit: 'ms' }
  ];

  function isFigure(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function figures(values) {
    var out = [];
    for (var i = 0; i < values.length; i++) if (isFigure(values[i])) out.push(values[i]);
    return out;
  }

  // The middle value, the mean of the two middle ones for an even count;
  // values that are no figure are skipped; null when none is left.
  function median(values) {
    var v = figures(values).sort(function (a, b) { return a - b; });
    if (!v.length) return null;
    var mid = v.length >> 1;
    return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  }

  // The smallest and the largest figure; null when there is none.
  function spread(values) {
    var v = figures(values);
    if (!v.length) return null;
    var min = v[0];
    var max = v[0];
    for (var i = 1; i < v.length; i++) {
      if (v[i] < min) min = v[i];
      if (v[i] > max) max = v[i];
    }
    return { min: min, max: max };
  }

  // A result as the page keeps it: the server's object with its time in ms
  // and its label trimmed to what a label may be; null for anything else.
  function normalize(r) {
    if (!r || typeof r !== 'object' || !isFigure(r.id)) return null;
    var time = typeof r.time === 'string' ? Date.parse(r.time) : NaN;
    if (!isFigure(time)) return null;
    var label = typeof r.label === 'string' && r.label.trim() !== '' ? r.label.slice(0, LABEL_MAX) : null;
    var out = {
      id: r.id,
      time: time,
      timeText: r.time,
      label: label,
      address: typeof r.address === 'string' ? r.address : '',
      client: typeof r.client === 'string' ? r.client : '',
      grade: shape.GRADES.indexOf(r.grade) >= 0 ? r.grade : null,
      rpm: isFigure(r.rpm) ? r.rpm : null,
      overlapped: r.overlapped === true,
      bytes_down: isFigure(r.bytes_down) ? r.bytes_down : null,
      bytes_up: isFigure(r.bytes_up) ? r.bytes_up : null,
      // the page's loss stream: per cent from 0 to 100, ms from 0
      loss_down_pct: isFigure(r.loss_down_pct) && r.loss_down_pct >= 0 && r.loss_down_pct <= 100 ? r.loss_down_pct : null,
      loss_up_pct: isFigure(r.loss_up_pct) && r.loss_up_pct >= 0 && r.loss_up_pct <= 100 ? r.loss_up_pct : null,
      ipdv_down_ms: isFigure(r.ipdv_down_ms) && r.ipdv_down_ms >= 0 ? r.ipdv_down_ms : null,
      ipdv_up_ms: isFigure(r.ipdv_up_ms) && r.ipdv_up_ms >= 0 ? r.ipdv_up_ms : null
    };
    for (var i = 0; i < METRICS.length; i++) out[METRICS[i].key] = isFigure(r[METRICS[i].key]) ? r[METRICS[i].key] : null;
    return out;
  }

  // The device a result came from: the client kind and the address.
  function deviceOf(r) {
    return r.client + ' \u00b7 ' + r.address;
  }

  // The results of one device (all when device is empty) from `since` (ms,
  // inclusive) to `until` (ms, exclusive); either bound may be null.
  function filterResults(results, f) {
    f = f || {};
    var out = [];
    for (var i = 0; i < results.length; i++) {
      var r = results[i];
      if (f.device && deviceOf(r) !== f.device) continue;
      if (isFigure(f.since) && r.time < f.since) continue;
      if (isFigure(f.until) && r.time >= f.until) continue;
      out.push(r);
    }
    return out;
  }

  // The start of a time filter's span at `now`: 'hour' the last 60 minutes,
  // 'today' since local midnight, anything else no bound.
  function sinceFor(span, now) {
    if (span === 'hour') return now - 3600000;
    if (span === 'today') {
      var d = new Date(now);
      return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    }
    return null;
  }

  // The places, one per label, in the order their newest result came: per
  // place the runs, per figure its median, spread and count of measured
  // values, and the worst grade.
  function groupByLabel(results) {
    var byLabel = Object.create(null);
    var order = [];
    for (var i = 0; i < results.length; i++) {
      var name = results[i].label === null ? NO_LABEL : results[i].label;
      if (!byLabel[name]) {
        byLabel[name] = [];
        order.push(name);
      }
      byLabel[name].push(results[i]);
    }
    return order.map(function (name) {
      var runs = byLabel[name];
      var place = { label: name, unlabelled: name === NO_LABEL && runs[0].label === null, runs: runs.length, figures: {} };
      for (var m = 0; m < METRICS.length; m++) {
        var key = METRICS[m].key;
        var values = figures(runs.map(function (r) { return r[key]; }));
        var s = spread(values);
        place.figures[key] = { count: values.length, median: median(values), min: s ? s.min : null, max: s ? s.max : null };
      }
      place.grade = shape.worstGrade(runs.map(function (r) { return r.grade; }));
      place.newest = runs[0].time;
      return place;
    });
  }

  // A place's value in a column, for sorting: null sorts last either way.
  function sortValue(place, column) {
    if (column === 'label') return place.label.toLowerCase();
    if (column === 'runs') return place.runs;
    // the worst grade first when ascending, as the figures go from bad to good
    if (column === 'grade') return place.grade === null ? null : -shape.GRADES.indexOf(place.grade);
    var f = place.figures[column];
    return f ? f.median : null;
  }

  // The places sorted by a column, 'asc' or 'desc'; ties keep their order.
  function sortPlaces(places, column, direction) {
    var sign = direction === 'desc' ? -1 : 1;
    return places.map(function (p, i) { return { p: p, i: i, v: sortValue(p, column) }; }).sort(function (a, b) {
      if (a.v === null || b.v === null) return a.v === b.v ? a.i - b.i : a.v === null ? 1 : -1;
      if (a.v < b.v) return -sign;
      if (a.v > b.v) return sign;
      return a.i - b.i;
    }).map(function (x) { return x.p; });
  }

  // A figure of a place as the comparison shows it: the median from two
  // runs, the one value of a single run marked as such.
  function placeFigure(f, unit) {
    var text = unit === 'Mbps' ? mbps : ms;
    if (!f || f.count === 0) return { value: '\u2013', spread: '', single: false };
    if (f.count === 1) return { value: text(f.median), spread: '1 run', single: true };
    return { value: text(f.median), spread: text(f.min) + '\u2013' + text(f.max), single: false };
  }

  // Adds results to a list kept newest first (by id, the arrival order),
  // each id once: a result that comes again (marked overlapped by a later
  // one) takes the place of the one kept. A new list when anything changed.
  function merge(list, incoming, seen) {
    var added = [];
    var again = [];
    for (var i = 0; i < incoming.length; i++) {
      var r = normalize(incoming[i]);
      if (!r) continue;
      if (seen[r.id]) again.push(r);
      else added.push(r);
      seen[r.id] = true;
    }
    if (!added.length && !again.length) return list;
    var all = list.concat(added);
    if (again.length) {
      var at = Object.create(null);
      for (var k = 0; k < all.length; k++) at[all[k].id] = k;
      for (var j = 0; j < again.length; j++) if (at[again[j].id] !== undefined) all[at[again[j].id]] = again[j];
    }
    if (added.length) all.sort(function (a, b) { return b.id - a.id; });
    return all;
  }

  // A time input's value ("2027-01-02T09:30", local time) in ms; null when empty or unreadable.
  function localTime(value) {
    if (typeof value !== 'string' || !/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/.test(value)) return null;
    var t = new Date(value).getTime();
    return isFigure(t) ? t : null;
  }

  // The time filter's bounds: the span's start (sinceFor) or the "from"
  // time, whichever is later, to the end of the "to" minute; null for none.
  function timeBounds(span, from, to, now) {
    var since = sinceFor(span, now);
    var start = localTime(from);
    if (start !== null && (since === null || start > since)) since = start;
    var end = localTime(to);
    return { since: since, until: end === null ? null : end + (to.length > 16 ? 1000 : 60000) };
  }

  // The page's own key (from ?key=) as the query of its requests: "" without one.
  function keyQuery(search) {
    var key = new URLSearchParams(search || '').get('key');
    return key ? '?key=' + encodeURIComponent(key) : '';
  }

  var pure = {
    LABEL_MAX: LABEL_MAX,
    NO_LABEL: NO_LABEL,
    METRICS: METRICS,
    median: median,
    spread: spread,
    normalize: normalize,
    deviceOf: deviceOf,
    filterResults: filterResults,
    sinceFor: sinceFor,
    localTime: localTime,
    timeBounds: timeBounds,
    groupByLabel: groupByLabel,
    sortPlaces: sortPlaces,
    placeFigure: placeFigure,
    merge: merge,
    keyQuery: keyQuery
  };

  if (inNode) module.exports = pure;
  global.brimletResults = pure;
  if (typeof window === 'undefined' || typeof document === 'undefined' || !document.getElementById('resultsPage')) return;

  // ===========================================================================
  // The page
  // ===========================================================================

  var PAGE_ROWS = 100;
  // Places drawn at first, in the table and the chart; "Show more places" adds as many.
  var PAGE_PLACES = 50;
  var SVG_NS = 'http://www.w3.org/2000/svg';

  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) node.setAttribute(k, attrs[k]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function svg(tag, attrs, text) {
    var node = document.createElementNS(SVG_NS, tag);
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) node.setAttribute(k, String(attrs[k]));
    if (text !== undefined) node.textContent = text;
    return node;
  }

  var state = {
    all: [],
    seen: Object.create(null),
    shown: PAGE_ROWS,
    placesShown: PAGE_PLACES,
    sort: { column: 'label', direction: 'asc' },
    device: '',
    span: 'all',
    from: '',
    to: '',
    key: keyQuery(location.search)
  };

  var $ = function (id) { return document.getElementById(id); };

  function exportLinks() {
    $('exportCsv').setAttribute('href', '/results.csv' + state.key);
    $('exportJson').setAttribute('href', '/results.json' + state.key);
  }

  function say(text) {
    $('resultsStatus').textContent = text;
  }

  // The results the filters let through, and their places: worked out once per change.
  var view = { results: [], places: [], sorted: null };

  function recompute() {
    var bounds = timeBounds(state.span, state.from, state.to, Date.now());
    view.results = filterResults(state.all, { device: state.device, since: bounds.since, until: bounds.until });
    view.places = groupByLabel(view.results);
    view.sorted = null;
  }

  // Every place the filters let through, in the table's order: the table and
  // the chart draw the first state.placesShown of them.
  function sortedPlaces() {
    if (!view.sorted) view.sorted = sortPlaces(view.places, state.sort.column, state.sort.direction);
    return view.sorted;
  }

  function render() {
    recompute();
    renderDevices();
    renderPlaces();
    renderChart();
    renderList();
    // how long the page took to show what it has: read by its tests
    if (state.all.length && global.performance && performance.mark) performance.mark('brimlet-results-rendered');
  }

  function renderDevices() {
    var select = $('deviceFilter');
    var devices = Object.create(null);
    var names = [];
    for (var i = 0; i < state.all.length; i++) {
      var d = deviceOf(state.all[i]);
      if (!devices[d]) {
        devices[d] = true;
        names.push(d);
      }
    }
    names.sort();
    var current = [];
    for (var o = 1; o < select.options.length; o++) current.push(select.options[o].value);
    if (current.join('\n') === names.join('\n')) return;
    while (select.options.length > 1) select.remove(1);
    for (var n = 0; n < names.length; n++) select.appendChild(el('option', { value: names[n] }, names[n]));
    select.value = state.device;
  }

  var COLUMNS = [{ key: 'label', title: 'Place' }, { key: 'runs', title: 'Runs' }].concat(
    METRICS.map(function (m) { return { key: m.key, title: m.title, unit: m.unit }; }),
    [{ key: 'grade', title: 'Worst grade' }]);

  function renderPlaces() {
    var head = $('placesHead');
    if (!head.firstChild) {
      var tr = el('tr');
      COLUMNS.forEach(function (c) {
        var th = el('th', { scope: 'col', 'data-column': c.key });
        var button = el('button', { type: 'button', 'class': 'sort-button' }, c.title + (c.unit ? ' ' + c.unit : ''));
        button.addEventListener('click', function () {
          var dir = state.sort.column === c.key && state.sort.direction === 'asc' ? 'desc' : 'asc';
          state.sort = { column: c.key, direction: dir };
          view.sorted = null;
          renderPlaces();
          renderChart();
        });
        th.appendChild(button);
        tr.appendChild(th);
      });
      head.appendChild(tr);
    }
    var ths = head.querySelectorAll('th');
    for (var i = 0; i < ths.length; i++) {
      var col = ths[i].getAttribute('data-column');
      if (col === state.sort.column) ths[i].setAttribute('aria-sort', state.sort.direction === 'asc' ? 'ascending' : 'descending');
      else ths[i].removeAttribute('aria-sort');
    }
    var body = $('placesRows');
    body.textContent = '';
    var all = sortedPlaces();
    var places = all.slice(0, state.placesShown);
    $('placesEmpty').hidden = all.length > 0;
    $('placesTable').hidden = all.length === 0;
    var more = $('showMorePlaces');
    more.hidden = places.length >= all.length;
    more.textContent = 'Show ' + Math.min(PAGE_PLACES, all.length - places.length) + ' more places of ' + (all.length - places.length);
    $('placesCount').textContent = all.length === 0 ? '' : all.length > places.length ? places.length + ' of ' + all.length + ' places' :
      all.length + (all.length === 1 ? ' place' : ' places');
    var frag = document.createDocumentFragment();
    places.forEach(function (p) {
      var row = el('tr', { 'data-label': p.label });
      var name = el('th', { scope: 'row', 'class': p.unlabelled ? 'place unlabelled' : 'place' }, p.label);
      row.appendChild(name);
      row.appendChild(el('td', { 'class': 'num', 'data-title': 'Runs' }, String(p.runs)));
      METRICS.forEach(function (m) {
        var f = placeFigure(p.figures[m.key], m.unit);
        var td = el('td', { 'class': 'num' + (f.single ? ' single' : ''), 'data-title': m.title + ' ' + m.unit, 'data-metric': m.key });
        td.appendChild(el('span', { 'class': 'median' }, f.value));
        if (f.spread) td.appendChild(el('span', { 'class': 'spread' }, f.spread));
        row.appendChild(td);
      });
      row.appendChild(el('td', { 'class': 'num', 'data-title': 'Worst grade' }, p.grade || '\u2013'));
      frag.appendChild(row);
    });
    body.appendChild(frag);
  }

  // Download and upload medians per place, side by side, with min-max whiskers,
  // for the places the table shows, in its order.
  function renderChart() {
    var host = $('placesChart');
    host.textContent = '';
    var places = sortedPlaces().slice(0, state.placesShown).filter(function (p) {
      return p.figures.download_mbps.count > 0 || p.figures.upload_mbps.count > 0;
    });
    $('chartFigure').hidden = places.length === 0;
    if (!places.length) return;
    var top = 0;
    places.forEach(function (p) {
      ['download_mbps', 'upload_mbps'].forEach(function (k) { if (p.figures[k].max > top) top = p.figures[k].max; });
    });
    top = niceTop(top);
    var rowH = 44;
    // drawn at the width it is shown at, so its text keeps its size on a phone
    var width = Math.min(760, Math.max(280, host.clientWidth || 600));
    var labelW = width < 420 ? 86 : 110;
    var plotW = width - labelW - 20;
    var height = places.length * rowH + 34;
    var chart = svg('svg', { viewBox: '0 0 ' + width + ' ' + height, role: 'img', 'class': 'places-chart',
      'aria-label': 'Download and upload per place: median with the range from slowest to fastest run. ' + chartText(places) });
    var x = function (v) { return labelW + (v / top) * plotW; };
    for (var t = 0; t <= 4; t++) {
      var v = (top * t) / 4;
      chart.appendChild(svg('line', { x1: x(v), x2: x(v), y1: 0, y2: height - 24, 'class': 'grid' }));
      chart.appendChild(svg('text', { x: x(v), y: height - 8, 'text-anchor': t === 0 ? 'start' : t === 4 ? 'end' : 'middle', 'class': 'tick' }, (t === 0 ? '0' : mbps(v)) + (t === 4 ? ' Mbps' : '')));
    }
    places.forEach(function (p, i) {
      var y0 = i * rowH + 6;
      var room = labelW < 110 ? 11 : 16;
      var name = p.label.length > room ? p.label.slice(0, room - 1) + '\u2026' : p.label;
      chart.appendChild(svg('text', { x: 0, y: y0 + 20, 'class': 'place-name' }, name));
      [['download_mbps', 'dl', 8], ['upload_mbps', 'ul', 24]].forEach(function (d) {
        var f = p.figures[d[0]];
        if (!f.count) return;
        var y = y0 + d[2];
        chart.appendChild(svg('rect', { x: labelW, y: y - 6, width: Math.max(1, x(f.median) - labelW), height: 12, 'class': 'bar ' + d[1] }));
        if (f.count > 1) {
          chart.appendChild(svg('line', { x1: x(f.min), x2: x(f.max), y1: y, y2: y, 'class': 'whisker' }));
          chart.appendChild(svg('line', { x1: x(f.min), x2: x(f.min), y1: y - 5, y2: y + 5, 'class': 'whisker' }));
          chart.appendChild(svg('line', { x1: x(f.max), x2: x(f.max), y1: y - 5, y2: y + 5, 'class': 'whisker' }));
        }
      });
    });
    host.appendChild(chart);
  }

  function niceTop(v) {
    if (!(v > 0)) return 1;
    var step = Math.pow(10, Math.floor(Math.log10(v)));
    // quarters of these are round numbers too
    var m = [1, 2, 4, 5, 8, 10];
    for (var i = 0; i < m.length; i++) if (m[i] * step >= v) return m[i] * step;
    return 10 * step;
  }

  function chartText(places) {
    return places.map(function (p) {
      var d = p.figures.download_mbps;
      var u = p.figures.upload_mbps;
      var parts = [p.label + ':'];
      if (d.count) parts.push('download ' + mbps(d.median) + (d.count > 1 ? ' (' + mbps(d.min) + ' to ' + mbps(d.max) + ')' : ', one run'));
      if (u.count) parts.push('upload ' + mbps(u.median) + (u.count > 1 ? ' (' + mbps(u.min) + ' to ' + mbps(u.max) + ')' : ', one run'));
      return parts.join(' ');
    }).join('; ') + '.';
  }

  function resultRow(r) {
    var tr = el('tr', { 'data-id': String(r.id) });
    tr.appendChild(el('th', { scope: 'row' }, history.formatDateTime(r.time)));
    var place = el('td', { 'class': 'place' + (r.label === null ? ' unlabelled' : ''), 'data-title': 'Place' }, r.label === null ? NO_LABEL : r.label);
    tr.appendChild(place);
    tr.appendChild(el('td', { 'class': 'device', 'data-title': 'Device' }, deviceOf(r)));
    var cells = [['Download Mbps', mbps(r.download_mbps)], ['Upload Mbps', mbps(r.upload_mbps)], ['Ping ms', ms(r.ping_ms)],
      ['Jitter ms', ms(r.jitter_ms)], ['Loaded \u2193 ms', ms(r.loaded_down_ms)], ['Loaded \u2191 ms', ms(r.loaded_up_ms)], ['Grade', r.grade || ''],
      ['Loss %', lossCell(r)]];
    cells.forEach(function (c) { tr.appendChild(el('td', { 'class': 'num', 'data-title': c[0] }, c[1] || '\u2013')); });
    var mark = el('td', { 'class': 'overlap', 'data-title': 'Overlap' });
    if (r.overlapped) {
      var m = el('span', { 'class': 'overlap-mark', 'aria-describedby': 'overlapNote' }, 'overlapped');
      mark.appendChild(m);
    }
    tr.appendChild(mark);
    return tr;
  }

  function renderList() {
    var body = $('resultRows');
    body.textContent = '';
    var list = view.results;
    $('resultsEmpty').hidden = list.length > 0;
    $('resultsTable').hidden = list.length === 0;
    var frag = document.createDocumentFragment();
    var upto = Math.min(list.length, state.shown);
    for (var i = 0; i < upto; i++) frag.appendChild(resultRow(list[i]));
    body.appendChild(frag);
    var more = $('showMore');
    more.hidden = upto >= list.length;
    more.textContent = 'Show ' + Math.min(PAGE_ROWS, list.length - upto) + ' more of ' + (list.length - upto);
    $('resultsCount').textContent = list.length === state.all.length ? list.length + (list.length === 1 ? ' result' : ' results') :
      list.length + ' of ' + state.all.length + ' results';
    var overlapped = list.some(function (r) { return r.overlapped; });
    $('overlapNote').hidden = !overlapped;
  }

  // Several results at once (a burst of arrivals) are drawn once.
  var pending = false;
  function scheduleRender() {
    if (pending) return;
    pending = true;
    (global.requestAnimationFrame || setTimeout)(function () {
      pending = false;
      render();
    });
  }

  function add(list) {
    var before = state.all;
    state.all = merge(state.all, list, state.seen);
    if (state.all !== before) scheduleRender();
  }

  // The one socket that brings each new result; on every (re)opening the list
  // is read once, so nothing that came while it was closed is missed.
  var retry = 500;
  function connect() {
    var scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
    var socket;
    try {
      socket = new WebSocket(scheme + location.host + '/results/live' + state.key);
    } catch (e) {
      reconnect();
      return;
    }
    socket.onopen = function () {
      retry = 500;
      say('Live: new results appear as they come.');
      load();
    };
    socket.onmessage = function (e) {
      var r;
      try {
        r = JSON.parse(e.data);
      } catch (err) {
        return;
      }
      add([r]);
    };
    socket.onclose = function () {
      say('The live link to the server is down; trying again\u2026');
      reconnect();
    };
  }

  function reconnect() {
    var wait = retry;
    retry = Math.min(retry * 2, 10000);
    setTimeout(connect, wait);
  }

  function load() {
    return fetch('/results.json' + state.key, { cache: 'no-store' }).then(function (res) {
      if (!res.ok) throw new Error('status ' + res.status);
      var dropped = Number(res.headers.get('X-Results-Dropped') || 0);
      $('droppedNote').hidden = !(dropped > 0);
      $('droppedNote').textContent = dropped > 0 ? dropped + ' older results were dropped to make room for new ones.' : '';
      return res.json();
    }).then(function (list) {
      if (Array.isArray(list)) add(list);
      if (!state.all.length) render();
    }, function () {
      say('The results could not be read from the server.');
    });
  }

  function start() {
    $('keyNote').hidden = state.key !== '';
    exportLinks();
    function filtered(name) {
      return function () {
        state[name] = this.value;
        state.shown = PAGE_ROWS;
        state.placesShown = PAGE_PLACES;
        render();
      };
    }
    $('deviceFilter').addEventListener('change', filtered('device'));
    $('timeFilter').addEventListener('change', filtered('span'));
    ['input', 'change'].forEach(function (type) {
      $('timeFrom').addEventListener(type, filtered('from'));
      $('timeTo').addEventListener(type, filtered('to'));
    });
    $('showMorePlaces').addEventListener('click', function () {
      state.placesShown += PAGE_PLACES;
      renderPlaces();
      renderChart();
    });
    $('showMore').addEventListener('click', function () {
      state.shown += PAGE_ROWS;
      renderList();
    });
    render();
    connect();
  }

  pure.start = start;
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})(typeof window !== 'undefined' ? window : this);
