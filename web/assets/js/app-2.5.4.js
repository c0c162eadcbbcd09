/*!
 * Brimlet speed test client 2.5.4
 *
 * Measures latency, download and upload throughput against the server that
 * served this page and reports the figures to it once at the end. The page
 * defines the configuration globals (brimletServerList, pingSamples, ...)
 * before this script runs.
 *
 * The pure computations at the top (page options, gauge scale, number
 * formats, latency bookkeeping, report query) do not touch the browser and
 * are exported for Node when `module` exists; the rule of a transfer phase
 * is meter.js's. Below them, the engine and its bindings to the page.
 */
(function (global) {
  'use strict';

  // ---------------------------------------------------------------------------
  // Constants
  // ---------------------------------------------------------------------------

  var MIB = 1048576;
  var TICK_MS = 100;
  var FADE_STEP_MS = 14;
  var RESOURCE_BUFFER = 250; // the browser's default resource-timing buffer size
  var FALL_MS = 3000;
  var CORRECTION_TIMEOUT_MS = 4000; // how long the server's count of an upload is waited for
  // Uploads and the question for their count name the test with this query
  // key, so that the server counts this test apart from others behind the
  // same address (a NAT, a shared host).
  var UPLOAD_TEST_KEY = 'id';
  var TEST_ID_CHARS = 12;

  // A failed transfer request waits before the next try: 250 ms, doubling
  // up to 2 s, so a vanished server sees a few requests a second at most.
  var RETRY_FIRST_MS = 250;
  var RETRY_MAX_MS = 2000;
  // A transfer phase that moves no byte for this long, or shows no progress
  // at all this long after it began, has lost the server.
  var STALL_MS = 5000;
  var NO_START_MS = 10000;
  // Latency under load: one probe at a time, this long after the previous.
  var LOADED_GAP_MS = 250;
  var BROWSER_CONNECTIONS = 6;
  // Probes under load go over a WebSocket of their own, which browsers count
  // apart from the six HTTP connections per server; its echo path.
  var PROBE_SOCKET_PATH = '/latency';
  // A probe without its echo this long counts as timed out, and the next goes.
  var PROBE_SOCKET_TIMEOUT_MS = 5000;
  // The choice of latency under load (on unless turned off), remembered for the next visit.
  var LOADED_CHOICE_KEY = 'brimlet-loaded';
  // The place label, kept for the next runs: a survey runs several tests per room.
  var LABEL_KEY = 'brimlet-label';
  var LABEL_MAX = 64;

  // The loss stream over WebRTC: the server's signalling path; the whole of
  // signalling and the idle channel's opening may take this long, a phase's
  // channel this long to open; the report waits this long for the last tally.
  var WEBRTC_PATH = '/webrtc';
  var STREAM_OPEN_MS = 4000;
  var GATHER_MS = 1000;
  var CHANNEL_OPEN_MS = 3000;
  var STREAM_SETTLE_MS = 4000;

  var LOST_TEXT = 'Lost the connection to the server';
  // The gauge's unit in an upload's first seconds, while its figure runs ahead of the link.
  var FILLING_UNIT = 'Mbps, filling buffers';
  // A latency phase in which no probe has had any answer this long says so,
  // long before its probes have used up their time-outs.
  var NO_ANSWER_MS = 3000;
  var NO_ANSWER_TEXT = 'No answer from the server yet\u2026';
  // What to do then, beside "Try again": the server this page came from.
  function lostHint(host) {
    return 'Is Tachline still running on ' + host + '?';
  }

  // Speed in Mbps -> dash offset of the gauge arc (680 = empty, 0 = full).
  var GAUGE_MARKS = [
    [0, 680], [0.5, 570], [1, 460], [10, 337], [100, 220], [500, 115], [1000, 0]
  ];

  // Milliseconds -> dash offset during the latency probes, on the same
  // arc: the scale reads 0, 1, 2, 5, 10, 50, 100+.
  var LATENCY_MARKS = [
    [0, 680], [1, 570], [2, 460], [5, 337], [10, 220], [50, 115], [100, 0]
  ];

  var GRAPH_WIDTH = 130;
  var GRAPH_HEIGHT = 50;

  // The page address options and the settings they set: options.js beside
  // this script.
  var options = global.brimletOptions || (typeof require === 'function' ? require('./options.js') : null);
  var PAGE_OPTIONS = options.PAGE_OPTIONS;
  var parseQuery = options.parseQuery;
  var optionValue = options.optionValue;
  var pageOption = options.pageOption;
  var configuredSettings = options.configuredSettings;
  var parsePageOptions = options.parsePageOptions;
  var settingsQuery = options.settingsQuery;
  var settingsFromOptions = options.settingsFromOptions;
  var settingsHref = options.settingsHref;

  // ---------------------------------------------------------------------------
  // Failures: retry pauses and the stall rule
  // ---------------------------------------------------------------------------

  // Pause before the next try after `failures` failed requests in a row.
  function backoffDelay(failures) {
    if (!(failures > 0)) return 0;
    return Math.min(RETRY_FIRST_MS * Math.pow(2, failures - 1), RETRY_MAX_MS);
  }

  // Runs `fn` for a stream's next request: at once after a success, after
  // the growing pause after a failure. slot: {failures, timer}.
  function scheduleRetry(slot, ok, fn) {
    slot.failures = ok ? 0 : slot.failures + 1;
    var wait = backoffDelay(slot.failures);
    if (wait === 0) {
      fn();
      return;
    }
    slot.timer = setTimeout(function () {
      slot.timer = null;
      fn();
    }, wait);
  }

  // True when a running transfer phase has lost the server: no progress at
  // all 10 s after its start t0, or no byte since lastByteAt for 5 s
  // (lastByteAt is null until the first progress event).
  function phaseStalled(t, t0, lastByteAt) {
    if (lastByteAt === null || lastByteAt === undefined) return t - t0 >= NO_START_MS;
    return t - lastByteAt >= STALL_MS;
  }

  function median(values) {
    if (!values || values.length === 0) return null;
    var sorted = values.slice().sort(function (a, b) { return a - b; });
    var mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }

  // The server a page talks to, from its address's host part (with port).
  // The definitions of a result's shape: the browser's brimletShape, or the
  // same file under Node.
  var shape = global.brimletShape || (typeof require === 'function' ? require('./shape.js') : null);
  // The rule of a transfer phase, from meter.js beside this script.
  var meter = global.brimletMeter || (typeof require === 'function' ? require('./meter.js') : null);

  // The recorded figures of one transfer phase against the idle ping: its
  // loaded median, responsiveness and grade (null without probes).
  function phaseFigures(idlePing, dir) {
    var probes = dir.probes || [];
    var graded = shape.phaseGrade(idlePing, probes);
    return {
      loaded: shape.loadedMedian(probes),
      rpm: shape.responsiveness(probes),
      grade: graded ? graded.grade : null,
      increase: graded ? graded.increase : null
    };
  }

  // The test's latency-under-load figures: each direction's median, the
  // worst phase's grade with its one-line explanation, and that phase's
  // responsiveness (the lower one when the grades tie).
  function loadedFigures(idlePing, phases) {
    var out = { loadedDownload: null, loadedUpload: null, grade: null, rpm: null, explanation: null };
    var worst = null;
    for (var i = 0; i < phases.length; i++) {
      var f = phaseFigures(idlePing, phases[i]);
      out[phases[i].name === 'download' ? 'loadedDownload' : 'loadedUpload'] = f.loaded;
      if (f.grade === null) continue;
      var rank = shape.GRADES.indexOf(f.grade);
      var worstRank = worst ? shape.GRADES.indexOf(worst.grade) : -1;
      if (rank > worstRank || (rank === worstRank && f.rpm !== null && (worst.rpm === null || f.rpm < worst.rpm))) worst = f;
    }
    if (worst) {
      out.grade = worst.grade;
      out.rpm = worst.rpm;
      out.explanation = shape.gradeExplanation(worst);
    }
    return out;
  }

  // The probe WebSocket's address: the page's server, ws: or wss: as the page.
  function probeSocketUrl(loc) {
    return (loc.protocol === 'https:' ? 'wss://' : 'ws://') + loc.host + PROBE_SOCKET_PATH;
  }

  // The loaded ping as the result shows it, per direction: "loaded ↓62 ↑118 ms".
  function loadedText(download, upload) {
    var parts = [];
    if (download !== null && download !== undefined) parts.push('\u2193' + formatMs(download));
    if (upload !== null && upload !== undefined) parts.push('\u2191' + formatMs(upload));
    return parts.length ? 'loaded ' + parts.join(' ') + ' ms' : '';
  }

  // The datagrams and figures of the loss stream: loss.js beside this script.
  var loss = global.brimletLoss || (typeof require === 'function' ? require('./loss.js') : null);

  // A loss in per cent as the page shows it: two decimals below 1 % (one
  // datagram of a 30 s stream is 0.07 %), one below 10 %, whole from there.
  function lossPercentText(pct) {
    if (typeof pct !== 'number' || !isFinite(pct)) return '';
    var v = Math.min(Math.max(pct, 0), 100);
    if (v === 0) return '0';
    var text = v.toFixed(v < 1 ? 2 : v < 10 ? 1 : 0);
    if (v < 1 && Number(text) >= 1) text = v.toFixed(1);
    if (v < 10 && Number(text) >= 10) text = v.toFixed(0);
    return text;
  }

  // The stream's delay variation and jitter, timed in microseconds: by the
  // figure rule with up to two decimals.
  function streamMsText(ms) {
    return figureText(ms, 'ms', 2);
  }

  // The loss line in the jitter card: "loss ↓2.0 ↑0.50 %", or "loss –" when
  // the stream could not run.
  function streamLine(whole) {
    if (!whole) return 'loss \u2013';
    return 'loss \u2193' + lossPercentText(whole.lossDownPct) + ' \u2191' + lossPercentText(whole.lossUpPct) + ' %';
  }

  // What the loss line says to a screen reader and on hover.
  function streamLabel(whole, reason) {
    if (!whole) return 'Loss and delay variation unavailable: ' + (reason || 'the stream did not run') + '.';
    var text = 'Loss ' + lossPercentText(whole.lossDownPct) + ' % towards this device, ' +
      lossPercentText(whole.lossUpPct) + ' % towards the server';
    if (whole.ipdvDown !== null || whole.ipdvUp !== null) {
      text += '; delay variation ' + (whole.ipdvDown === null ? '\u2013' : streamMsText(whole.ipdvDown) + ' ms') + ' towards this device, ' +
        (whole.ipdvUp === null ? '\u2013' : streamMsText(whole.ipdvUp) + ' ms') + ' towards the server';
    }
    return text + '.';
  }

  // The stream's figures in words below the chart: each direction of the
  // whole test, its round trip and runs, then each phase's loss.
  // phases: [[name, figures]].
  function streamSentences(whole, phases) {
    if (!whole) return [];
    function dir(name, lossPct, ipdv, jitter) {
      var parts = ['loss ' + lossPercentText(lossPct) + ' %'];
      if (ipdv !== null) parts.push('delay variation ' + streamMsText(ipdv) + ' ms');
      if (jitter !== null) parts.push('jitter ' + streamMsText(jitter) + ' ms');
      return name + ': ' + parts.join(', ') + '.';
    }
    var out = [
      dir('\u2193 To this device', whole.lossDownPct, whole.ipdvDown, whole.jitterDown),
      dir('\u2191 To the server', whole.lossUpPct, whole.ipdvUp, whole.jitterUp)
    ];
    var rest = (whole.rttMedian !== null ? 'Round trip ' + streamMsText(whole.rttMedian) + ' ms; ' : '') +
      whole.sent + ' datagrams, at most ' + whole.longestLossRun + ' lost in a row' + (whole.tallied ? '.' : ' (no tally: split by the running count).');
    out.push(rest);
    var each = phases.map(function (p) {
      return p[0] + ' \u2193' + lossPercentText(p[1].lossDownPct) + ' \u2191' + lossPercentText(p[1].lossUpPct) + ' %';
    });
    if (each.length) out.push('Loss per phase: ' + each.join(', ') + '.');
    return out;
  }

  // The chart of a finished test: chart.js beside this script.
  var chart = global.brimletChart || (typeof require === 'function' ? require('./chart.js') : null);
  var niceTop = chart.niceTop;
  var chartSvg = chart.chartSvg;
  var chartText = chart.chartText;

  function describeServer(host) {
    host = String(host || '');
    var family = '';
    if (host.charAt(0) === '[') family = 'IPv6';
    else if (/^\d{1,3}(\.\d{1,3}){3}(:\d+)?$/.test(host)) family = 'IPv4';
    return { address: host, family: family, text: host + (family ? ' (' + family + ')' : '') };
  }

  // What the live region says at the end of a test; null figures (a phase
  // that did not run) are left out.
  function resultAnnouncement(r) {
    var parts = [];
    if (r.ping !== null && r.ping !== undefined) parts.push('Ping ' + formatMs(r.ping) + ' milliseconds');
    if (r.jitter !== null && r.jitter !== undefined && !isNaN(r.jitter)) parts.push('Jitter ' + formatMs(r.jitter) + ' milliseconds');
    if (r.loadedDownload !== null && r.loadedDownload !== undefined) parts.push('Ping under download load ' + formatMs(r.loadedDownload) + ' milliseconds');
    if (r.loadedUpload !== null && r.loadedUpload !== undefined) parts.push('Ping under upload load ' + formatMs(r.loadedUpload) + ' milliseconds');
    if (r.grade) parts.push('Bufferbloat grade ' + r.grade + ', ' + r.rpm + ' round trips per minute');
    if (r.download !== null && r.download !== undefined) parts.push('Download ' + formatCardSpeed(r.download).text + ' megabits per second');
    if (r.upload !== null && r.upload !== undefined) parts.push('Upload ' + formatCardSpeed(r.upload).text + ' megabits per second');
    return parts.join('. ') + '.';
  }

  // The address of the end-of-test link: this page with its options, the
  // `run` option replacing any countdown it had.
  function rerunHref(pathname, search) {
    var kept = [];
    var parts = String(search || '').replace(/^\?/, '').split('&');
    for (var i = 0; i < parts.length; i++) {
      if (parts[i] === '') continue;
      var key = parts[i].split('=')[0].toLowerCase();
      if (key === 'run' || key === 'r') continue;
      kept.push(parts[i]);
    }
    kept.push('run');
    return pathname + '?' + kept.join('&');
  }

  // ---------------------------------------------------------------------------
  // Display: gauge and number formats
  // ---------------------------------------------------------------------------

  // Dash offset of a value on a scale of [value, offset] marks, linear
  // between marks; beyond the last mark the arc is full.
  function scaleOffset(marks, value) {
    if (!(value > 0)) return marks[0][1];
    for (var i = 1; i < marks.length; i++) {
      var hi = marks[i];
      if (value <= hi[0]) {
        var lo = marks[i - 1];
        return lo[1] + (value - lo[0]) / (hi[0] - lo[0]) * (hi[1] - lo[1]);
      }
    }
    return 0;
  }

  function gaugeOffset(mbps) {
    return scaleOffset(GAUGE_MARKS, mbps);
  }

  function latencyOffset(ms) {
    return scaleOffset(LATENCY_MARKS, ms);
  }

  // The word for pressing a control with the pointer this device has:
  // 'tap' for a finger, 'click' for a mouse, null when there is neither.
  function pointerVerb(matches) {
    if (matches('(pointer: coarse)')) return 'tap';
    if (matches('(pointer: fine)')) return 'click';
    return null;
  }

  // The re-run link's text and the intro's hint for that pointer; a touch
  // screen is told only to tap, as it seldom has a keyboard.
  function pointerTexts(verb) {
    var hint = 'Press Enter to start';
    if (verb === 'tap') hint = 'Tap Start';
    else if (verb) hint = 'Press Enter or ' + verb + ' Start';
    return {
      again: verb ? verb.charAt(0).toUpperCase() + verb.slice(1) + ' to test again' : 'Test again',
      hint: hint
    };
  }

  // What the gauge's centre shows at the end: the figures of the test as
  // lines of [arrow, figure, unit], or one figure with its unit.
  function resultView(kind, r) {
    if (kind === 'full') {
      return { lines: [['\u2193', formatFigure(r.download, 'mbps'), 'Mbps'], ['\u2191', formatFigure(r.upload, 'mbps'), 'Mbps']] };
    }
    if (kind === 'download') return { figure: formatFigure(r.download, 'mbps'), unit: 'Mbps download' };
    if (kind === 'upload') return { figure: formatFigure(r.upload, 'mbps'), unit: 'Mbps upload' };
    return { figure: formatFigure(r.ping, 'ms'), unit: 'ms ping' };
  }

  // One rule for every figure of every surface (the page, its history and
  // CSV, the terminal client and the server's console), so one value reads
  // the same everywhere: milliseconds with two decimals below 1 ms, one below
  // 100 ms, whole from 100 ms up, never more decimals than were measured;
  // Mbps with three decimals below 1 Mbps, one from there up. The decimals
  // follow the rounded value (0.996 ms reads "1.0"). Negative values read as
  // 0; a value that is no finite number prints as "".
  function figureText(value, kind, measuredDecimals) {
    if (typeof value !== 'number' || !isFinite(value)) return '';
    var finest = measuredDecimals === undefined ? 2 : Math.min(Math.max(measuredDecimals, 0), 2);
    var decimalsFor;
    if (kind === 'ms') decimalsFor = function (v) { return Math.min(v < 1 ? 2 : v < 100 ? 1 : 0, finest); };
    else if (kind === 'mbps') decimalsFor = function (v) { return v < 1 ? 3 : 1; };
    else throw new Error('no figure kind ' + kind);
    var v = Math.max(value, 0);
    var decimals = decimalsFor(v);
    var text = v.toFixed(decimals);
    for (var fewer = decimalsFor(Number(text)); fewer < decimals; fewer = decimalsFor(Number(text))) {
      decimals = fewer;
      text = v.toFixed(decimals);
    }
    return text;
  }

  // The page's round trips are kept in tenths of a millisecond.
  var PAGE_MS_DECIMALS = 1;

  // Every figure the page prints goes through here, by figureText's rule:
  //   'live'  the gauge's read-out in Mbps, "0" until there is a speed
  //   'mbps'  a result in Mbps
  //   'ms'    milliseconds, as finely as the page measures them
  function formatFigure(value, kind) {
    if (kind === 'live') {
      if (typeof value !== 'number' || !isFinite(value)) return '';
      return value > 0 ? figureText(value, 'mbps') : '0';
    }
    if (kind === 'mbps') return figureText(value, 'mbps');
    if (kind === 'ms') return figureText(value, 'ms', PAGE_MS_DECIMALS);
    throw new Error('no figure kind ' + kind);
  }

  // The big live read-out during a transfer phase.
  function formatSpeed(mbps) {
    return formatFigure(mbps, 'live') || '0';
  }

  // Milliseconds by the figure rule.
  function formatMs(ms) {
    return formatFigure(ms, 'ms');
  }

  // The mobile jitter card: from 100 ms up in thousands with a "k".
  function formatMobileJitter(ms) {
    if (ms >= 100) return (ms / 1000).toFixed(1) + 'k';
    return formatMs(ms);
  }

  // The label at the top of the gauge scale.
  function scaleTopLabel(mbps) {
    if (mbps >= 1010) return Math.floor(mbps / 1010) * 1000 + '+';
    return '1000+';
  }

  // A result in Mbps by the figure rule.
  function formatMbps(mbps) {
    return formatFigure(mbps, 'mbps');
  }

  // A result card's speed: text and type size ('', 'small', 'smaller').
  function formatCardSpeed(mbps) {
    var text = formatMbps(mbps);
    var size = '';
    if (mbps >= 100000) size = 'smaller';
    else if (mbps >= 10000) size = 'small';
    return { text: text, size: size };
  }

  // The polygon of a live graph: 130 x 50 units, scaled to the largest value
  // rounded up, closed along the bottom edge.
  function graphPoints(values) {
    if (!values || values.length === 0) return '';
    var max = 0;
    for (var i = 0; i < values.length; i++) if (values[i] > max) max = values[i];
    var top = Math.max(1, Math.ceil(max));
    var n = values.length;
    var pts = ['0,' + GRAPH_HEIGHT];
    for (var j = 0; j < n; j++) {
      var x = n === 1 ? GRAPH_WIDTH : j / (n - 1) * GRAPH_WIDTH;
      var y = GRAPH_HEIGHT - (values[j] > 0 ? values[j] : 0) / top * GRAPH_HEIGHT;
      pts.push(round2(x) + ',' + round2(y));
    }
    pts.push(GRAPH_WIDTH + ',' + GRAPH_HEIGHT);
    return pts.join(' ');
  }

  function round1(x) {
    return Math.round(x * 10) / 10;
  }

  function round2(x) {
    return Math.round(x * 100) / 100;
  }

  function easeOutCubic(p) {
    var q = 1 - p;
    return 1 - q * q * q;
  }

  function easeOutQuint(p) {
    var q = 1 - p;
    return 1 - q * q * q * q * q;
  }

  // Dash offset of the progress ring at fraction p of its run.
  function ringOffset(direction, p) {
    var target = direction === 'upload' ? 0 : 800;
    if (p >= 1) return 800;
    return 400 + (target - 400) * easeOutCubic(p < 0 ? 0 : p);
  }

  // ---------------------------------------------------------------------------
  // Upload correction by what the server received
  // ---------------------------------------------------------------------------

  // Upload progress counts the bytes handed to the browser's sockets; on a deep
  // queue that runs megabytes ahead of what has arrived. The server's count of
  // what it received from this address, with its history, tells the difference.

  // Where the server tells what it received: beside its upload path; null for
  // an upload path of another name.
  function receivedPath(uploadPath) {
    var path = String(uploadPath);
    return /upload$/.test(path) ? path.replace(/upload$/, 'received') : null;
  }

  // A fresh id for one test: TEST_ID_CHARS letters and digits, about 62 bits.
  function newTestId() {
    var id = '';
    while (id.length < TEST_ID_CHARS) id += Math.floor(Math.random() * 36).toString(36);
    return id;
  }

  // The query of an upload or of the question for its count: a random n that
  // keeps any cache out, then the test's id, when there is one.
  function transferQuery(testId) {
    return '?n=' + Math.random() + (testId ? '&' + UPLOAD_TEST_KEY + '=' + testId : '');
  }

  // ---------------------------------------------------------------------------
  // Latency bookkeeping
  // ---------------------------------------------------------------------------

  function createLatency(samples) {
    return { samples: samples, c: 0, times: [], jitters: [] };
  }

  // A probe answered 200 after r ms.
  function latencySuccess(lat, r) {
    if (!(r > 0)) r = 0.1;
    if (lat.times.length > 0) {
      lat.jitters.push(round1(Math.abs(r - lat.times[lat.times.length - 1])));
    }
    lat.times.push(r);
    return r;
  }

  // A probe answered 404, failed or timed out.
  function latencyFailure(lat) {
    lat.c += 1;
  }

  // After each probe: true when another probe is to be sent.
  function latencyNext(lat) {
    if (lat.c < lat.samples) {
      lat.c += 1;
      return true;
    }
    return false;
  }

  // The server's result, or null with fewer than two successes.
  function latencyResult(lat, jitterFraction) {
    if (lat.times.length < 2) return null;
    var ping = Math.min.apply(null, lat.times);
    var sorted = lat.jitters.slice().sort(function (a, b) { return a - b; });
    var take = Math.floor(sorted.length * jitterFraction);
    // With a single jitter value the selection is empty; show that value.
    if (take < 1) take = sorted.length;
    var sum = 0;
    for (var i = 0; i < take; i++) sum += sorted[i];
    return { ping: ping, jitter: round1(sum / take) };
  }

  // Round-trip time of a successful probe: the resource-timing duration of
  // the probe when the newest timeline entry is its own, else wall time.
  function roundTripTime(entry, url, wallMs, c) {
    if (c <= RESOURCE_BUFFER && entry && entry.entryType === 'resource' &&
        entry.initiatorType === 'xmlhttprequest' &&
        (url === undefined || url === null || entry.name === url)) {
      return round1(entry.duration);
    }
    return Math.floor(wallMs);
  }

  // ---------------------------------------------------------------------------
  // Report
  // ---------------------------------------------------------------------------

  // r: {ping, download, upload, downloadBytes, uploadBytes}; a figure that
  // is null, undefined or zero is reported as "0". What else was measured
  // follows, each only when there is one: jitter and the loaded ping per
  // direction as the page shows them, the grade and its RPM, both=1 for
  // both directions at once.
  function reportQuery(r) {
    var params = new URLSearchParams();
    params.append('ping', r.ping > 0 ? r.ping.toFixed(1) : '0');
    params.append('download', r.download > 0 ? r.download.toFixed(2) : '0');
    params.append('upload', r.upload > 0 ? r.upload.toFixed(2) : '0');
    params.append('downloadBytes', r.downloadBytes > 0 ? String(Math.round(r.downloadBytes)) : '0');
    params.append('uploadBytes', r.uploadBytes > 0 ? String(Math.round(r.uploadBytes)) : '0');
    var measured = [['jitter', r.jitter], ['loadedDown', r.loadedDownload], ['loadedUp', r.loadedUpload]];
    for (var i = 0; i < measured.length; i++) {
      var text = formatMs(measured[i][1]);
      if (text !== '') params.append(measured[i][0], text);
    }
    if (r.grade) params.append('grade', r.grade);
    if (typeof r.rpm === 'number' && r.rpm > 0 && isFinite(r.rpm)) params.append('rpm', String(Math.round(r.rpm)));
    // the loss stream's whole test, up to three decimals: percent, and ms of the delay variation
    var stream = [['lossDown', r.lossDown, 100], ['lossUp', r.lossUp, 100], ['ipdvDown', r.ipdvDown, 999999], ['ipdvUp', r.ipdvUp, 999999]];
    for (var k = 0; k < stream.length; k++) {
      var v = stream[k][1];
      if (typeof v === 'number' && isFinite(v) && v >= 0 && v <= stream[k][2]) params.append(stream[k][0], String(Math.round(v * 1000) / 1000));
    }
    if (r.both) params.append('both', '1');
    var label = cleanLabel(r.label);
    if (label) params.append('label', label);
    // the id its uploads carried: the server takes what it received of them from that test's count
    if (typeof r.testId === 'string' && /^[A-Za-z0-9._~-]{1,32}$/.test(r.testId)) params.append(UPLOAD_TEST_KEY, r.testId);
    return '/result?' + params.toString();
  }

  // A label as it is kept and sent: at most LABEL_MAX characters (not
  // halving a surrogate pair), blank for nothing but spaces.
  function cleanLabel(text) {
    if (typeof text !== 'string' || text.trim() === '') return '';
    var chars = Array.from(text);
    return chars.length > LABEL_MAX ? chars.slice(0, LABEL_MAX).join('') : text;
  }

  // The upload body: one zero block referenced `blocks` times.
  var uploadBlock = null;
  var uploadBodyCache = null;
  function uploadBody(blocks) {
    if (uploadBodyCache === null) {
      uploadBlock = new Blob([new Uint8Array(MIB)]);
      var parts = [];
      for (var i = 0; i < blocks; i++) parts.push(uploadBlock);
      uploadBodyCache = new Blob(parts);
    }
    return uploadBodyCache;
  }

  // Sends the figures once and notes the outcome in the console.
  function sendReport(figures) {
    var url = reportQuery(figures);
    return fetch(url).then(function (res) {
      if (res.ok) console.log('\u2705 \u6d4b\u901f\u7ed3\u679c\u5df2\u53d1\u9001\u5230\u670d\u52a1\u5668');
      else console.warn('\u26a0\ufe0f \u53d1\u9001\u6d4b\u901f\u7ed3\u679c\u5931\u8d25:', res.status);
    }, function (err) {
      console.error('\u274c \u53d1\u9001\u6d4b\u901f\u7ed3\u679c\u9519\u8bef:', err);
    });
  }

  var pure = {
    parseQuery: parseQuery,
    PAGE_OPTIONS: PAGE_OPTIONS,
    configuredSettings: configuredSettings,
    parsePageOptions: parsePageOptions,
    settingsQuery: settingsQuery,
    settingsFromOptions: settingsFromOptions,
    settingsHref: settingsHref,
    backoffDelay: backoffDelay,
    scheduleRetry: scheduleRetry,
    phaseStalled: phaseStalled,
    median: median,
    describeServer: describeServer,
    resultAnnouncement: resultAnnouncement,
    phaseFigures: phaseFigures,
    loadedFigures: loadedFigures,
    loadedText: loadedText,
    loadedChoice: loadedChoice,
    probeSocketUrl: probeSocketUrl,
    niceTop: niceTop,
    chartSvg: chartSvg,
    chartText: chartText,
    rerunHref: rerunHref,
    gaugeOffset: gaugeOffset,
    latencyOffset: latencyOffset,
    pointerVerb: pointerVerb,
    pointerTexts: pointerTexts,
    resultView: resultView,
    figureText: figureText,
    formatFigure: formatFigure,
    formatSpeed: formatSpeed,
    formatMs: formatMs,
    formatMbps: formatMbps,
    formatMobileJitter: formatMobileJitter,
    scaleTopLabel: scaleTopLabel,
    formatCardSpeed: formatCardSpeed,
    graphPoints: graphPoints,
    easeOutCubic: easeOutCubic,
    easeOutQuint: easeOutQuint,
    ringOffset: ringOffset,
    createLatency: createLatency,
    latencySuccess: latencySuccess,
    latencyFailure: latencyFailure,
    latencyNext: latencyNext,
    latencyResult: latencyResult,
    roundTripTime: roundTripTime,
    reportQuery: reportQuery,
    lossPercentText: lossPercentText,
    formatLoss: lossPercentText,
    formatStreamMs: streamMsText,
    streamLine: streamLine,
    streamLabel: streamLabel,
    streamSentences: streamSentences,
    cleanLabel: cleanLabel,
    receivedPath: receivedPath,
    newTestId: newTestId,
    transferQuery: transferQuery
  };

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = pure;
  }

  if (typeof window === 'undefined' || typeof document === 'undefined') return;

  // The page's other scripts print their figures with the same formatters.
  global.brimletFormats = { formatFigure: formatFigure, formatSpeed: formatSpeed, formatMs: formatMs, formatMbps: formatMbps,
    formatLoss: lossPercentText, formatStreamMs: streamMsText };

  // ===========================================================================
  // Browser side
  // ===========================================================================

  var LAYOUTS = ['Desk', 'Mob', 'Land'];

  function now() {
    return performance.now();
  }

  function els(base) {
    var out = [];
    for (var i = 0; i < LAYOUTS.length; i++) {
      var el = document.getElementById(base + LAYOUTS[i]);
      if (el) out.push(el);
    }
    return out;
  }

  function setText(base, text) {
    var list = els(base);
    for (var i = 0; i < list.length; i++) {
      if (list[i].textContent !== text) list[i].textContent = text;
    }
  }

  // The big read-out; long figures get a smaller type to stay inside the gauge.
  function setReadout(text) {
    setText('readout', text);
    var figure = /^[\d.]+$/.test(text);
    setClass('readout', 'long', figure && text.length >= 7);
    setClass('readout', 'wide', figure && text.length >= 6);
  }

  // The end-of-test figures in the gauge's centre, one line each.
  function setReadoutSummary(lines) {
    var list = els('readout');
    var ns = 'http://www.w3.org/2000/svg';
    for (var i = 0; i < list.length; i++) {
      var el = list[i];
      el.textContent = '';
      el.classList.remove('long', 'wide');
      el.classList.add('summary');
      for (var j = 0; j < lines.length; j++) {
        var line = document.createElementNS(ns, 'tspan');
        line.setAttribute('x', el.getAttribute('x'));
        line.setAttribute('dy', j === 0 ? '-0.2em' : '1.15em');
        line.textContent = lines[j][0] + ' ' + lines[j][1];
        var unit = document.createElementNS(ns, 'tspan');
        unit.setAttribute('class', 'summary-unit');
        unit.textContent = ' ' + lines[j][2];
        line.appendChild(unit);
        el.appendChild(line);
      }
    }
  }

  function setAttr(base, name, value) {
    var list = els(base);
    for (var i = 0; i < list.length; i++) list[i].setAttribute(name, value);
  }

  function setShown(base, shown) {
    var list = els(base);
    for (var i = 0; i < list.length; i++) list[i].style.display = shown ? '' : 'none';
  }

  function setOpacity(base, value) {
    var list = els(base);
    for (var i = 0; i < list.length; i++) list[i].style.opacity = String(value);
  }

  function setClass(base, name, on) {
    var list = els(base);
    for (var i = 0; i < list.length; i++) list[i].classList.toggle(name, !!on);
  }

  // Fades and the gauge's fall are instant for those who asked for less
  // motion; the progress ring, which times a phase, is not motion to drop.
  function motionMs(ms) {
    var reduce = global.matchMedia && global.matchMedia('(prefers-reduced-motion: reduce)').matches;
    return reduce ? 0 : ms;
  }

  // Steps fn(p) for p from 0 to 1 over ms milliseconds, every 14 ms.
  function animate(ms, fn, done) {
    var start = now();
    var handle = { stopped: false, timer: null };
    fn(0);
    handle.timer = setInterval(function () {
      var p = (now() - start) / ms;
      if (p >= 1) {
        clearInterval(handle.timer);
        fn(1);
        if (done && !handle.stopped) done();
        return;
      }
      fn(p);
    }, FADE_STEP_MS);
    handle.stop = function () {
      handle.stopped = true;
      clearInterval(handle.timer);
    };
    return handle;
  }

  function fadeEl(el, from, to, ms, done) {
    ms = motionMs(ms);
    if (el.brimletFade) el.brimletFade.stop();
    el.style.opacity = String(from);
    if (to > 0) el.style.display = '';
    el.brimletFade = animate(ms, function (p) {
      el.style.opacity = String(from + (to - from) * p);
    }, function () {
      el.brimletFade = null;
      if (to === 0) el.style.display = 'none';
      if (done) done();
    });
    return el.brimletFade;
  }

  function fadeView(base, from, to, ms, done) {
    var list = els(base);
    if (list.length === 0) {
      if (done) setTimeout(done, motionMs(ms));
      return;
    }
    for (var i = 0; i < list.length; i++) {
      fadeEl(list[i], from, to, ms, i === 0 ? done : null);
    }
  }

  function readConfig() {
    var cfg = {};
    configuredSettings().forEach(function (s) {
      cfg[s.name] = typeof global[s.global] !== 'undefined' ? global[s.global] : s.fallback;
    });
    return cfg;
  }

  function Engine() {
    var cfg = readConfig();
    this.cfg = cfg;
    this.Status = undefined;
    this.kind = 'full';
    this.timer = null;
    this.started = false;
    this.countdownTimer = null;

    // Fixed from the page's own durations, before any address option.
    this.dlFinal = meter.averagingSpan(cfg.dlDuration);
    this.ulFinal = meter.averagingSpan(cfg.ulDuration);

    this.server = null;
    // One page load runs one test.
    this.testId = newTestId();
    this.ping = null;
    this.jitter = null;
    this.dl = this.newDirection('download');
    this.ul = this.newDirection('upload');
    this.loadedTimer = null;
    this.probeSocket = null;
    // The loss stream over WebRTC: its connection, token and per-phase records.
    this.rtc = null;
    this.history = global.brimletHistory ? global.brimletHistory.createStore(safeStorage()) : null;
  }

  // Latency under load as the address asks, else as last chosen in the
  // settings on this browser, else on.
  function loadedChoice(href, fromAddress, storage) {
    var map = parseQuery(href);
    var option = pageOption('loaded');
    if (optionValue(map, option.name, option.short) !== undefined) return fromAddress;
    try {
      var stored = storage ? storage.getItem(LOADED_CHOICE_KEY) : null;
      if (stored === '1' || stored === '0') return stored === '1';
    } catch (e) {
      // storage refused: the default stands
    }
    return fromAddress;
  }

  function rememberedLoaded(on) {
    rememberLoadedChoice(on);
    return on;
  }

  function rememberLoadedChoice(on) {
    var storage = safeStorage();
    try {
      if (storage) storage.setItem(LOADED_CHOICE_KEY, on ? '1' : '0');
    } catch (e) {
      // not remembered: storage full or refused
    }
  }

  function savedLabel() {
    var storage = safeStorage();
    try {
      return cleanLabel(storage ? storage.getItem(LABEL_KEY) : '');
    } catch (e) {
      return '';
    }
  }

  function rememberLabel(text) {
    var storage = safeStorage();
    try {
      if (storage) storage.setItem(LABEL_KEY, cleanLabel(text));
    } catch (e) {
      // not remembered: storage full or refused
    }
  }

  function currentLabel() {
    var input = document.getElementById('resultLabel');
    return cleanLabel(input ? input.value : savedLabel());
  }

  function safeStorage() {
    try {
      return global.localStorage || null;
    } catch (e) {
      return null; // storage refused by the browser's privacy settings
    }
  }

  Engine.prototype.newDirection = function (name) {
    return {
      name: name,
      ran: false,
      ended: false,
      raw: 0,
      t0: 0,
      ringDone: false,
      // the phase's meter, made when the phase starts
      meter: null,
      samples: [],
      // each shown tick {t, mbps} and each probe under load {t, ms}
      series: [],
      probes: [],
      final: 0,
      bytes: 0,
      // the state a phase waits in and the one its first progress enters
      waitState: name === 'download' ? 'initDown' : 'initup',
      runState: name === 'download' ? 'Downloading' : 'Uploading',
      lastByteAt: null,
      // [time, bytes counted] at each tick of the measuring phase
      counts: [],
      open: [],
      slots: []
    };
  };

  // Applies the page address options to the configuration.
  Engine.prototype.applyOptions = function (href) {
    var cfg = this.cfg;
    var opts = parsePageOptions(href, cfg);
    opts.loaded = loadedChoice(href, opts.loaded, safeStorage());
    configuredSettings().forEach(function (s) {
      if (Object.prototype.hasOwnProperty.call(opts, s.name)) cfg[s.name] = opts[s.name];
    });
    this.options = opts;

    if (opts.run !== null) this.startCountdown(opts.run);
    if (opts.test !== null) {
      this.kind = opts.test;
      if (this.countdownTimer === null) this.startNow();
    }
  };

  // --- start triggers -------------------------------------------------------

  Engine.prototype.bindStart = function () {
    var self = this;
    this.onStartClick = function (e) {
      if (e) e.preventDefault();
      self.manualStart();
    };
    // Page-wide Enter only while focus rests on no control of its own.
    this.onStartKey = function (e) {
      if (e.key !== 'Enter' || e.defaultPrevented) return;
      var t = e.target;
      if (t === document.body || t === document.documentElement || t === null) self.manualStart();
    };
    this.onStartButtonKey = function (e) {
      if (activationKey(e)) {
        e.preventDefault();
        e.stopPropagation();
        self.manualStart();
      }
    };
    var buttons = els('startButton');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].addEventListener('click', this.onStartClick);
      buttons[i].addEventListener('keydown', this.onStartButtonKey);
    }
    document.addEventListener('keydown', this.onStartKey);
  };

  Engine.prototype.unbindStart = function () {
    var buttons = els('startButton');
    for (var i = 0; i < buttons.length; i++) {
      buttons[i].removeEventListener('click', this.onStartClick);
      buttons[i].removeEventListener('keydown', this.onStartButtonKey);
    }
    document.removeEventListener('keydown', this.onStartKey);
  };

  Engine.prototype.claimStart = function () {
    if (this.started) return false;
    this.started = true;
    this.unbindStart();
    document.documentElement.classList.add('brimlet-testing');
    setSettingsEnabled(false);
    return true;
  };

  Engine.prototype.manualStart = function () {
    if (!this.claimStart()) return;
    var self = this;
    fadeView('intro', 1, 0, 1000);
    fadeView('test', 0, 1, 1000, function () { self.begin(); });
  };

  Engine.prototype.showTestView = function () {
    var views = els('intro').concat(els('test'));
    for (var i = 0; i < views.length; i++) {
      if (views[i].brimletFade) views[i].brimletFade.stop();
    }
    setShown('intro', false);
    setShown('test', true);
    setOpacity('test', 1);
  };

  Engine.prototype.startNow = function () {
    if (!this.claimStart()) return;
    this.showTestView();
    this.begin();
  };

  Engine.prototype.startCountdown = function (seconds) {
    if (!this.claimStart()) return;
    var self = this;
    var count = seconds;
    this.showTestView();
    setText('status', 'Automatic Test Starts in ...');
    setReadout(String(count));
    setText('unit', 's');
    this.countdownTimer = setInterval(function () {
      if (count === 0) {
        clearInterval(self.countdownTimer);
        self.begin();
        return;
      }
      count -= 1;
      setReadout(String(count));
    }, 1000);
  };

  // The test view is shown: the engine takes over on its next tick.
  Engine.prototype.begin = function () {
    var self = this;
    this.Status = 'Loaded';
    reserveShape(this.kind, !!(this.options && this.options.loaded));
    if (this.options && this.options.loaded) this.openProbeSocket();
    if (this.timer === null) {
      this.timer = setInterval(function () { self.tick(); }, TICK_MS);
    }
  };

  Engine.prototype.stop = function () {
    if (this.timer !== null) {
      clearInterval(this.timer);
      this.timer = null;
    }
  };

  // --- engine loop ----------------------------------------------------------

  Engine.prototype.tick = function () {
    switch (this.Status) {
      case 'Loaded':
        this.Status = 'Ping';
        setText('status', 'Measuring ping..');
        // no figure until a probe answers, on the millisecond scale
        setReadout('\u2013');
        setText('unit', 'ms');
        setClass('gauge', 'ping', true);
        setAttr('gaugeArc', 'stroke-dashoffset', String(latencyOffset(0)));
        this.announce('Measuring ping');
        this.startLatency();
        break;
      case 'Ping':
        setText('status', 'Measuring ping..');
        this.Status = 'busy';
        break;
      case 'Download':
        if (!this.probeSocketPending()) this.startDownload();
        break;
      case 'initDown':
        this.watch(this.dl);
        break;
      case 'Downloading':
        if (!this.watch(this.dl)) this.transferTick(this.dl);
        break;
      case 'Upload':
        if (!this.probeSocketPending()) this.startUpload();
        break;
      case 'initup':
        this.watch(this.ul);
        break;
      case 'Uploading':
        if (!this.watch(this.ul)) this.transferTick(this.ul);
        break;
      case 'SendR':
        if (!this.streamBusy()) this.finish();
        break;
      case 'Error':
        this.fail();
        break;
      default:
        break;
    }
  };

  // --- latency --------------------------------------------------------------

  Engine.prototype.startLatency = function () {
    var self = this;
    this.answered = false;
    this.silent = false;
    this.silenceTimer = setTimeout(function () {
      self.silenceTimer = null;
      if (!self.answered) self.noAnswer();
    }, NO_ANSWER_MS);
    var servers = this.cfg.serverList;
    var results = [];
    var index = 0;
    function nextServer() {
      if (index >= servers.length) {
        self.latencyDone(results);
        return;
      }
      var server = servers[index++];
      if (performance.clearResourceTimings) performance.clearResourceTimings();
      self.probeServer(server, function (result) {
        if (result) results.push({ server: server, ping: result.ping, jitter: result.jitter });
        nextServer();
      });
    }
    nextServer();
  };

  Engine.prototype.probeServer = function (server, done) {
    var self = this;
    var cfg = this.cfg;
    var lat = createLatency(cfg.pingSamples);
    var path = server[cfg.pingFile];

    function send() {
      var xhr = new XMLHttpRequest();
      var url = path + '?n=' + Math.random();
      var absolute = new URL(url, document.baseURI).href;
      var settled = false;
      var t0;
      function settle(ok) {
        if (settled) return;
        settled = true;
        if (ok) {
          var entries = performance.getEntries ? performance.getEntries() : [];
          var r = roundTripTime(entries[entries.length - 1], absolute, Date.now() - t0, lat.c);
          r = latencySuccess(lat, r);
          self.showPing(Math.min.apply(null, lat.times));
        } else {
          latencyFailure(lat);
        }
        if (latencyNext(lat)) send();
        else done(latencyResult(lat, cfg.jitterFinalSample));
      }
      xhr.onload = function () {
        self.heard();
        settle(xhr.status === 200);
      };
      xhr.onerror = function () { settle(false); };
      xhr.ontimeout = function () { settle(false); };
      xhr.onabort = function () { settle(false); };
      xhr.open(cfg.pingMethod, url, true);
      xhr.timeout = cfg.pingTimeOut;
      t0 = Date.now();
      xhr.send();
    }
    send();
  };

  // No probe has had an answer yet: say so, and offer a new start. The
  // probes go on by their own rules.
  Engine.prototype.noAnswer = function () {
    this.silent = true;
    setText('status', NO_ANSWER_TEXT);
    this.announce(NO_ANSWER_TEXT + ' ' + lostHint(location.host) + ' Try again.');
    showAfterTest('lost', lostHint(location.host));
  };

  // A probe was answered (by any status): the server is there after all.
  Engine.prototype.heard = function () {
    this.answered = true;
    if (!this.silent) return;
    this.silent = false;
    setText('status', 'Measuring ping..');
    this.announce('Measuring ping');
    hideAfterTest();
  };

  Engine.prototype.showPing = function (ms) {
    setAttr('gaugeArc', 'stroke-dashoffset', String(round2(latencyOffset(ms))));
    setReadout(formatMs(ms));
    setText('pingValue', formatMs(ms));
    setMeter(ms, formatMs(ms) + ' milliseconds ping');
  };

  Engine.prototype.latencyDone = function (results) {
    if (this.silenceTimer !== null && this.silenceTimer !== undefined) clearTimeout(this.silenceTimer);
    this.silenceTimer = null;
    if (results.length === 0) {
      this.Status = 'Error';
      return;
    }
    var best = results[0];
    for (var i = 1; i < results.length; i++) if (results[i].ping < best.ping) best = results[i];
    this.server = best.server;
    this.ping = best.ping;
    this.jitter = best.jitter;
    this.showPing(best.ping);
    setText('jitterValue', isNaN(best.jitter) ? '-' : formatMs(best.jitter));
    // the narrow cards of the phone arrangements write large values in thousands
    var narrow = [document.getElementById('jitterValueMob'), document.getElementById('jitterValueLand')];
    for (var n = 0; n < narrow.length; n++) {
      if (narrow[n]) narrow[n].textContent = isNaN(best.jitter) ? '-' : formatMobileJitter(best.jitter);
    }
    setClass('pingCard', 'done', true);
    setClass('jitterCard', 'done', true);

    var next = this.kind === 'upload' ? 'Upload' : this.kind === 'ping' ? 'SendR' : 'Download';
    if (!this.streamWanted()) {
      this.Status = next;
      return;
    }
    // the loss stream's idle phase runs between the ping and the first transfer
    var self = this;
    this.Status = 'busy';
    this.openStream(function () {
      if (self.Status === 'busy') self.Status = next;
    });
  };

  // --- transfer phases --------------------------------------------------------

  Engine.prototype.startDownload = function () {
    var cfg = this.cfg;
    var dir = this.dl;
    dir.ran = true;
    dir.t0 = now();
    dir.meter = meter.createMeter('download', cfg.dlDuration, this.dlFinal, cfg.dlAdjust);
    this.Status = 'initDown';
    this.enterPhase('download');
    this.startStreams(dir, this.streamCount(cfg.dlThreads), cfg.dlDelay);
  };

  // Browsers open at most six HTTP connections to one server and hold back
  // any further request: probes under load over HTTP keep one of them for
  // themselves. Over the probe WebSocket they need none.
  Engine.prototype.streamCount = function (threads) {
    var http = this.options && this.options.loaded && !this.probeSocketOpen();
    return http ? Math.min(threads, BROWSER_CONNECTIONS - 1) : threads;
  };

  // Starts `count` request streams of a direction, stream i after i x delay ms.
  Engine.prototype.startStreams = function (dir, count, delay) {
    var self = this;
    function start(slot) {
      self.stream(dir, slot);
    }
    for (var i = 0; i < count; i++) {
      var slot = { failures: 0, timer: null };
      dir.slots.push(slot);
      if (i === 0) start(slot);
      else slot.timer = setTimeout(start.bind(null, slot), i * delay);
    }
  };

  // One request of a stream. Each progress event adds the bytes moved since
  // the previous one; when the request ends the stream sends its next one,
  // at once after a success and after a growing pause after a failure. Once
  // the phase has ended, the request is aborted at its next progress event.
  Engine.prototype.stream = function (dir, slot) {
    var self = this;
    if (dir.ended) return;
    var upload = dir.name === 'upload';
    var size = this.cfg.ulDataSize * MIB;
    var xhr = new XMLHttpRequest();
    var counted = 0;
    var progressed = false;
    var done = false;
    function again(ok) {
      if (done) return;
      done = true;
      var at = dir.open.indexOf(xhr);
      if (at >= 0) dir.open.splice(at, 1);
      if (!dir.ended) scheduleRetry(slot, ok, function () { self.stream(dir, slot); });
    }
    function moved(bytes) {
      dir.raw += bytes;
      dir.lastByteAt = now();
    }
    (upload ? xhr.upload : xhr).onprogress = function (e) {
      if (dir.ended) {
        xhr.abort();
        return;
      }
      var inc = e.loaded - counted;
      if (dir.lastByteAt === null) dir.lastByteAt = now();
      if (inc > 0) {
        moved(inc);
        counted = e.loaded;
        progressed = true;
      }
      if (self.Status === dir.waitState) self.Status = dir.runState;
    };
    xhr.onload = function (e) {
      if (!progressed && !dir.ended) {
        var total = upload ? size : (e && e.loaded ? e.loaded : (xhr.response && xhr.response.byteLength) || 0);
        if (total > 0) moved(total);
      }
      again(xhr.status >= 200 && xhr.status < 300);
    };
    xhr.onerror = function () { again(false); };
    xhr.onabort = function () { again(false); };
    xhr.ontimeout = function () { again(false); };
    dir.open.push(xhr);
    if (upload) {
      xhr.open('POST', this.server.Upload + transferQuery(this.countedTest()), true);
      xhr.setRequestHeader('Content-Type', 'application/octet-stream');
      xhr.send(this.body);
    } else {
      xhr.open('GET', this.server.Download + '?n=' + Math.random(), true);
      xhr.responseType = 'arraybuffer';
      xhr.send();
    }
  };

  // The stall rule for a running phase; true when it has ended the test.
  Engine.prototype.watch = function (dir) {
    if (!phaseStalled(now(), dir.t0, dir.lastByteAt)) return false;
    this.lose(dir);
    return true;
  };

  // One tick of a running transfer phase: its meter takes the bytes moved so
  // far and tells the live and the averaged figure and when the phase ends.
  // The first tick starts the ring, which runs as long as the meter's, and the
  // probes under load; the upload's counts are kept for the figure from the
  // server's count. The download also waits for its ring to finish drawing.
  Engine.prototype.transferTick = function (dir) {
    var upload = dir.name === 'upload';
    var t = now();
    var m = dir.meter;
    var first = !m.started;
    meter.meterTick(m, t - dir.t0, dir.raw);
    if (first) {
      setText('status', 'Testing ' + dir.name + ' speed..');
      this.announce('Testing ' + dir.name + ' speed');
      this.runRing(dir, dir.name, m.ring);
      this.startLoadedProbes(dir);
      this.startStreamPhase(dir);
    }
    if (upload) dir.counts.push([t, dir.raw]);
    this.showLive(dir, m.speed, m.result);
    // Upload progress first fills the browser's buffers and the queue, faster
    // than the link carries, until the live figure's first decay fades it out.
    if (upload) setText('unit', m.live.decayed ? 'Mbps' : FILLING_UNIT);
    if (m.ended && (upload || dir.ringDone)) {
      this.endPhase(dir, upload || this.kind === 'download' ? 'SendR' : 'Upload');
    }
  };

  Engine.prototype.startUpload = function () {
    var cfg = this.cfg;
    var dir = this.ul;
    dir.ran = true;
    this.body = uploadBody(cfg.ulDataSize);
    dir.t0 = now();
    dir.meter = meter.createMeter('upload', cfg.ulDuration, this.ulFinal, cfg.upAdjust);
    this.Status = 'initup';
    this.enterPhase('upload');
    this.startStreams(dir, this.streamCount(cfg.ulThreads), cfg.ulDelay);
  };

  Engine.prototype.enterPhase = function (name) {
    setText('status', 'Initializing..');
    setReadout('0');
    setText('unit', 'Mbps');
    setAttr('gaugeArc', 'stroke-dashoffset', '680');
    setClass('gauge', 'ping', false);
    setClass('gauge', 'upload', name === 'upload');
    setClass('dlSymbol', 'active', name === 'download');
    setClass('ulSymbol', 'active', name === 'upload');
    setClass(name === 'download' ? 'dlCard' : 'ulCard', 'active', true);
  };

  Engine.prototype.runRing = function (dir, name, seconds) {
    dir.ringDone = false;
    if (this.ring) this.ring.stop();
    this.ring = animate(seconds * 1000, function (p) {
      setAttr('ring', 'stroke-dashoffset', String(round2(ringOffset(name, p))));
    }, function () {
      dir.ringDone = true;
    });
  };

  Engine.prototype.showLive = function (dir, speed, avg) {
    setReadout(formatSpeed(speed));
    setMeter(speed, formatSpeed(speed) + ' megabits per second ' + dir.name);
    setAttr('gaugeArc', 'stroke-dashoffset', String(round2(gaugeOffset(speed))));
    setText('scaleTop', scaleTopLabel(speed));
    dir.samples.push(speed);
    dir.series.push(shape.speedPoint(now() - dir.t0, speed));
    var base = dir.name === 'download' ? 'dl' : 'ul';
    setAttr(base + 'Graph', 'points', graphPoints(dir.samples));
    this.showCard(base + 'Value', avg > 0 ? avg : speed);
  };

  Engine.prototype.showCard = function (base, mbps) {
    var card = formatCardSpeed(mbps);
    setText(base, card.text);
    setClass(base, 'small', card.size === 'small');
    setClass(base, 'smaller', card.size === 'smaller');
  };

  Engine.prototype.endPhase = function (dir, next) {
    var self = this;
    dir.final = dir.meter.result;
    dir.bytes = dir.raw;
    dir.ended = true;
    this.stopLoadedProbes();
    this.stopStreamPhase(dir);
    this.Status = 'busy';
    var base = dir.name === 'download' ? 'dl' : 'ul';
    this.showCard(base + 'Value', dir.final);
    setClass(base + 'Card', 'active', false);
    setClass(base + 'Card', 'done', true);
    setText('status', dir.name === 'download' ? 'Download done' : 'Upload done');
    // The next state waits for the gauge's fall and, after an upload, for the
    // server's count.
    var waiting = dir.name === 'upload' ? 2 : 1;
    function settled() {
      waiting -= 1;
      if (waiting === 0) self.Status = next;
    }
    if (dir.name === 'upload') this.correctUpload(dir, settled);
    var from = dir.meter.speed;
    if (!(from > 0)) {
      this.dropGauge();
      settled();
      return;
    }
    animate(motionMs(FALL_MS), function (p) {
      var v = from * (1 - easeOutQuint(p));
      setReadout(formatSpeed(p >= 1 ? 0 : v));
      setAttr('gaugeArc', 'stroke-dashoffset', String(round2(gaugeOffset(p >= 1 ? 0 : v))));
      setText('scaleTop', scaleTopLabel(v));
    }, function () {
      self.dropGauge();
      settled();
    });
  };

  // The id the uploads carry: this test's, for a server that counts them.
  Engine.prototype.countedTest = function () {
    return receivedPath(this.server.Upload) === null ? null : this.testId;
  };

  // Asks the server what it received of this test's uploads and measures the
  // figure of the upload phase that has just ended from it; done() in any case.
  // A server that has no count for the test says so (404), and the figure
  // from upload progress stays.
  Engine.prototype.correctUpload = function (dir, done) {
    var self = this;
    var path = receivedPath(this.server.Upload);
    if (path === null || !(dir.final > 0)) {
      done();
      return;
    }
    var xhr = new XMLHttpRequest();
    var finished = false;
    function finish(history) {
      if (finished) return;
      finished = true;
      if (history) {
        var answered = countedAt(url, self.ping);
        var figure = meter.uploadFromReceived(dir.counts, dir.t0, dir.meter.measure, dir.meter.span, self.cfg.upAdjust,
          function (t) { return meter.receivedAt(history, answered - t); }, answered);
        if (figure !== null) {
          dir.final = figure;
          self.showCard('ulValue', dir.final);
          self.redrawFromReceived(dir, history, answered);
        }
      }
      done();
    }
    xhr.onload = function () {
      var history = null;
      if (xhr.status === 200) {
        try {
          history = JSON.parse(xhr.responseText);
        } catch (e) {
          history = null;
        }
      }
      finish(history);
    };
    xhr.onerror = function () { finish(null); };
    xhr.ontimeout = function () { finish(null); };
    xhr.onabort = function () { finish(null); };
    var url = path + transferQuery(this.testId);
    xhr.open('GET', url, true);
    xhr.timeout = CORRECTION_TIMEOUT_MS;
    xhr.send();
  };

  // When the server took its count for the request to `url`, on the page
  // clock: midway between the request's start and its answer's first byte
  // when the browser timed them, else half the idle round trip before now (a
  // busy page may run the answer's handler late, which would date the count
  // late and read the upload's first seconds high).
  function countedAt(url, ping) {
    var entries = [];
    try {
      entries = performance.getEntriesByName(new URL(url, location.href).href);
    } catch (e) {
      entries = [];
    }
    var last = entries.length ? entries[entries.length - 1] : null;
    if (last && last.requestStart > 0 && last.responseStart >= last.requestStart) {
      return (last.requestStart + last.responseStart) / 2;
    }
    return now() - (ping > 0 ? ping / 2 : 0);
  }

  // The finished upload's curve from what the server received, tick by tick,
  // in place of the one from upload progress, which ran ahead of the link.
  Engine.prototype.redrawFromReceived = function (dir, history, answered) {
    var m = dir.meter;
    var points = meter.receivedSeries(dir.counts, dir.t0, m.d, this.cfg.upAdjust, m.span, m.live.decayLimit,
      function (t) { return meter.receivedAt(history, answered - t); }, answered);
    if (points === null) return;
    dir.series = points.map(function (p) { return shape.speedPoint(p[0], p[1]); });
    dir.seriesSource = 'received';
    setAttr('ulGraph', 'points', graphPoints(points.map(function (p) { return p[1]; })));
  };

  Engine.prototype.dropGauge = function () {
    setReadout('0');
    setMeter(0, '0');
    setAttr('gaugeArc', 'stroke-dashoffset', '680');
    setClass('dlSymbol', 'active', false);
    setClass('ulSymbol', 'active', false);
  };

  // --- end of test ------------------------------------------------------------

  Engine.prototype.figures = function () {
    var shown = this.summary();
    return {
      ping: this.ping,
      download: this.dl.ran ? this.dl.final : 0,
      upload: this.ul.ran ? this.ul.final : 0,
      downloadBytes: this.dl.ran ? this.dl.bytes : 0,
      uploadBytes: this.ul.ran ? this.ul.bytes : 0,
      jitter: shown.jitter,
      loadedDownload: shown.loadedDownload,
      loadedUpload: shown.loadedUpload,
      grade: shown.grade,
      rpm: shown.rpm,
      label: shown.label,
      testId: this.ul.ran ? this.countedTest() : null,
      lossDown: shown.lossDown,
      lossUp: shown.lossUp,
      ipdvDown: shown.ipdvDown,
      ipdvUp: shown.ipdvUp
    };
  };

  Engine.prototype.finish = function () {
    this.Status = 'busy';
    this.stop();
    sendReport(this.figures());
    setText('status', 'All done');
    var summary = this.summary();
    this.showResult(summary);
    setAttr('rerun', 'href', rerunHref(location.pathname, location.search));
    setClass('rerun', 'live', true);
    document.documentElement.classList.add('brimlet-done');
    this.announce('All done. ' + resultAnnouncement(summary));
    if (this.history) this.lastEntry = this.history.add(summary);
    setSettingsEnabled(true);
    showAfterTest('done');
    this.closeProbeSocket();
    this.closeStream();
    this.showStream();
    this.showShape(summary);
  };

  // The phases that ran, as the chart takes them.
  Engine.prototype.chartModel = function () {
    var model = {};
    var dirs = [this.dl, this.ul];
    for (var i = 0; i < dirs.length; i++) {
      if (dirs[i].ran) model[dirs[i].name] = { series: dirs[i].series, probes: dirs[i].probes, lost: this.streamLost(dirs[i]) };
    }
    if (typeof this.ping === 'number' && isFinite(this.ping)) model.ping = this.ping;
    return model;
  };

  // Below the result: the grade with its responsiveness and the line that
  // explains it, and the chart, drawn again when the window's width changes.
  Engine.prototype.showShape = function (summary) {
    var section = document.getElementById('resultShape');
    var chart = document.getElementById('shapeChart');
    if (!section || !chart || (!this.dl.ran && !this.ul.ran)) return;
    showGrade(summary, this.explanation);
    var model = this.chartModel();
    var caption = document.getElementById('shapeCaption');
    if (caption) caption.textContent = chartText(model);
    chart.setAttribute('role', 'img');
    chart.setAttribute('aria-label', (this.options && this.options.loaded ? 'Speed and round trips under load over time. ' : 'Speed over time. ') + chartText(model));
    section.hidden = false;
    var drawnWidth = 0;
    function draw() {
      var width = Math.min(chart.clientWidth || 640, 960);
      if (width === drawnWidth) return;
      drawnWidth = width;
      chart.innerHTML = chartSvg(model, width);
    }
    draw();
    global.addEventListener('resize', draw);
  };

  // The chart's place below the first screen is kept from the start of a test
  // that will draw one, so the footer under it stays where it is.
  function reserveShape(kind, loaded) {
    var section = document.getElementById('resultShape');
    if (!section || kind === 'ping') return;
    section.classList.add('reserved');
    section.classList.toggle('with-probes', loaded);
  }

  // The grade under load with its responsiveness and its sentence, under the
  // gauge's result on the first screen, with a link to the chart.
  function showGrade(summary, explanation) {
    var box = document.getElementById('gradeLine');
    if (!box) return;
    box.hidden = !summary.grade;
    document.documentElement.classList.toggle('brimlet-graded', !!summary.grade);
    if (!summary.grade) return;
    document.getElementById('gradeBadge').textContent = 'Grade ' + summary.grade;
    document.getElementById('gradeRpm').textContent = summary.rpm === null ? '' : '\u00b7 ' + summary.rpm + ' RPM';
    document.getElementById('rpmInfo').hidden = summary.rpm === null;
    document.getElementById('gradeExplanation').textContent = gradeSentence(explanation);
    placeGrade();
    if (!box.placed) {
      box.placed = true;
      global.addEventListener('resize', placeGrade);
    }
  }

  // The explanation without its leading grade ("A: latency rose …"), which the
  // badge already shows, as a sentence of its own.
  function gradeSentence(explanation) {
    var text = String(explanation || '').replace(/^[A-F][+-]?: /, '');
    return text ? text.charAt(0).toUpperCase() + text.slice(1) + '.' : '';
  }

  // Lays the grade over the slot the interface keeps for it in the layout shown.
  function placeGrade() {
    var box = document.getElementById('gradeLine');
    var stage = box && box.parentNode;
    if (!box || box.hidden || !stage) return;
    for (var i = 0; i < LAYOUTS.length; i++) {
      var slot = document.getElementById('gradeSlot' + LAYOUTS[i]);
      var r = slot && slot.getBoundingClientRect();
      if (!r || r.width === 0) continue;
      var s = stage.getBoundingClientRect();
      // the slot's type size, scaled with the interface, never below 12 px
      var size = Number(slot.getAttribute('data-font')) * r.width / slot.width.baseVal.value;
      box.style.fontSize = Math.max(12, Math.round(size * 10) / 10) + 'px';
      box.style.left = (r.left - s.left) + 'px';
      box.style.top = (r.top - s.top) + 'px';
      box.style.width = r.width + 'px';
      return;
    }
  }

  // The result in the gauge's centre, where the eye is at the end.
  Engine.prototype.showResult = function (summary) {
    var view = resultView(this.kind, summary);
    // a latency-only result stays on the millisecond scale
    setClass('gauge', 'ping', this.kind === 'ping');
    setClass('gauge', 'summary', !!view.lines);
    if (view.lines) {
      setReadoutSummary(view.lines);
      setText('unit', '');
    } else {
      setReadout(view.figure);
      setText('unit', view.unit);
    }
    setMeter(0, resultAnnouncement(summary));
  };

  // The test's figures as the page shows them; a phase that did not run is null.
  Engine.prototype.summary = function () {
    var summary = {
      time: Date.now(),
      server: location.host,
      ping: this.ping,
      jitter: this.jitter === null || isNaN(this.jitter) ? null : this.jitter,
      loadedDownload: null,
      loadedUpload: null,
      grade: null,
      rpm: null,
      lossDown: null,
      lossUp: null,
      ipdvDown: null,
      ipdvUp: null,
      download: this.dl.ran ? this.dl.final : null,
      upload: this.ul.ran ? this.ul.final : null,
      label: currentLabel()
    };
    if (this.options && this.options.loaded) {
      var phases = [this.dl, this.ul].filter(function (d) { return d.ran; });
      var f = loadedFigures(this.ping, phases);
      summary.loadedDownload = f.loadedDownload;
      summary.loadedUpload = f.loadedUpload;
      summary.grade = f.grade;
      summary.rpm = f.rpm;
      this.explanation = f.explanation;
    }
    var keys = loss.resultKeys(this.streamWhole());
    for (var key in keys) summary[key] = keys[key];
    return summary;
  };

  // The server went away in a transfer phase: the test ends without a
  // report; what the phase measured until then stays, greyed and marked
  // incomplete, and the status line says what happened, the bar below what to do.
  Engine.prototype.lose = function (dir) {
    this.Status = 'busy';
    this.stop();
    dir.ended = true;
    for (var i = 0; i < dir.slots.length; i++) {
      if (dir.slots[i].timer !== null) clearTimeout(dir.slots[i].timer);
    }
    var open = dir.open.splice(0);
    for (var j = 0; j < open.length; j++) open[j].abort();
    this.stopLoadedProbes();
    this.closeProbeSocket();
    this.closeStream();
    if (this.ring) this.ring.stop();
    var base = dir.name === 'download' ? 'dl' : 'ul';
    var m = dir.meter;
    var measured = m && m.result > 0 ? m.result : (m ? m.speed : 0);
    if (measured > 0) {
      this.showCard(base + 'Value', measured);
      setClass(base + 'Card', 'incomplete', true);
      var cards = els(base + 'Card');
      for (var c = 0; c < cards.length; c++) {
        var unit = cards[c].querySelector('.card-unit');
        if (unit) unit.textContent = 'Mbps, incomplete';
      }
    } else {
      setText(base + 'Value', '\u2013');
    }
    setClass('loadedInfo', 'incomplete', true);
    setClass(base + 'Card', 'active', false);
    this.dropGauge();
    setText('status', LOST_TEXT);
    setReadout('');
    setText('unit', '');
    setShown('errorMark', true);
    document.documentElement.classList.add('brimlet-lost');
    var hint = lostHint(location.host);
    this.announce(LOST_TEXT + '. ' + hint + ' Try again.' + (measured > 0 ? ' ' + (dir.name === 'download' ? 'Download ' : 'Upload ') +
      formatCardSpeed(measured).text + ' megabits per second until then, incomplete.' : ''));
    setSettingsEnabled(true);
    showAfterTest('lost', hint);
  };

  // --- latency under load -------------------------------------------------------

  // One probe at a time while a transfer phase runs, each 250 ms after the
  // previous one ended; each direction's median is shown beside the idle
  // ping. Over the probe WebSocket when it opened, else over HTTP.
  Engine.prototype.startLoadedProbes = function (dir) {
    if (!this.options || !this.options.loaded) return;
    if (this.probeSocketOpen()) this.socketProbes(dir);
    else this.httpProbes(dir);
  };

  // Records one probe of the phase: its round trip, or null for one that
  // went unanswered.
  Engine.prototype.recordProbe = function (dir, sentAt, ms) {
    dir.probes.push(shape.probePoint(sentAt - dir.t0, ms));
    this.showLoaded();
  };

  Engine.prototype.httpProbes = function (dir) {
    var self = this;
    var path = this.server[this.cfg.pingFile];
    function send() {
      self.loadedTimer = null;
      if (dir.ended) return;
      var xhr = new XMLHttpRequest();
      var url = path + '?n=' + Math.random();
      var t0;
      xhr.onloadend = function () {
        if (self.loadedXhr === xhr) self.loadedXhr = null;
        if (dir.ended) return; // aborted at the phase's end
        self.recordProbe(dir, t0, xhr.status === 200 ? loadedRoundTrip(new URL(url, document.baseURI).href, now() - t0) : null);
        self.loadedTimer = setTimeout(send, LOADED_GAP_MS);
      };
      // No time-out: the browser may hold the probe until a transfer
      // request frees a connection; the phase's end aborts it.
      xhr.open(self.cfg.pingMethod, url, true);
      self.loadedXhr = xhr;
      // the timeline then holds this probe and the transfers since
      if (performance.clearResourceTimings) performance.clearResourceTimings();
      t0 = now();
      xhr.send();
    }
    send();
  };

  // Round trip of a probe under load: from the request leaving to the
  // answer's first byte. The browser holds a probe back while the transfer
  // streams use all its connections to the server; that wait is no latency
  // of the link, so the wall time counts only when the timeline lacks it.
  function loadedRoundTrip(absolute, wallMs) {
    var list = performance.getEntriesByName ? performance.getEntriesByName(absolute) : [];
    var e = list[list.length - 1];
    var r = e && e.requestStart > 0 && e.responseStart >= e.requestStart ? e.responseStart - e.requestStart : wallMs;
    return round1(Math.max(r, 0.1));
  }

  // The probe socket on a worker thread of its own: the page's thread stalls
  // for milliseconds at a time while it takes in the download's data, and a
  // probe timed there reads those stalls as latency. The worker times each
  // echo as it arrives and hands over the round trip.
  var PROBE_WORKER_SOURCE = [
    'var socket = null, sentAt = {};',
    'onmessage = function (e) {',
    '  var m = e.data;',
    '  if (m.open) {',
    '    try { socket = new WebSocket(m.open); } catch (err) { postMessage({ closed: true }); return; }',
    '    socket.onopen = function () { postMessage({ open: true }); };',
    '    socket.onerror = socket.onclose = function () { postMessage({ closed: true }); };',
    '    socket.onmessage = function (ev) {',
    '      var at = performance.now(), text = String(ev.data);',
    '      var ms = sentAt.hasOwnProperty(text) ? at - sentAt[text] : null;',
    '      delete sentAt[text];',
    '      postMessage({ echo: text, ms: ms });',
    '    };',
    '  } else if (m.send !== undefined && socket && socket.readyState === 1) {',
    '    sentAt = {};',
    '    sentAt[m.send] = performance.now();',
    '    socket.send(m.send);',
    '  } else if (m.close) {',
    '    if (socket) socket.close();',
    '    close();',
    '  }',
    '};'
  ].join('\n');

  // A WebSocket to `url` run by a worker, with the socket's own readyState,
  // send, close and handlers; its onmessage gets {data, ms}, ms the round
  // trip since the send the echo answers. Null where workers cannot run.
  function workerSocket(url) {
    var worker;
    try {
      var source = URL.createObjectURL(new Blob([PROBE_WORKER_SOURCE], { type: 'text/javascript' }));
      worker = new Worker(source);
      URL.revokeObjectURL(source);
    } catch (e) {
      return null;
    }
    var socket = { readyState: 0, onopen: null, onclose: null, onerror: null, onmessage: null };
    function closed() {
      if (socket.readyState === 3) return;
      socket.readyState = 3;
      worker.terminate();
      if (socket.onclose) socket.onclose();
    }
    worker.onmessage = function (e) {
      var m = e.data;
      if (m.open && socket.readyState === 0) {
        socket.readyState = 1;
        if (socket.onopen) socket.onopen();
      } else if (m.closed) {
        closed();
      } else if (m.echo !== undefined && socket.readyState === 1 && socket.onmessage) {
        socket.onmessage({ data: m.echo, ms: m.ms });
      }
    };
    worker.onerror = closed;
    socket.send = function (text) { worker.postMessage({ send: String(text) }); };
    socket.close = function () {
      if (socket.readyState === 3) return;
      socket.readyState = 3;
      worker.postMessage({ close: true });
    };
    worker.postMessage({ open: url });
    return socket;
  }

  // Opened at the test's start, so that it is ready when the load begins; a
  // socket that cannot open, or has not opened in a probe's time-out, leaves
  // the probes to HTTP. On the page's thread where no worker can run.
  Engine.prototype.openProbeSocket = function () {
    var self = this;
    var socket = typeof Worker === 'function' ? workerSocket(probeSocketUrl(location)) : null;
    try {
      if (socket === null) socket = new WebSocket(probeSocketUrl(location));
    } catch (e) {
      return;
    }
    this.probeSocket = socket;
    this.probeSocketSettled = false;
    var giveUp = setTimeout(function () {
      if (self.probeSocketSettled) return;
      self.probeSocketSettled = true;
      if (self.probeSocket === socket) self.probeSocket = null;
      socket.close();
    }, PROBE_SOCKET_TIMEOUT_MS);
    socket.onopen = function () {
      clearTimeout(giveUp);
      self.probeSocketSettled = true;
    };
    socket.onerror = socket.onclose = function () {
      clearTimeout(giveUp);
      self.probeSocketSettled = true;
      if (self.probeSocket === socket) self.probeSocket = null;
      if (self.probeSocketDrop) self.probeSocketDrop();
    };
    socket.onmessage = function (e) {
      if (self.probeSocketEcho) self.probeSocketEcho(String(e.data), e.ms);
    };
  };

  // While the probe WebSocket is still opening, a phase waits for it.
  Engine.prototype.probeSocketPending = function () {
    return !!this.probeSocket && !this.probeSocketSettled;
  };

  Engine.prototype.probeSocketOpen = function () {
    return !!this.probeSocket && this.probeSocket.readyState === 1;
  };

  // Each probe is one numbered message; its echo ends it. One without its
  // echo in time counts as timed out, and a late echo is ignored. A socket
  // that closes mid-phase leaves the rest of the phase to HTTP probes.
  Engine.prototype.socketProbes = function (dir) {
    var self = this;
    var socket = this.probeSocket;
    var number = 0;
    var sentAt = 0;
    var timeout = null;
    function settle(ms) {
      self.loadedTimer = null;
      if (dir.ended) return;
      self.recordProbe(dir, sentAt, ms);
      self.loadedTimer = setTimeout(send, LOADED_GAP_MS);
    }
    function send() {
      self.loadedTimer = null;
      if (dir.ended) return;
      number += 1;
      sentAt = now();
      socket.send(String(number));
      timeout = setTimeout(function () {
        timeout = null;
        settle(null);
      }, PROBE_SOCKET_TIMEOUT_MS);
    }
    // timed by the worker that holds the socket, else here
    this.probeSocketEcho = function (text, timed) {
      if (text === String(number) && timeout !== null) {
        var ms = round1(Math.max(typeof timed === 'number' ? timed : now() - sentAt, 0.1));
        clearTimeout(timeout);
        timeout = null;
        settle(ms);
      }
    };
    this.probeSocketDrop = function () {
      self.probeSocketEcho = self.probeSocketDrop = null;
      clearTimeout(timeout);
      if (self.loadedTimer !== null) clearTimeout(self.loadedTimer);
      self.loadedTimer = null;
      if (!dir.ended) self.httpProbes(dir);
    };
    this.stopSocketProbes = function () {
      clearTimeout(timeout);
      timeout = null;
      self.probeSocketEcho = self.probeSocketDrop = null;
    };
    send();
  };

  Engine.prototype.stopLoadedProbes = function () {
    if (this.loadedTimer !== null) clearTimeout(this.loadedTimer);
    this.loadedTimer = null;
    if (this.loadedXhr) this.loadedXhr.abort();
    if (this.stopSocketProbes) this.stopSocketProbes();
    this.stopSocketProbes = null;
  };

  Engine.prototype.closeProbeSocket = function () {
    var socket = this.probeSocket;
    this.probeSocket = null;
    if (socket) socket.close();
  };

  Engine.prototype.showLoaded = function () {
    var text = loadedText(shape.loadedMedian(this.dl.probes), shape.loadedMedian(this.ul.probes));
    setText('loadedPing', text);
    setClass('loadedInfo', 'shown', text !== '');
  };

  // --- loss and delay variation over WebRTC ------------------------------------

  // A call's worth of datagrams to the server and back over an unreliable,
  // unordered data channel whose far end is the server itself: idle after the
  // ping and during each transfer phase, one channel per phase. The browser
  // or the network may refuse it; then the figures are unavailable, with the
  // reason, and nothing else of the test changes.
  Engine.prototype.streamWanted = function () {
    return streamOn(this.options, this.kind);
  };

  // With latency under load, for a test that has a transfer phase.
  function streamOn(options, kind) {
    return !!(options && options.loaded) && kind !== 'ping';
  }

  // The page's offer to the server's signalling path; its answer's response.
  function postOffer(sdp) {
    return fetch(WEBRTC_PATH, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ sdp: sdp }),
      cache: 'no-store'
    });
  }

  // The stream is given up, with the reason shown beside its figures.
  Engine.prototype.streamRefused = function (reason) {
    var rtc = this.rtc;
    if (!rtc || rtc.reason) return;
    rtc.reason = reason;
    rtc.dead = true;
    for (var name in rtc.running) rtc.running[name].abort();
    try {
      if (rtc.pc) rtc.pc.close();
    } catch (e) {
      // already closed
    }
    this.showStream();
  };

  // Signalling, then the idle phase's channel; done() when that phase has
  // ended or the stream is given up.
  Engine.prototype.openStream = function (done) {
    var self = this;
    var rtc = this.rtc = { pc: null, token: null, reason: null, dead: false, records: {}, starts: {}, running: {}, waiting: 0 };
    var called = false;
    function finish() {
      if (called) return;
      called = true;
      clearTimeout(giveUp);
      done();
    }
    var giveUp = setTimeout(function () {
      if (!rtc.running.idle) {
        self.streamRefused('no WebRTC connection to the server within ' + (STREAM_OPEN_MS / 1000) + ' s (the browser or the network refused it)');
        finish();
      }
    }, STREAM_OPEN_MS);
    function refuse(reason) {
      self.streamRefused(reason);
      finish();
    }
    if (typeof global.RTCPeerConnection !== 'function') {
      refuse('this browser has no WebRTC');
      return;
    }
    var pc;
    try {
      pc = rtc.pc = new global.RTCPeerConnection({ iceServers: [], bundlePolicy: 'max-bundle' });
    } catch (e) {
      refuse('the browser refused WebRTC (' + (e && e.message ? e.message : e) + ')');
      return;
    }
    pc.onconnectionstatechange = function () {
      if (pc.connectionState === 'failed') self.streamRefused('the WebRTC connection to the server failed');
    };
    var channel = this.streamChannel('idle');
    channel.onopen = function () {
      if (rtc.dead) return;
      clearTimeout(giveUp);
      setText('status', 'Measuring loss..');
      rtc.starts.idle = 0;
      var run = rtc.running.idle = self.runStream('idle', channel, function () { finish(); });
      setTimeout(function () { run.stop(); }, loss.IDLE_MS);
    };
    pc.createOffer().then(function (offer) {
      return pc.setLocalDescription(offer);
    }).then(function () {
      // the host candidates, gathered at once without ICE servers, or what there is after 1 s
      return new Promise(function (resolve) {
        if (pc.iceGatheringState === 'complete') return resolve();
        var wait = setTimeout(resolve, GATHER_MS);
        pc.onicegatheringstatechange = function () {
          if (pc.iceGatheringState === 'complete') {
            clearTimeout(wait);
            resolve();
          }
        };
      });
    }).then(function () {
      if (rtc.dead) return null;
      // without an address of its own (loopback alone, or a policy that keeps WebRTC off UDP)
      // the browser has nothing to send checks from: no session is asked for
      if (!/^a=candidate:/m.test(pc.localDescription.sdp)) throw new Error('the browser offers WebRTC no network address to use (loopback, or a policy that keeps it off UDP)');
      return postOffer(pc.localDescription.sdp);
    }).then(function (res) {
      if (!res || rtc.dead) return null;
      if (res.status === 404 || res.status === 503) throw new Error('the server offers no WebRTC (HTTP ' + res.status + ')');
      if (!res.ok) throw new Error('the server refused the WebRTC offer (HTTP ' + res.status + ')');
      return res.json();
    }).then(function (answer) {
      if (!answer || rtc.dead) return null;
      rtc.token = loss.tokenBytes(answer.token);
      if (!rtc.token || typeof answer.sdp !== 'string') throw new Error('the server\'s WebRTC answer was not understood');
      return pc.setRemoteDescription({ type: 'answer', sdp: answer.sdp });
    }).catch(function (e) {
      refuse(e && e.message && /^the /.test(e.message) ? e.message : 'the browser refused WebRTC (' + (e && e.message ? e.message : e) + ')');
    });
  };

  // One phase's channel: unordered, no retransmission, named for the phase.
  Engine.prototype.streamChannel = function (name) {
    var channel = this.rtc.pc.createDataChannel(name, { ordered: false, maxRetransmits: 0 });
    channel.binaryType = 'arraybuffer';
    return channel;
  };

  // A transfer phase's channel, from its first tick to its end.
  Engine.prototype.startStreamPhase = function (dir) {
    var self = this;
    var rtc = this.rtc;
    if (!rtc || rtc.dead || !rtc.token) return;
    var name = dir.name;
    var channel;
    try {
      channel = this.streamChannel(name);
    } catch (e) {
      return;
    }
    var pending = { channel: channel, run: null, stopped: false };
    rtc.running[name] = { abort: function () { if (pending.run) pending.run.abort(); else channel.close(); }, stop: stop };
    var giveUp = setTimeout(function () {
      if (!pending.run) channel.close();
    }, CHANNEL_OPEN_MS);
    channel.onopen = function () {
      clearTimeout(giveUp);
      if (rtc.dead || pending.stopped) {
        channel.close();
        return;
      }
      rtc.starts[name] = now() - dir.t0;
      pending.run = self.runStream(name, channel, function () {});
    };
    function stop() {
      pending.stopped = true;
      clearTimeout(giveUp);
      if (pending.run) pending.run.stop();
      else channel.close();
    }
  };

  Engine.prototype.stopStreamPhase = function (dir) {
    var rtc = this.rtc;
    if (rtc && rtc.running[dir.name]) rtc.running[dir.name].stop();
  };

  // Sends one probe every 20 ms, paced on the page's clock (probe i at start
  // + i x 20 ms), records each answer as it comes; stop() waits for
  // stragglers (max(1 s, 3x the median round trip)) and then asks the
  // server's count (a tally every 100 ms, at most 10 times). done() once the
  // record is complete; the record is kept under the phase's name.
  Engine.prototype.runStream = function (name, channel, done) {
    var rtc = this.rtc;
    var token = rtc.token;
    var record = { sentUs: [], replies: [], waitEndUs: null, tally: null };
    var start = now();
    var seq = 0;
    var timer = null;
    var stopping = false;
    var finished = false;
    var tallies = 0;
    var rtts = [];
    rtc.waiting += 1;
    function send(kind, number) {
      var us = Math.round(now() * 1000);
      try {
        channel.send(loss.encodeRequest(token, kind, number, us, loss.MESSAGE_BYTES));
      } catch (e) {
        return null;
      }
      return us;
    }
    function pace() {
      timer = null;
      if (stopping) return;
      // every probe that is due goes now, so that a late timer adds no drift
      while (start + seq * loss.INTERVAL_MS <= now()) {
        var us = send(loss.PROBE, seq);
        if (us === null) {
          stop();
          return;
        }
        record.sentUs.push(us);
        seq += 1;
      }
      timer = setTimeout(pace, Math.max(0, start + seq * loss.INTERVAL_MS - now()));
    }
    function tally() {
      timer = null;
      if (finished) return;
      if (tallies >= loss.TALLY_TRIES || channel.readyState !== 'open') {
        end();
        return;
      }
      tallies += 1;
      send(loss.TALLY, seq);
      timer = setTimeout(tally, loss.TALLY_GAP_MS);
    }
    function stop() {
      if (stopping) return;
      stopping = true;
      clearTimeout(timer);
      var wait = loss.stragglerWaitMs(rtts);
      record.waitEndUs = Math.round((now() + wait) * 1000);
      timer = setTimeout(tally, wait);
    }
    function end() {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      try {
        channel.close();
      } catch (e) {
        // already closed
      }
      if (record.sentUs.length) rtc.records[name] = record;
      rtc.waiting -= 1;
      done();
    }
    channel.onmessage = function (e) {
      if (finished) return;
      // the event's own time, when the page's thread was busy as it came
      var at = e.timeStamp > 0 && e.timeStamp <= now() ? e.timeStamp : now();
      var reply = loss.parseReply(e.data);
      if (!reply) return;
      if (reply.tally) {
        if (stopping && record.tally === null) {
          record.tally = reply.count;
          end();
        }
        return;
      }
      record.replies.push({ seq: reply.seq, serverUs: reply.serverUs, count: reply.count, receivedUs: Math.round(at * 1000) });
      if (reply.seq < record.sentUs.length) rtts.push(at - record.sentUs[reply.seq] / 1000);
    };
    // a channel that closes early ends its record with what it has: no tally
    channel.onclose = function () {
      stopping = true;
      if (record.waitEndUs === null) record.waitEndUs = Math.round(now() * 1000);
      end();
    };
    pace();
    return { stop: stop, abort: end };
  };

  // Whether the report waits for a phase's tally still; at most
  // STREAM_SETTLE_MS after the test's last phase asked.
  Engine.prototype.streamBusy = function () {
    var rtc = this.rtc;
    if (!rtc || rtc.dead || rtc.waiting <= 0) return false;
    if (!rtc.settleBy) rtc.settleBy = now() + STREAM_SETTLE_MS;
    return now() < rtc.settleBy;
  };

  Engine.prototype.closeStream = function () {
    var rtc = this.rtc;
    if (!rtc) return;
    for (var name in rtc.running) rtc.running[name].abort();
    try {
      if (rtc.pc) rtc.pc.close();
    } catch (e) {
      // already closed
    }
    rtc.dead = true;
  };

  // The phases' records in the test's order.
  Engine.prototype.streamPhases = function () {
    var out = [];
    var rtc = this.rtc;
    if (!rtc) return out;
    var names = ['idle', 'download', 'upload'];
    for (var i = 0; i < names.length; i++) {
      if (rtc.records[names[i]]) out.push([names[i], loss.figures(rtc.records[names[i]])]);
    }
    return out;
  };

  // The whole test's figures; none once the stream was given up, as the page then shows none.
  Engine.prototype.streamWhole = function () {
    var rtc = this.rtc;
    if (!rtc || rtc.reason) return null;
    return loss.pooled([rtc.records.idle, rtc.records.download, rtc.records.upload]);
  };

  // The send times of a transfer phase's datagrams that got no answer, in
  // seconds from the phase's start, for the chart.
  Engine.prototype.streamLost = function (dir) {
    var rtc = this.rtc;
    var record = rtc && rtc.records[dir.name];
    if (!record) return [];
    var offset = rtc.starts[dir.name] || 0;
    return loss.figures(record).lostMs.map(function (ms) { return Math.round(offset + ms) / 1000; });
  };

  // The loss line in the jitter card, its words for screen readers and on
  // hover, and the figures below the chart; the line stays hidden without
  // the stream.
  Engine.prototype.showStream = function () {
    if (!this.rtc) return;
    var whole = this.streamWhole();
    if (!whole && !this.rtc.reason && !this.rtc.dead) return;
    var reason = this.rtc.reason || (whole ? '' : 'no datagram of the stream was sent');
    var label = streamLabel(whole, reason);
    // the line names the control, its words describe it, before the explanation
    setText('lossLine', streamLine(whole));
    var words = document.getElementById('lossWords');
    if (words) words.textContent = label;
    setClass('lossInfo', 'shown', true);
    setClass('lossInfo', 'unavailable', !whole);
    var groups = els('lossInfo');
    for (var i = 0; i < groups.length; i++) {
      var title = groups[i].querySelector('title');
      if (!title) {
        title = document.createElementNS('http://www.w3.org/2000/svg', 'title');
        groups[i].insertBefore(title, groups[i].firstChild);
      }
      title.textContent = label;
    }
    var box = document.getElementById('streamFigures');
    if (box) {
      var lines = whole ? streamSentences(whole, this.streamPhases()) : [label];
      box.textContent = '';
      for (var j = 0; j < lines.length; j++) {
        var p = document.createElement('p');
        p.textContent = lines[j];
        box.appendChild(p);
      }
      box.hidden = false;
    }
  };

  // --- announcements and the gauge's value for assistive technology ----------

  Engine.prototype.announce = function (text) {
    var region = document.getElementById('liveRegion');
    if (region) region.textContent = text;
  };

  Engine.prototype.fail = function () {
    this.Status = 'busy';
    this.stop();
    this.closeProbeSocket();
    this.closeStream();
    this.silent = false;
    setClass('gauge', 'ping', false);
    setText('status', 'Check your network connection status.');
    setReadout('Network Error');
    setText('unit', '');
    setClass('readout', 'error', true);
    // a lone answered probe is no ping result
    setText('pingValue', '\u2013');
    setShown('errorMark', true);
    document.documentElement.classList.add('brimlet-error');
    this.announce('Network Error. Check your network connection status.');
    setSettingsEnabled(true);
    showAfterTest('lost');
  };

  function setMeter(value, text) {
    var meter = document.getElementById('speedMeter');
    if (!meter) return;
    var v = value > 0 ? round1(value) : 0;
    meter.setAttribute('aria-valuenow', String(Math.min(v, 1000)));
    meter.setAttribute('aria-valuetext', text);
    meter.textContent = text;
  }

  // The controls under the interface at the end of a test: "Try again"
  // after a failure, the label field and history after a result.
  // hint: what to do, shown before "Try again" after a failure.
  function showAfterTest(kind, hint) {
    var bar = document.getElementById('afterTest');
    if (!bar) return;
    bar.hidden = false;
    bar.classList.toggle('lost', kind === 'lost');
    var message = document.getElementById('afterTestHint');
    if (message) {
      message.textContent = hint || '';
      message.hidden = !hint;
    }
    var again = document.getElementById('tryAgain');
    if (again) again.hidden = kind !== 'lost';
    var label = document.getElementById('resultLabelRow');
    if (label) label.hidden = kind === 'lost';
    var history = document.getElementById('historyAfterTest');
    if (history) history.hidden = kind === 'before';
  }

  // Back to the bar of a test not yet finished: the label only.
  function hideAfterTest() {
    showAfterTest('before');
  }

  // Enter and Space activate a control drawn as role="button".
  function activationKey(e) {
    return e.key === 'Enter' || e.key === ' ' || e.key === 'Spacebar';
  }

  // Settings cannot change a running test: its buttons are off meanwhile.
  function setSettingsEnabled(on) {
    var buttons = els('settingsButton');
    for (var i = 0; i < buttons.length; i++) {
      if (on) buttons[i].removeAttribute('aria-disabled');
      else buttons[i].setAttribute('aria-disabled', 'true');
    }
  }

  // ---------------------------------------------------------------------------
  // Settings panel
  // ---------------------------------------------------------------------------

  // Activation by click, Enter or Space of a control drawn as role="button".
  function onActivate(el, fn) {
    el.addEventListener('click', fn);
    el.addEventListener('keydown', function (e) {
      if (!activationKey(e)) return;
      e.preventDefault();
      e.stopPropagation();
      fn(e);
    });
  }

  // The settings dialog: modal, so focus stays inside and the page behind
  // it is inert; Escape or Cancel close it and focus goes back to the gear.
  function bindSettings(engine) {
    var dialog = document.getElementById('settingsPanel');
    if (!dialog || typeof dialog.showModal !== 'function') return;
    var form = dialog.querySelector('form');
    var opener = null;
    function syncKind() {
      // A single measurement starts by itself: "Off" is not on offer then.
      var single = form.elements.test.value !== 'full';
      var auto = form.elements.autostart;
      var off = auto.querySelector('option[value="off"]');
      if (off) off.disabled = single;
      if (single && auto.value === 'off') auto.value = '0';
      var note = document.getElementById('autostartNote');
      if (note) note.hidden = !single;
    }
    function open(e) {
      if (e) e.preventDefault();
      if (e && e.currentTarget && e.currentTarget.getAttribute('aria-disabled') === 'true') return;
      if (dialog.open) return;
      opener = e && e.currentTarget && e.currentTarget.focus ? e.currentTarget : null;
      var choice = settingsFromOptions(engine.options || parsePageOptions(location.href, engine.cfg));
      selectValue(form.elements.test, choice.test, choice.test);
      selectValue(form.elements.streams, String(choice.streams), String(choice.streams));
      selectValue(form.elements.duration, String(choice.duration), choice.duration + ' seconds');
      selectValue(form.elements.autostart, choice.autostart === null ? 'off' : String(choice.autostart),
        'After ' + choice.autostart + ' seconds');
      form.elements.loaded.checked = choice.loaded;
      syncKind();
      dialog.showModal();
      form.elements.test.focus();
    }
    dialog.addEventListener('close', function () {
      if (opener) opener.focus();
      opener = null;
    });
    var buttons = els('settingsButton');
    for (var i = 0; i < buttons.length; i++) onActivate(buttons[i], open);
    // Enter inside the dialog belongs to its form, not to the start trigger.
    dialog.addEventListener('keydown', function (e) {
      if (e.key === 'Enter') e.stopPropagation();
    });
    // A click on the backdrop (outside the card) closes it.
    dialog.addEventListener('click', function (e) {
      if (e.target !== dialog) return;
      var r = dialog.getBoundingClientRect();
      if (e.clientX < r.left || e.clientX > r.right || e.clientY < r.top || e.clientY > r.bottom) dialog.close();
    });
    form.elements.test.addEventListener('change', syncKind);
    var cancel = document.getElementById('settingsCancel');
    if (cancel) cancel.addEventListener('click', function () { dialog.close(); });
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var auto = form.elements.autostart.value;
      location.href = settingsHref(location.pathname, location.search, {
        test: form.elements.test.value,
        streams: parseInt(form.elements.streams.value, 10),
        duration: parseInt(form.elements.duration.value, 10),
        autostart: auto === 'off' ? null : parseInt(auto, 10),
        loaded: rememberedLoaded(form.elements.loaded.checked)
      });
    });
  }

  // The page's own controls around the interface: the server address,
  // "Try again", the result label and the history panel.
  function bindPageControls(engine) {
    var server = describeServer(location.host);
    var address = document.getElementById('serverAddress');
    if (address) address.textContent = server.text;
    var again = document.getElementById('tryAgain');
    if (again) {
      again.addEventListener('click', function () {
        location.href = rerunHref(location.pathname, location.search);
      });
    }
    var label = document.getElementById('resultLabel');
    if (label) {
      label.value = savedLabel();
      label.addEventListener('input', function () {
        rememberLabel(label.value);
        if (engine.history && engine.lastEntry) engine.history.setLabel(engine.lastEntry.id, cleanLabel(label.value));
      });
      showAfterTest('before');
    }
    var rerun = els('rerun');
    for (var i = 0; i < rerun.length; i++) {
      rerun[i].addEventListener('keydown', function (e) {
        // a link answers Enter by itself; Space as for the buttons
        if (e.key === ' ' && this.getAttribute('href')) {
          e.preventDefault();
          location.href = this.getAttribute('href');
        }
      });
    }
    if (engine.history && global.brimletHistory.bindPanel) global.brimletHistory.bindPanel(engine.history);
  }

  // The explanations of ping, jitter and latency under load: a bubble beside
  // the control on hover or focus, kept open by a click, tap, Enter or
  // Space, closed by Escape or by leaving it. Screen readers read the same
  // text as the control's description.
  function bindExplanations() {
    var bubble = document.getElementById('explainBubble');
    if (!bubble) return;
    var owner = null;
    var pinned = false;
    function show(button, pin) {
      var about = document.getElementById(button.getAttribute('data-about'));
      if (!about) return;
      owner = button;
      pinned = pin;
      bubble.textContent = about.textContent;
      bubble.hidden = false;
      var spot = bubbleSpot(button.getBoundingClientRect(), explainedBox(button).getBoundingClientRect(),
        bubble.offsetWidth, bubble.offsetHeight, document.documentElement.clientWidth, window.innerHeight);
      bubble.style.left = spot.left + 'px';
      bubble.style.top = spot.top + 'px';
    }
    function hide() {
      owner = null;
      pinned = false;
      bubble.hidden = true;
    }
    var buttons = document.querySelectorAll('.info-button');
    for (var i = 0; i < buttons.length; i++) {
      (function (button) {
        button.addEventListener('mouseenter', function () { if (!pinned) show(button, false); });
        button.addEventListener('mouseleave', function () { if (!pinned && owner === button) hide(); });
        button.addEventListener('focus', function () { if (owner !== button) show(button, false); });
        button.addEventListener('blur', function () { if (owner === button) hide(); });
        onActivate(button, function () {
          if (owner === button && pinned) hide();
          else show(button, true);
        });
      })(buttons[i]);
    }
    document.addEventListener('keydown', function (e) {
      if (e.key === 'Escape' && owner) hide();
    });
    // the bubble stands in the window beside its control, and follows it
    function follow() {
      if (owner) show(owner, pinned);
    }
    window.addEventListener('scroll', follow, { passive: true });
    window.addEventListener('resize', follow);
  }

  // What a bubble must leave uncovered: the card (or the grade) whose figure
  // its control explains.
  function explainedBox(button) {
    for (var e = button; e && e.nodeType === 1; e = e.parentNode) {
      if (e.classList && (e.classList.contains('card') || e.classList.contains('grade-brief'))) {
        var bg = e.querySelector && e.querySelector('.card-bg');
        return bg || e;
      }
    }
    return button;
  }

  // Where a bubble of w x h px stands beside the control's box `r`, clear of
  // the box `keep` it explains: below it, else above it, else to its right or
  // left, else below the control; always inside the window (vw x vh).
  function bubbleSpot(r, keep, w, h, vw, vh) {
    var gap = 8;
    function fitX(x) { return Math.max(gap, Math.min(x, vw - w - gap)); }
    function fitY(y) { return Math.max(gap, Math.min(y, vh - h - gap)); }
    var cx = fitX(r.left + r.width / 2 - w / 2);
    if (keep.bottom + gap + h <= vh - gap) return { left: cx, top: Math.max(gap, keep.bottom + gap) };
    if (keep.top - gap - h >= gap) return { left: cx, top: keep.top - gap - h };
    var cy = fitY(r.top + r.height / 2 - h / 2);
    if (keep.right + gap + w <= vw - gap) return { left: keep.right + gap, top: cy };
    if (keep.left - gap - w >= gap) return { left: keep.left - gap - w, top: cy };
    return { left: cx, top: fitY(r.bottom + gap) };
  }

  // Says "tap" or "click" to match the device's pointer.
  function applyPointerTexts() {
    var matches = function (q) { return !!(global.matchMedia && global.matchMedia(q).matches); };
    var texts = pointerTexts(pointerVerb(matches));
    setText('again', texts.again);
    var hints = document.querySelectorAll('.intro-hint');
    for (var i = 0; i < hints.length; i++) hints[i].textContent = texts.hint;
  }

  function selectValue(select, value, label) {
    if (!select) return;
    for (var i = 0; i < select.options.length; i++) {
      if (select.options[i].value === value) {
        select.selectedIndex = i;
        return;
      }
    }
    // A value from a hand-written address that the list does not offer.
    var opt = document.createElement('option');
    opt.value = value;
    opt.textContent = label;
    select.appendChild(opt);
    select.value = value;
  }

  // ---------------------------------------------------------------------------
  // Page start
  // ---------------------------------------------------------------------------

  // Puts the SVG document's own root element in place of the object that
  // loaded it, so its elements are part of the page.
  function inlineInterface(done) {
    var obj = document.getElementById('Brimlet-UI');
    if (!obj) {
      done();
      return;
    }
    var attempts = 0;
    function tryInline() {
      var doc = null;
      try {
        doc = obj.contentDocument || (obj.getSVGDocument && obj.getSVGDocument());
      } catch (e) {
        doc = null;
      }
      if (doc && doc.documentElement && doc.documentElement.nodeName.toLowerCase() === 'svg') {
        var svg = document.importNode(doc.documentElement, true);
        svg.removeAttribute('width');
        svg.removeAttribute('height');
        svg.classList.add('brimlet-ui');
        obj.parentNode.replaceChild(svg, obj);
        done();
        return;
      }
      if (++attempts > 200) {
        done();
        return;
      }
      setTimeout(tryInline, 25);
    }
    tryInline();
  }

  function greet() {
    console.log('%cBrimlet%c speed test 2.5.4 \u2014 measuring against ' + location.host,
      'font-weight:bold;color:#2a7fff', 'color:inherit');
  }

  function startPage() {
    inlineInterface(function () {
      greet();
      var engine = new Engine();
      global.brimletEngine = engine;
      var loader = document.getElementById('loader');
      if (loader) fadeEl(loader, 1, 0, 500);
      setShown('test', false);
      setShown('errorMark', false);
      fadeView('intro', 0, 1, 1000);
      engine.bindStart();
      bindSettings(engine);
      bindPageControls(engine);
      bindExplanations();
      applyPointerTexts();
      engine.applyOptions(location.href);
      document.documentElement.classList.add('brimlet-ready');
      document.dispatchEvent(new Event('brimlet:ready'));
    });
  }

  // The results page takes only the formats from here: it runs no test.
  if (document.getElementById('resultsPage')) return;
  if (document.readyState === 'complete') startPage();
  else window.addEventListener('load', startPage);
})(typeof window !== 'undefined' ? window : this);
