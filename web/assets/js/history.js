/*!
 * Brimlet result history: the last 50 results of this browser, kept in its
 * localStorage (the server stores nothing), and the panel that lists them.
 *
 * The store, the CSV text and the one-line text of a result do not touch
 * the page and are exported for Node when `module` exists.
 */
(function (global) {
  'use strict';

  var KEY = 'brimlet.history';
  var LIMIT = 50;

  // 'Loaded ping (ms)' is the one figure of results kept before the loaded
  // ping was kept per direction; the newer columns come last, so that the
  // older ones keep their places.
  var CSV_HEADER = ['Date and time', 'Server', 'Ping (ms)', 'Jitter (ms)', 'Loaded ping (ms)',
    'Download (Mbps)', 'Upload (Mbps)', 'Label', 'Loaded ping download (ms)', 'Loaded ping upload (ms)',
    'Grade', 'Responsiveness (RPM)', 'Loss download (%)', 'Loss upload (%)', 'Delay variation download (ms)',
    'Delay variation upload (ms)'];
  var GRADES = ['A+', 'A', 'B', 'C', 'D', 'F'];

  function pad(n) {
    return (n < 10 ? '0' : '') + n;
  }

  // Local date and time of a result as the table shows it, e.g. "2026-12-22 14:05:09".
  function formatDateTime(ms) {
    var d = new Date(ms);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' +
      pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }

  // ISO 8601 date and time with the UTC offset, for text that leaves the
  // page: "2026-12-24T15:58:48+01:00". offsetMinutes is east of UTC (the
  // negated Date#getTimezoneOffset); without it, this machine's offset then.
  function isoDateTime(ms, offsetMinutes) {
    if (offsetMinutes === undefined) offsetMinutes = -new Date(ms).getTimezoneOffset();
    // the wall-clock fields of the local time, read in UTC
    var d = new Date(ms + offsetMinutes * 60000);
    var sign = offsetMinutes < 0 ? '-' : '+';
    var abs = Math.abs(offsetMinutes);
    return d.getUTCFullYear() + '-' + pad(d.getUTCMonth() + 1) + '-' + pad(d.getUTCDate()) + 'T' +
      pad(d.getUTCHours()) + ':' + pad(d.getUTCMinutes()) + ':' + pad(d.getUTCSeconds()) +
      sign + pad(Math.floor(abs / 60)) + ':' + pad(abs % 60);
  }

  // The client's formats, so a figure reads the same in the history as on
  // the gauge and the cards. In the page the client script defines them after
  // this one has run, before any figure is printed.
  function clientFormat(name) {
    return function (v) {
      var formats = typeof module !== 'undefined' && module.exports ? require('./app-2.5.4.js') : global.brimletFormats;
      return formats[name](v);
    };
  }

  // A figure not measured is empty.
  var ms = clientFormat('formatMs');
  var mbps = clientFormat('formatMbps');
  var lossText = clientFormat('formatLoss');
  var streamMs = clientFormat('formatStreamMs');

  // A loss in the CSV: per cent to 0.001, as the server's results carry it.
  function lossCsv(v) {
    return isFigure(v) ? v.toFixed(3) : '';
  }

  function isFigure(v) {
    return typeof v === 'number' && isFinite(v);
  }

  // What a spreadsheet opening the CSV would run as a formula: a leading
  // "=", "+", "@", tab or carriage return, or a "-" that does not start a
  // number. "-70 dBm, far room" is a label; "-2+3+cmd|..." is a formula, so
  // a number is only left alone when no operator follows it.
  var FORMULA_START = /^[=+@\t\r]/;
  // "-" and a digit, with a decimal point or comma of any locale between
  var NUMBER_START = /^-[.,]?\d/;
  // a number (in either decimal form, with exponent or per cent) and an operator after it
  var NUMBER_THEN_OPERATOR = /^-[\d.,]+([eE][+-]?\d+)?%?\s*[-+*\/^&=<>(|!:;]/;

  function looksLikeFormula(text) {
    if (FORMULA_START.test(text)) return true;
    if (text.charAt(0) !== '-' || text.length === 1) return false;
    return !NUMBER_START.test(text) || NUMBER_THEN_OPERATOR.test(text);
  }

  // One field of a CSV line (RFC 4180 quoting). Text that a spreadsheet
  // would take for a formula gets a leading apostrophe.
  function csvField(text) {
    text = String(text);
    if (looksLikeFormula(text)) text = "'" + text;
    if (/[",\r\n]/.test(text)) text = '"' + text.replace(/"/g, '""') + '"';
    return text;
  }

  function csvRow(entry) {
    return [isoDateTime(entry.time), entry.server, ms(entry.ping), ms(entry.jitter), ms(entry.loaded),
      mbps(entry.download), mbps(entry.upload), entry.label || '', ms(entry.loadedDownload), ms(entry.loadedUpload),
      entry.grade || '', isFigure(entry.rpm) ? String(entry.rpm) : '', lossCsv(entry.lossDown), lossCsv(entry.lossUp),
      streamMs(entry.ipdvDown), streamMs(entry.ipdvUp)].map(csvField).join(',');
  }

  // All results as CSV: a header line, then one line per result, newest first.
  function toCsv(entries) {
    var lines = [CSV_HEADER.map(csvField).join(',')];
    for (var i = 0; i < entries.length; i++) lines.push(csvRow(entries[i]));
    return lines.join('\r\n') + '\r\n';
  }

  // One result as a line of text, for copying a single result.
  function entryText(entry) {
    var parts = [isoDateTime(entry.time), entry.server];
    if (isFigure(entry.ping)) parts.push('ping ' + ms(entry.ping) + ' ms');
    if (isFigure(entry.jitter)) parts.push('jitter ' + ms(entry.jitter) + ' ms');
    if (isFigure(entry.loaded)) parts.push('loaded ' + ms(entry.loaded) + ' ms');
    var loaded = loadedCell(entry);
    if (!isFigure(entry.loaded) && loaded) parts.push('loaded ' + loaded + ' ms');
    if (entry.grade) parts.push('grade ' + gradeCell(entry));
    if (isFigure(entry.download)) parts.push('download ' + mbps(entry.download) + ' Mbps');
    if (isFigure(entry.upload)) parts.push('upload ' + mbps(entry.upload) + ' Mbps');
    var lost = lossCell(entry);
    if (lost) parts.push('loss ' + lost + ' %');
    var ipdv = [];
    if (isFigure(entry.ipdvDown)) ipdv.push('\u2193' + streamMs(entry.ipdvDown));
    if (isFigure(entry.ipdvUp)) ipdv.push('\u2191' + streamMs(entry.ipdvUp));
    if (ipdv.length) parts.push('delay variation ' + ipdv.join(' ') + ' ms');
    if (entry.label) parts.push(entry.label);
    return parts.join(' \u00b7 ');
  }

  function num(v) {
    return isFigure(v) ? v : null;
  }

  function percent(v) {
    return isFigure(v) && v >= 0 && v <= 100 ? v : null;
  }

  // The loaded ping of a result in one cell: per direction, or the one
  // figure of an older result.
  function loadedCell(entry) {
    var parts = [];
    if (isFigure(entry.loadedDownload)) parts.push('\u2193' + ms(entry.loadedDownload));
    if (isFigure(entry.loadedUpload)) parts.push('\u2191' + ms(entry.loadedUpload));
    if (parts.length) return parts.join(' ');
    return isFigure(entry.loaded) ? ms(entry.loaded) : '';
  }

  // The loss stream's loss of a result in one cell, per direction.
  function lossCell(entry) {
    var parts = [];
    if (isFigure(entry.lossDown)) parts.push('\u2193' + lossText(entry.lossDown));
    if (isFigure(entry.lossUp)) parts.push('\u2191' + lossText(entry.lossUp));
    return parts.join(' ');
  }

  function gradeCell(entry) {
    if (!entry.grade) return '';
    return entry.grade + (isFigure(entry.rpm) ? ' (' + entry.rpm + ' RPM)' : '');
  }

  // A stored entry as it is read back; null for anything that is not one.
  function clean(e) {
    if (!e || typeof e !== 'object' || !isFigure(e.time) || typeof e.id !== 'string') return null;
    return {
      id: e.id,
      time: e.time,
      server: typeof e.server === 'string' ? e.server : '',
      ping: num(e.ping),
      jitter: num(e.jitter),
      loaded: num(e.loaded),
      loadedDownload: num(e.loadedDownload),
      loadedUpload: num(e.loadedUpload),
      grade: GRADES.indexOf(e.grade) >= 0 ? e.grade : null,
      rpm: isFigure(e.rpm) && e.rpm >= 0 ? Math.round(e.rpm) : null,
      download: num(e.download),
      upload: num(e.upload),
      label: typeof e.label === 'string' ? e.label : '',
      lossDown: percent(e.lossDown),
      lossUp: percent(e.lossUp),
      ipdvDown: isFigure(e.ipdvDown) && e.ipdvDown >= 0 ? e.ipdvDown : null,
      ipdvUp: isFigure(e.ipdvUp) && e.ipdvUp >= 0 ? e.ipdvUp : null
    };
  }

  // The history in `storage` (a localStorage); without one, in memory only.
  // Entries are kept newest first.
  function createStore(storage) {
    var memory = null;
    var counter = 0;

    function read() {
      if (memory !== null) return memory.slice();
      var text = null;
      try {
        text = storage ? storage.getItem(KEY) : null;
      } catch (e) {
        text = null;
      }
      if (!text) return [];
      var parsed;
      try {
        parsed = JSON.parse(text);
      } catch (e) {
        return []; // a damaged history starts afresh rather than breaking the page
      }
      if (!Array.isArray(parsed)) return [];
      var out = [];
      for (var i = 0; i < parsed.length && out.length < LIMIT; i++) {
        var entry = clean(parsed[i]);
        if (entry) out.push(entry);
      }
      return out;
    }

    function write(list) {
      if (!storage) {
        memory = list.slice();
        return;
      }
      try {
        storage.setItem(KEY, JSON.stringify(list));
      } catch (e) {
        // storage full or refused: keep this page's results in memory
        memory = list.slice();
      }
    }

    function add(result) {
      var list = read();
      counter += 1;
      var entry = clean({
        id: result.time.toString(36) + '-' + counter.toString(36) + '-' + Math.floor(Math.random() * 1e6).toString(36),
        time: result.time,
        server: result.server,
        ping: result.ping,
        jitter: result.jitter,
        loaded: result.loaded,
        loadedDownload: result.loadedDownload,
        loadedUpload: result.loadedUpload,
        grade: result.grade,
        rpm: result.rpm,
        download: result.download,
        upload: result.upload,
        label: result.label || '',
        lossDown: result.lossDown,
        lossUp: result.lossUp,
        ipdvDown: result.ipdvDown,
        ipdvUp: result.ipdvUp
      });
      list.unshift(entry);
      write(list.slice(0, LIMIT));
      return entry;
    }

    function change(fn) {
      var list = read();
      var next = fn(list);
      write(next);
      return next;
    }

    return {
      list: read,
      add: add,
      remove: function (id) {
        return change(function (list) {
          return list.filter(function (e) { return e.id !== id; });
        });
      },
      clear: function () {
        return change(function () { return []; });
      },
      setLabel: function (id, label) {
        return change(function (list) {
          for (var i = 0; i < list.length; i++) if (list[i].id === id) list[i].label = String(label);
          return list;
        });
      }
    };
  }

  var pure = {
    KEY: KEY,
    LIMIT: LIMIT,
    createStore: createStore,
    toCsv: toCsv,
    entryText: entryText,
    csvField: csvField,
    formatDateTime: formatDateTime,
    isoDateTime: isoDateTime
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = pure;
  if (typeof window === 'undefined' || typeof document === 'undefined') return;

  // ===========================================================================
  // The history panel
  // ===========================================================================

  // Copies text to the clipboard; pages served over plain http from another
  // machine have no clipboard interface, so a selected text area stands in.
  function copyText(text) {
    if (navigator.clipboard && global.isSecureContext) {
      return navigator.clipboard.writeText(text).then(function () { return true; }, function () { return fallbackCopy(text); });
    }
    return Promise.resolve(fallbackCopy(text));
  }

  // A text area turns CRLF into LF in its value, so the selected text is only
  // what the copy command acts on: the copy event hands over the exact text.
  function fallbackCopy(text) {
    var area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.className = 'visually-hidden';
    var host = document.getElementById('historyPanel') || document.body;
    function onCopy(e) {
      if (!e.clipboardData) return;
      e.clipboardData.setData('text/plain', text);
      e.preventDefault();
    }
    host.appendChild(area);
    area.select();
    document.addEventListener('copy', onCopy, true);
    var ok = false;
    try {
      ok = document.execCommand('copy');
    } catch (e) {
      ok = false;
    }
    document.removeEventListener('copy', onCopy, true);
    host.removeChild(area);
    return ok;
  }

  function el(tag, attrs, text) {
    var node = document.createElement(tag);
    for (var k in attrs) if (Object.prototype.hasOwnProperty.call(attrs, k)) node.setAttribute(k, attrs[k]);
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function bindPanel(store) {
    var dialog = document.getElementById('historyPanel');
    if (!dialog || typeof dialog.showModal !== 'function') return;
    var body = document.getElementById('historyRows');
    var empty = document.getElementById('historyEmpty');
    var table = document.getElementById('historyTable');
    var note = document.getElementById('historyNote');
    var opener = null;

    function say(text) {
      note.textContent = text;
    }

    function copy(text, done) {
      copyText(text).then(function (ok) {
        say(ok ? done : 'Copying is not possible here; select the table instead.');
      });
    }

    function render() {
      var list = store.list();
      body.textContent = '';
      empty.hidden = list.length > 0;
      table.hidden = list.length === 0;
      document.getElementById('historyCopyAll').disabled = list.length === 0;
      document.getElementById('historyClear').disabled = list.length === 0;
      for (var i = 0; i < list.length; i++) body.appendChild(row(list[i]));
    }

    function row(entry) {
      var when = formatDateTime(entry.time);
      var tr = el('tr', { 'data-id': entry.id, role: 'row' });
      tr.appendChild(el('th', { scope: 'row', role: 'rowheader' }, when));
      tr.appendChild(el('td', { 'class': 'server', role: 'cell' }, entry.server));
      var figures = [['Ping ms', ms(entry.ping)], ['Jitter ms', ms(entry.jitter)], ['Loaded ms', loadedCell(entry)],
        ['Grade', gradeCell(entry)], ['Download Mbps', mbps(entry.download)], ['Upload Mbps', mbps(entry.upload)],
        ['Loss %', lossCell(entry)]];
      for (var f = 0; f < figures.length; f++) {
        // on a narrow window the cell shows its column's name above the figure
        tr.appendChild(el('td', { 'class': 'num', role: 'cell', 'data-label': figures[f][0] }, figures[f][1] || '\u2013'));
      }
      var labelCell = el('td', { 'class': 'label', role: 'cell' });
      var input = el('input', { type: 'text', 'class': 'history-label', maxlength: '64',
        'aria-label': 'Label for the result of ' + when, placeholder: 'e.g. kitchen, 5 GHz' });
      input.value = entry.label;
      input.addEventListener('change', function () { store.setLabel(entry.id, input.value); });
      labelCell.appendChild(input);
      tr.appendChild(labelCell);
      var actionsCell = el('td', { 'class': 'actions', role: 'cell' });
      var actions = el('div', { 'class': 'history-actions' });
      actionsCell.appendChild(actions);
      var copyButton = el('button', { type: 'button', 'aria-label': 'Copy the result of ' + when }, 'Copy');
      copyButton.addEventListener('click', function () {
        var current = store.list().filter(function (e) { return e.id === entry.id; })[0] || entry;
        copy(entryText(current), 'Result copied.');
      });
      var deleteButton = el('button', { type: 'button', 'aria-label': 'Delete the result of ' + when }, 'Delete');
      deleteButton.addEventListener('click', function () {
        store.remove(entry.id);
        render();
        say('Result deleted.');
        document.getElementById('historyClose').focus();
      });
      actions.appendChild(copyButton);
      actions.appendChild(deleteButton);
      tr.appendChild(actionsCell);
      return tr;
    }

    function open(e) {
      if (e) e.preventDefault();
      if (dialog.open) return;
      opener = document.activeElement && document.activeElement !== document.body ? document.activeElement : null;
      say('');
      render();
      dialog.showModal();
      // at its top, the newest result first, and a screen reader starts at the title
      var body = document.getElementById('historyBody');
      if (body) body.scrollTop = 0;
      dialog.scrollTop = 0;
      document.getElementById('historyTitle').focus({ preventScroll: true });
    }

    dialog.addEventListener('close', function () {
      if (opener && opener.focus) opener.focus();
      opener = null;
    });
    // Enter on the panel's controls belongs to them, not to the start trigger.
    dialog.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') e.stopPropagation();
    });
    var openers = document.querySelectorAll('.history-open');
    for (var i = 0; i < openers.length; i++) openers[i].addEventListener('click', open);
    document.getElementById('historyClose').addEventListener('click', function () { dialog.close(); });
    document.getElementById('historyCopyAll').addEventListener('click', function () {
      copy(toCsv(store.list()), 'All results copied as CSV.');
    });
    document.getElementById('historyClear').addEventListener('click', function () {
      if (!global.confirm('Delete all saved results?')) return;
      store.clear();
      render();
      say('All results deleted.');
      document.getElementById('historyClose').focus();
    });
  }

  pure.bindPanel = bindPanel;
  global.brimletHistory = pure;
})(typeof window !== 'undefined' ? window : this);
