/*!
 * Brimlet speed test client 2.5.4
 *
 * Measures latency, download and upload throughput against the server that
 * served this page and reports the figures to it once at the end. The page
 * defines the configuration globals (brimletServerList, pingSamples, ...)
 * before this script runs.
 *
 * The pure computations at the top (page options, gauge scale, number
 * formats, live speed, averaging, latency bookkeeping, report query) do not
 * touch the browser and are exported for Node when `module` exists.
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
  var DECAY_INTERVAL_MS = 10000;
  var DECAY_DOWNLOAD = 0.01;
  var DECAY_UPLOAD = 0.1;
  var RING_EXTRA_S = 2.5;
  var FALL_MS = 3000;

  var DEFAULTS = {
    pingSamples: 10,
    pingTimeOut: 5000,
    threads: 6,
    maxThreads: 32,
    duration: 12,
    adjust: 1.04
  };

  var STRESS_LEVELS = {
    low: 300, l: 300,
    medium: 600, m: 600,
    high: 900, h: 900,
    veryhigh: 1800, v: 1800,
    extreme: 3600, e: 3600,
    day: 86400, d: 86400,
    year: 31557600, y: 31557600
  };

  var TEST_KINDS = {
    download: 'download', d: 'download',
    upload: 'upload', u: 'upload',
    ping: 'ping', p: 'ping'
  };

  // Speed in Mbps -> dash offset of the gauge arc (680 = empty, 0 = full).
  var GAUGE_MARKS = [
    [0, 680], [0.5, 570], [1, 460], [10, 337], [100, 220], [500, 115], [1000, 0]
  ];

  var GRAPH_WIDTH = 130;
  var GRAPH_HEIGHT = 50;

  // ---------------------------------------------------------------------------
  // Page address options
  // ---------------------------------------------------------------------------

  function decodeValue(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  // Splits the query of a page address into keyword -> value. The whole
  // address is lower-cased first; a keyword without '=' maps to null.
  function parseQuery(href) {
    var address = String(href || '').toLowerCase();
    var hash = address.indexOf('#');
    if (hash >= 0) address = address.slice(0, hash);
    var q = address.indexOf('?');
    var map = {};
    if (q < 0) return map;
    var parts = address.slice(q + 1).split('&');
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      if (part === '') continue;
      var eq = part.indexOf('=');
      if (eq < 0) {
        map[part] = null;
      } else {
        map[part.slice(0, eq)] = decodeValue(part.slice(eq + 1));
      }
    }
    return map;
  }

  // The value of an option given by its long or short keyword; the long one
  // wins. Returns undefined when neither is present, null when present
  // without '='.
  function optionValue(map, longKey, shortKey) {
    if (Object.prototype.hasOwnProperty.call(map, longKey)) return map[longKey];
    if (Object.prototype.hasOwnProperty.call(map, shortKey)) return map[shortKey];
    return undefined;
  }

  function toNumber(value) {
    if (value === null || value === undefined) return NaN;
    return parseFloat(value);
  }

  function toInteger(value) {
    if (value === null || value === undefined) return NaN;
    return parseInt(value, 10);
  }

  // Reads the page options from an address. `base` holds the page's
  // configured values; the result holds the effective ones plus `run`
  // (countdown seconds, or null) and `test` (single measurement, or null).
  function parsePageOptions(href, base) {
    base = base || {};
    var map = parseQuery(href);
    var opts = {
      pingSamples: base.pingSamples !== undefined ? base.pingSamples : DEFAULTS.pingSamples,
      pingTimeOut: base.pingTimeOut !== undefined ? base.pingTimeOut : DEFAULTS.pingTimeOut,
      dlThreads: base.dlThreads !== undefined ? base.dlThreads : DEFAULTS.threads,
      ulThreads: base.ulThreads !== undefined ? base.ulThreads : DEFAULTS.threads,
      dlDuration: base.dlDuration !== undefined ? base.dlDuration : DEFAULTS.duration,
      ulDuration: base.ulDuration !== undefined ? base.ulDuration : DEFAULTS.duration,
      dlAdjust: base.dlAdjust !== undefined ? base.dlAdjust : DEFAULTS.adjust,
      upAdjust: base.upAdjust !== undefined ? base.upAdjust : DEFAULTS.adjust,
      run: null,
      test: null
    };
    var v, n;

    v = optionValue(map, 'ping', 'p');
    if (v !== undefined) {
      n = toNumber(v);
      opts.pingSamples = n > 0 ? n : DEFAULTS.pingSamples;
    }

    v = optionValue(map, 'out', 'o');
    if (v !== undefined) {
      n = toNumber(v);
      opts.pingTimeOut = n > 1 ? n : DEFAULTS.pingTimeOut;
    }

    v = optionValue(map, 'xhr', 'x');
    if (v !== undefined) {
      n = toNumber(v);
      var threads = n > 0 && n <= DEFAULTS.maxThreads ? n : DEFAULTS.threads;
      opts.dlThreads = threads;
      opts.ulThreads = threads;
    }

    v = optionValue(map, 'stress', 's');
    if (v !== undefined && v !== null) {
      var seconds = Object.prototype.hasOwnProperty.call(STRESS_LEVELS, v) ? STRESS_LEVELS[v] : NaN;
      if (isNaN(seconds)) {
        n = toInteger(v);
        if (n > 12) seconds = n;
      }
      if (!isNaN(seconds)) {
        opts.dlDuration = seconds;
        opts.ulDuration = seconds;
      }
    }

    v = optionValue(map, 'clean', 'c');
    if (v !== undefined) {
      n = toInteger(v);
      var factor;
      if (isNaN(n) || n < 1) factor = 1;
      else if (n <= 4) factor = 1 + n / 100;
      else factor = null; // 5 or more: leave the configured factor
      if (factor !== null) {
        opts.dlAdjust = factor;
        opts.upAdjust = factor;
      }
    }

    v = optionValue(map, 'run', 'r');
    if (v !== undefined) {
      n = toInteger(v);
      opts.run = n > 0 ? n : 0;
    }

    v = optionValue(map, 'test', 't');
    if (v !== undefined && v !== null && Object.prototype.hasOwnProperty.call(TEST_KINDS, v)) {
      opts.test = TEST_KINDS[v];
    }

    return opts;
  }

  // The settings panel's choices -> the query text that selects them.
  // choice: {test: 'full'|'download'|'upload'|'ping', streams, duration,
  // autostart: null (off) or countdown seconds}.
  function settingsQuery(choice) {
    var parts = [];
    if (choice.test && choice.test !== 'full') parts.push('test=' + choice.test);
    if (choice.streams && choice.streams !== DEFAULTS.threads) parts.push('xhr=' + choice.streams);
    if (choice.duration && choice.duration > 12) parts.push('stress=' + choice.duration);
    if (choice.autostart !== null && choice.autostart !== undefined) {
      parts.push(choice.autostart > 0 ? 'run=' + choice.autostart : 'run');
    }
    return parts.join('&');
  }

  // Effective options -> the settings panel's choices (the inverse of
  // settingsQuery for the values the panel offers).
  function settingsFromOptions(opts) {
    return {
      test: opts.test || 'full',
      streams: opts.dlThreads,
      duration: opts.dlDuration,
      autostart: opts.run === null || opts.run === undefined ? null : opts.run
    };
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

  function gaugeOffset(mbps) {
    if (!(mbps > 0)) return GAUGE_MARKS[0][1];
    for (var i = 1; i < GAUGE_MARKS.length; i++) {
      var hi = GAUGE_MARKS[i];
      if (mbps <= hi[0]) {
        var lo = GAUGE_MARKS[i - 1];
        return lo[1] + (mbps - lo[0]) / (hi[0] - lo[0]) * (hi[1] - lo[1]);
      }
    }
    return 0;
  }

  // The big live read-out during a transfer phase.
  function formatSpeed(mbps) {
    if (!(mbps > 0)) return '0';
    if (mbps <= 1) return mbps.toFixed(3);
    return mbps.toFixed(1);
  }

  // Milliseconds: whole from 1 ms up, as is below.
  function formatMs(ms) {
    if (ms >= 1) return String(Math.round(ms));
    return String(ms);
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

  // A result card's speed: text and type size ('', 'small', 'smaller').
  function formatCardSpeed(mbps) {
    var text = mbps < 1 ? mbps.toFixed(3) : mbps.toFixed(1);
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
  // Live speed and averaging
  // ---------------------------------------------------------------------------

  // k: decay factor (0.01 download, 0.1 upload); span: averaging span in s;
  // decayLimit: ms after the phase start beyond which no later decay runs.
  function createLiveSpeed(k, factor, span, decayLimit) {
    return {
      k: k, factor: factor, span: span, decayLimit: decayLimit,
      B: 0, T: 0, prevRaw: 0, prevT: 0,
      decayed: false, nextDecay: 0, speed: 0
    };
  }

  // One tick: t = ms since the phase start, raw = bytes moved so far in the
  // phase, d = start-up delay in s. Returns the live speed in Mbps.
  function updateLiveSpeed(st, t, raw, d) {
    if (!st.decayed) {
      if (t > d * 1000 + st.span / 2 * 1000) {
        st.B *= st.k;
        st.T *= st.k;
        st.decayed = true;
        st.nextDecay = t + DECAY_INTERVAL_MS;
      }
    } else if (t >= st.nextDecay && st.nextDecay < st.decayLimit) {
      st.nextDecay += DECAY_INTERVAL_MS;
      st.B *= st.k;
      st.T *= st.k;
    }
    st.B += raw - st.prevRaw;
    st.prevRaw = raw;
    st.T += t - st.prevT;
    st.prevT = t;
    if (st.B > 0) st.speed = st.B / st.T / 125 * st.factor;
    return st.speed;
  }

  function createAverager(clock) {
    return { clock: clock, count: 0, sum: 0, result: 0 };
  }

  // One tick: now in ms (same clock as the reset), D = the phase's measuring
  // time in s, span = averaging span in s. Returns the running mean.
  function feedAverager(av, now, D, span, speed) {
    var s = (now - av.clock) / 1000;
    if (s >= D - span && speed > 0) {
      av.count += 1;
      av.sum += speed;
      av.result = av.sum / av.count;
    }
    return av.result;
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
  // is null, undefined or zero is reported as "0".
  function reportQuery(r) {
    var params = new URLSearchParams();
    params.append('ping', r.ping > 0 ? r.ping.toFixed(1) : '0');
    params.append('download', r.download > 0 ? r.download.toFixed(2) : '0');
    params.append('upload', r.upload > 0 ? r.upload.toFixed(2) : '0');
    params.append('downloadBytes', r.downloadBytes > 0 ? String(Math.round(r.downloadBytes)) : '0');
    params.append('uploadBytes', r.uploadBytes > 0 ? String(Math.round(r.uploadBytes)) : '0');
    return '/result?' + params.toString();
  }

  // Averaging span: 0.6 x the configured duration, at most 7 s.
  function averagingSpan(duration) {
    return Math.min(0.6 * duration, 7);
  }

  function decayLimit(duration) {
    return duration * 1000 - 6000;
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
    parsePageOptions: parsePageOptions,
    settingsQuery: settingsQuery,
    settingsFromOptions: settingsFromOptions,
    rerunHref: rerunHref,
    gaugeOffset: gaugeOffset,
    formatSpeed: formatSpeed,
    formatMs: formatMs,
    formatMobileJitter: formatMobileJitter,
    scaleTopLabel: scaleTopLabel,
    formatCardSpeed: formatCardSpeed,
    graphPoints: graphPoints,
    easeOutCubic: easeOutCubic,
    easeOutQuint: easeOutQuint,
    ringOffset: ringOffset,
    createLiveSpeed: createLiveSpeed,
    updateLiveSpeed: updateLiveSpeed,
    createAverager: createAverager,
    feedAverager: feedAverager,
    createLatency: createLatency,
    latencySuccess: latencySuccess,
    latencyFailure: latencyFailure,
    latencyNext: latencyNext,
    latencyResult: latencyResult,
    roundTripTime: roundTripTime,
    reportQuery: reportQuery,
    averagingSpan: averagingSpan,
    decayLimit: decayLimit
  };

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = pure;
  }

  if (typeof window === 'undefined' || typeof document === 'undefined') return;

  // ===========================================================================
  // Browser side
  // ===========================================================================

  var LAYOUTS = ['Desk', 'Mob'];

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
    setClass('readout', 'long', text.length >= 7 && /^[\d.]+$/.test(text));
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
      if (done) setTimeout(done, ms);
      return;
    }
    for (var i = 0; i < list.length; i++) {
      fadeEl(list[i], from, to, ms, i === 0 ? done : null);
    }
  }

  function readConfig() {
    function g(name, fallback) {
      return typeof global[name] !== 'undefined' ? global[name] : fallback;
    }
    return {
      serverList: g('brimletServerList', [{ ServerName: 'Home', Download: 'downloading', Upload: 'upload', ServerIcon: 'DefaultIcon' }]),
      pingSamples: g('pingSamples', 10),
      jitterFinalSample: g('jitterFinalSample', 0.5),
      pingTimeOut: g('pingTimeOut', 5000),
      pingMethod: g('pingMethod', 'GET'),
      pingFile: g('pingFile', 'Upload'),
      ulDataSize: g('ulDataSize', 30),
      dlDelay: g('dlDelay', 300),
      ulDelay: g('ulDelay', 300),
      dlAdjust: g('dlAdjust', 1.04),
      upAdjust: g('upAdjust', 1.04),
      dlDuration: g('dlDuration', 12),
      ulDuration: g('ulDuration', 12),
      dlThreads: g('dlThreads', 6),
      ulThreads: g('ulThreads', 6)
    };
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
    this.dlFinal = averagingSpan(cfg.dlDuration);
    this.ulFinal = averagingSpan(cfg.ulDuration);

    this.server = null;
    this.ping = null;
    this.jitter = null;
    this.dl = this.newDirection('download');
    this.ul = this.newDirection('upload');
  }

  Engine.prototype.newDirection = function (name) {
    return {
      name: name,
      ran: false,
      ended: false,
      raw: 0,
      t0: 0,
      d: 0,
      measure: 0,
      firstTick: true,
      ringDone: false,
      live: null,
      avg: null,
      samples: [],
      final: 0,
      bytes: 0
    };
  };

  // Applies the page address options to the configuration.
  Engine.prototype.applyOptions = function (href) {
    var cfg = this.cfg;
    var opts = parsePageOptions(href, cfg);
    cfg.pingSamples = opts.pingSamples;
    cfg.pingTimeOut = opts.pingTimeOut;
    cfg.dlThreads = opts.dlThreads;
    cfg.ulThreads = opts.ulThreads;
    cfg.dlDuration = opts.dlDuration;
    cfg.ulDuration = opts.ulDuration;
    cfg.dlAdjust = opts.dlAdjust;
    cfg.upAdjust = opts.upAdjust;
    this.options = opts;
    this.dlDecayLimit = decayLimit(cfg.dlDuration);
    this.ulDecayLimit = decayLimit(cfg.ulDuration);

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
    this.onStartKey = function (e) {
      if (e.key === 'Enter') self.manualStart();
    };
    var buttons = els('startButton');
    for (var i = 0; i < buttons.length; i++) buttons[i].addEventListener('click', this.onStartClick);
    document.addEventListener('keydown', this.onStartKey);
  };

  Engine.prototype.unbindStart = function () {
    var buttons = els('startButton');
    for (var i = 0; i < buttons.length; i++) buttons[i].removeEventListener('click', this.onStartClick);
    document.removeEventListener('keydown', this.onStartKey);
  };

  Engine.prototype.claimStart = function () {
    if (this.started) return false;
    this.started = true;
    this.unbindStart();
    document.documentElement.classList.add('brimlet-testing');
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
        setText('status', 'Milliseconds');
        setReadout('0');
        setText('unit', 'ms');
        this.startLatency();
        break;
      case 'Ping':
        setText('status', 'Milliseconds');
        this.Status = 'busy';
        break;
      case 'Download':
        this.startDownload();
        break;
      case 'Downloading':
        this.downloadTick();
        break;
      case 'Upload':
        this.startUpload();
        break;
      case 'Uploading':
        this.uploadTick();
        break;
      case 'SendR':
        this.finish();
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
      xhr.onload = function () { settle(xhr.status === 200); };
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

  Engine.prototype.showPing = function (ms) {
    setReadout(formatMs(ms));
    setText('pingValue', formatMs(ms));
  };

  Engine.prototype.latencyDone = function (results) {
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
    var jitter = isNaN(best.jitter) ? '-' : formatMs(best.jitter);
    var deskJitter = document.getElementById('jitterValueDesk');
    var mobJitter = document.getElementById('jitterValueMob');
    if (deskJitter) deskJitter.textContent = jitter;
    if (mobJitter) mobJitter.textContent = isNaN(best.jitter) ? '-' : formatMobileJitter(best.jitter);
    setClass('pingCard', 'done', true);
    setClass('jitterCard', 'done', true);

    if (this.kind === 'upload') this.Status = 'Upload';
    else if (this.kind === 'ping') this.Status = 'SendR';
    else this.Status = 'Download';
  };

  // --- transfer phases --------------------------------------------------------

  Engine.prototype.startDownload = function () {
    var cfg = this.cfg;
    var dir = this.dl;
    dir.ran = true;
    dir.avg = createAverager(now());
    dir.t0 = now();
    dir.live = createLiveSpeed(DECAY_DOWNLOAD, cfg.dlAdjust, this.dlFinal, this.dlDecayLimit);
    this.Status = 'initDown';
    this.enterPhase('download');
    for (var i = 0; i < cfg.dlThreads; i++) this.later(i * cfg.dlDelay, this.downloadStream);
  };

  Engine.prototype.later = function (ms, fn) {
    var self = this;
    if (ms <= 0) fn.call(self);
    else setTimeout(function () { fn.call(self); }, ms);
  };

  Engine.prototype.downloadStream = function () {
    var self = this;
    var dir = this.dl;
    if (dir.ended) return;
    var xhr = new XMLHttpRequest();
    var counted = 0;
    var progressed = false;
    var done = false;
    function again() {
      if (done) return;
      done = true;
      if (!dir.ended) self.downloadStream();
    }
    xhr.onprogress = function (e) {
      if (dir.ended) {
        xhr.abort();
        return;
      }
      var inc = e.loaded - counted;
      if (inc > 0) {
        dir.raw += inc;
        counted = e.loaded;
        progressed = true;
      }
      if (self.Status === 'initDown') self.Status = 'Downloading';
    };
    xhr.onload = function (e) {
      if (!progressed && !dir.ended) {
        var total = e && e.loaded ? e.loaded : (xhr.response && xhr.response.byteLength) || 0;
        if (total > 0) dir.raw += total;
      }
      again();
    };
    xhr.onerror = again;
    xhr.onabort = again;
    xhr.ontimeout = again;
    xhr.open('GET', this.server.Download + '?n=' + Math.random(), true);
    xhr.responseType = 'arraybuffer';
    xhr.send();
  };

  Engine.prototype.downloadTick = function () {
    var cfg = this.cfg;
    var dir = this.dl;
    var t = now();
    if (dir.firstTick) {
      dir.firstTick = false;
      dir.d = (t - dir.t0) / 1000;
      dir.measure = cfg.dlDuration + dir.d;
      setText('status', 'Testing download speed..');
      this.runRing(dir, 'download', cfg.dlDuration + RING_EXTRA_S);
    }
    var speed = updateLiveSpeed(dir.live, t - dir.t0, dir.raw, dir.d);
    var avg = feedAverager(dir.avg, t, dir.measure, this.dlFinal, speed);
    this.showLive(dir, speed, avg);
    if ((t - dir.t0) / 1000 >= dir.measure && dir.ringDone) {
      this.endPhase(dir, this.kind === 'download' ? 'SendR' : 'Upload');
    }
  };

  Engine.prototype.startUpload = function () {
    var cfg = this.cfg;
    var dir = this.ul;
    dir.ran = true;
    this.body = uploadBody(cfg.ulDataSize);
    dir.t0 = now();
    dir.live = createLiveSpeed(DECAY_UPLOAD, cfg.upAdjust, this.ulFinal, this.ulDecayLimit);
    dir.avg = createAverager(now());
    this.Status = 'initup';
    this.enterPhase('upload');
    for (var i = 0; i < cfg.ulThreads; i++) this.later(i * cfg.ulDelay, this.uploadStream);
  };

  Engine.prototype.uploadStream = function () {
    var self = this;
    var dir = this.ul;
    var size = this.cfg.ulDataSize * MIB;
    if (dir.ended) return;
    var xhr = new XMLHttpRequest();
    var counted = 0;
    var progressed = false;
    var done = false;
    function again() {
      if (done) return;
      done = true;
      if (!dir.ended) self.uploadStream();
    }
    xhr.upload.onprogress = function (e) {
      if (dir.ended) {
        xhr.abort();
        return;
      }
      var inc = e.loaded - counted;
      if (inc > 0) {
        dir.raw += inc;
        counted = e.loaded;
        progressed = true;
      }
      if (self.Status === 'initup') self.Status = 'Uploading';
    };
    xhr.onload = function () {
      if (!progressed && !dir.ended) dir.raw += size;
      again();
    };
    xhr.onerror = again;
    xhr.onabort = again;
    xhr.ontimeout = again;
    xhr.open('POST', this.server.Upload + '?n=' + Math.random(), true);
    xhr.setRequestHeader('Content-Type', 'application/octet-stream');
    xhr.send(this.body);
  };

  Engine.prototype.uploadTick = function () {
    var cfg = this.cfg;
    var dir = this.ul;
    var t = now();
    if (dir.firstTick) {
      dir.firstTick = false;
      dir.live.speed = 0;
      dir.avg = createAverager(t);
      dir.d = (t - dir.t0) / 1000;
      dir.measure = cfg.ulDuration + dir.d;
      setText('status', 'Testing upload speed..');
      this.runRing(dir, 'upload', cfg.ulDuration + RING_EXTRA_S);
    }
    var speed = updateLiveSpeed(dir.live, t - dir.t0, dir.raw, dir.d);
    var avg = feedAverager(dir.avg, t, dir.measure, this.ulFinal, speed);
    this.showLive(dir, speed, avg);
    if ((t - dir.t0) / 1000 >= dir.measure) this.endPhase(dir, 'SendR');
  };

  Engine.prototype.enterPhase = function (name) {
    setText('status', 'Initializing..');
    setReadout('0');
    setText('unit', 'Mbps');
    setAttr('gaugeArc', 'stroke-dashoffset', '680');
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
    setAttr('gaugeArc', 'stroke-dashoffset', String(round2(gaugeOffset(speed))));
    setText('scaleTop', scaleTopLabel(speed));
    dir.samples.push(speed);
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
    dir.final = dir.avg.result;
    dir.bytes = dir.raw;
    dir.ended = true;
    this.Status = 'busy';
    var base = dir.name === 'download' ? 'dl' : 'ul';
    this.showCard(base + 'Value', dir.final);
    setClass(base + 'Card', 'active', false);
    setClass(base + 'Card', 'done', true);
    setText('status', dir.name === 'download' ? 'Mbps download' : 'Mbps upload');
    var from = dir.live.speed;
    if (!(from > 0)) {
      this.dropGauge();
      this.Status = next;
      return;
    }
    animate(FALL_MS, function (p) {
      var v = from * (1 - easeOutQuint(p));
      setReadout(formatSpeed(p >= 1 ? 0 : v));
      setAttr('gaugeArc', 'stroke-dashoffset', String(round2(gaugeOffset(p >= 1 ? 0 : v))));
      setText('scaleTop', scaleTopLabel(v));
    }, function () {
      self.dropGauge();
      self.Status = next;
    });
  };

  Engine.prototype.dropGauge = function () {
    setReadout('0');
    setAttr('gaugeArc', 'stroke-dashoffset', '680');
    setClass('dlSymbol', 'active', false);
    setClass('ulSymbol', 'active', false);
  };

  // --- end of test ------------------------------------------------------------

  Engine.prototype.figures = function () {
    return {
      ping: this.ping,
      download: this.dl.ran ? this.dl.final : 0,
      upload: this.ul.ran ? this.ul.final : 0,
      downloadBytes: this.dl.ran ? this.dl.bytes : 0,
      uploadBytes: this.ul.ran ? this.ul.bytes : 0
    };
  };

  Engine.prototype.finish = function () {
    this.Status = 'busy';
    this.stop();
    sendReport(this.figures());
    setText('status', 'All done');
    setText('unit', 'tap to test again');
    setAttr('rerun', 'href', rerunHref(location.pathname, location.search));
    setClass('rerun', 'live', true);
    setReadout('Brimlet\u2122');
    setClass('readout', 'brand', true);
    document.documentElement.classList.add('brimlet-done');
  };

  Engine.prototype.fail = function () {
    this.Status = 'busy';
    this.stop();
    setText('status', 'Check your network connection status.');
    setReadout('Network Error');
    setText('unit', '');
    setClass('readout', 'error', true);
    // a lone answered probe is no ping result
    setText('pingValue', '\u2013');
    setShown('errorMark', true);
    document.documentElement.classList.add('brimlet-error');
  };

  // ---------------------------------------------------------------------------
  // Settings panel
  // ---------------------------------------------------------------------------

  function bindSettings(engine) {
    var panel = document.getElementById('settingsPanel');
    if (!panel) return;
    var form = panel.querySelector('form');
    function open(e) {
      if (e) e.preventDefault();
      var choice = settingsFromOptions(engine.options || parsePageOptions(location.href, engine.cfg));
      selectValue(form.elements.test, choice.test, choice.test);
      selectValue(form.elements.streams, String(choice.streams), String(choice.streams));
      selectValue(form.elements.duration, String(choice.duration), choice.duration + ' seconds');
      selectValue(form.elements.autostart, choice.autostart === null ? 'off' : String(choice.autostart),
        'After ' + choice.autostart + ' seconds');
      panel.hidden = false;
      form.elements.test.focus();
    }
    function close() {
      panel.hidden = true;
    }
    var buttons = els('settingsButton');
    for (var i = 0; i < buttons.length; i++) buttons[i].addEventListener('click', open);
    panel.addEventListener('keydown', function (e) {
      // Enter inside the panel belongs to the form, not to the start trigger.
      if (e.key === 'Enter') e.stopPropagation();
      if (e.key === 'Escape') close();
    });
    panel.addEventListener('click', function (e) {
      if (e.target === panel) close();
    });
    var cancel = document.getElementById('settingsCancel');
    if (cancel) cancel.addEventListener('click', close);
    form.addEventListener('submit', function (e) {
      e.preventDefault();
      var auto = form.elements.autostart.value;
      var q = settingsQuery({
        test: form.elements.test.value,
        streams: parseInt(form.elements.streams.value, 10),
        duration: parseInt(form.elements.duration.value, 10),
        autostart: auto === 'off' ? null : parseInt(auto, 10)
      });
      location.href = location.pathname + (q ? '?' + q : '');
    });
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
      engine.applyOptions(location.href);
      document.documentElement.classList.add('brimlet-ready');
      document.dispatchEvent(new Event('brimlet:ready'));
    });
  }

  if (document.readyState === 'complete') startPage();
  else window.addEventListener('load', startPage);
})(typeof window !== 'undefined' ? window : this);
