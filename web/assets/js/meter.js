/*!
 * Brimlet meter: the whole rule of a transfer phase, from its first tick to
 * its end. The live speed with its decays, the averaging, the measuring time,
 * the progress ring's time that ends a download, and the upload figure from
 * what the server received.
 *
 * Nothing here touches the page; the functions are exported for Node when
 * `module` exists and as `brimletMeter` in the browser.
 */
(function (global) {
  'use strict';

  var DECAY_INTERVAL_MS = 10000;
  var DECAY_DOWNLOAD = 0.01;
  var DECAY_UPLOAD = 0.1;
  // The progress ring runs this much longer than the measuring time, and a
  // download phase ends with it.
  var RING_EXTRA_S = 2.5;
  // The server's count at each end of the upload's averaging window is taken
  // as its mean over this long either side: it moves in bursts a round trip apart.
  var RECEIVED_SMOOTH_MS = 500;
  var RECEIVED_SMOOTH_STEP_MS = 10;

  // Averaging span: 0.6 x the configured duration, at most 7 s.
  function averagingSpan(duration) {
    return Math.min(0.6 * duration, 7);
  }

  // No later decay of the live speed from this many ms after the phase start.
  function decayLimit(duration) {
    return duration * 1000 - 6000;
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
  // One phase
  // ---------------------------------------------------------------------------

  // A phase of `direction` ('download' or 'upload') that measures for
  // `duration` s after its first tick, with the averaging span `span` in s
  // (fixed from the page's own duration) and the overhead factor `factor`.
  function createMeter(direction, duration, span, factor) {
    var upload = direction === 'upload';
    return {
      direction: direction,
      duration: duration,
      span: span,
      live: createLiveSpeed(upload ? DECAY_UPLOAD : DECAY_DOWNLOAD, factor, span, decayLimit(duration)),
      // a download averages on the clock of its phase start, an upload from its first tick
      avg: createAverager(0),
      started: false,
      first: 0,
      d: 0,
      measure: 0,
      // seconds the progress ring runs from the first tick
      ring: duration + RING_EXTRA_S,
      speed: 0,
      result: 0,
      ended: false
    };
  }

  // One tick of a running phase: t = ms since the phase started, raw = bytes
  // moved so far in it. The first tick fixes the start-up delay d and the
  // measuring time (duration + d). Every tick updates the live speed and the
  // running result; `ended` turns true on the tick that ends the phase: an
  // upload's when the measuring time is reached, a download's when its ring,
  // started with the first tick, has also run out (duration + 2.5 s after it).
  // A phase ticked again after that keeps averaging.
  function meterTick(m, t, raw) {
    var upload = m.direction === 'upload';
    if (!m.started) {
      m.started = true;
      m.first = t;
      m.d = t / 1000;
      m.measure = m.duration + m.d;
      if (upload) m.avg = createAverager(t);
    }
    m.speed = updateLiveSpeed(m.live, t, raw, m.d);
    m.result = feedAverager(m.avg, t, m.measure, m.span, m.speed);
    m.ended = t / 1000 >= m.measure && (upload || t - m.first >= m.ring * 1000);
    return m;
  }

  // ---------------------------------------------------------------------------
  // The upload figure from what the server received
  // ---------------------------------------------------------------------------

  // The server's count `ago` ms before its answer, from its history
  // {step_ms, bytes: [now, one step before, ...]}, interpolated; null beyond
  // the history, unless the history reaches back to the first bytes (it ends
  // with 0 there) and so shows nothing arrived earlier.
  function receivedAt(history, ago) {
    var b = history && history.bytes;
    var step = history && history.step_ms;
    if (!b || b.length === 0 || !(step > 0)) return null;
    var x = ago > 0 ? ago / step : 0;
    var i = Math.floor(x);
    if (i + 1 < b.length) return b[i] + (b[i + 1] - b[i]) * (x - i);
    if (i < b.length && x === i) return b[i];
    return b[b.length - 1] === 0 ? 0 : null;
  }

  // The server's mean count from page time `from` to `to`; null where countAt
  // cannot tell. A flow's bytes reach the server in order, so a packet lost or
  // passed by another holds back all behind it until it arrives: on a lossy or
  // deep queue the count moves in bursts a round trip apart, and its mean over
  // a second moves with the link.
  function receivedMean(countAt, from, to) {
    var n = Math.max(1, Math.round((to - from) / RECEIVED_SMOOTH_STEP_MS));
    var sum = 0;
    for (var i = 0; i <= n; i++) {
      var c = countAt(from + (to - from) * i / n);
      if (c === null) return null;
      sum += c;
    }
    return sum / (n + 1);
  }

  // The upload figure measured from what the server received: the rate at
  // which its count grew over the phase's averaging window (the ticks the
  // page's mean takes), times the overhead factor. Each end is the count's
  // mean over RECEIVED_SMOOTH_MS either side of it, at the end no later than
  // the server's last count, and is dated at the middle of what it averages.
  // The live speed's decay is left out: it keeps a tenth of the count at its
  // moment, which a lossy start still holds back.
  // ticks: [[t, counted], ...] on the page clock from the first measuring
  // tick; t0: the phase start; measure: the measuring time in s; span: the
  // averaging span in s; countAt(t): the server's count at page time t, or
  // null where it cannot tell; latest: the page time of its last count. Null
  // when the count is missing, or when what arrived in the phase is not within
  // half to 1.1 times what the page counted: then it is not a queue but
  // someone else's traffic from the same address, or another server.
  function uploadFromReceived(ticks, t0, measure, span, factor, countAt, latest) {
    if (ticks.length === 0) return null;
    var end = ticks[ticks.length - 1][0];
    var base = countAt(t0);
    var last = countAt(end);
    var counted = ticks[ticks.length - 1][1];
    if (base === null || last === null || !(counted > 0)) return null;
    var arrived = last - base;
    if (!(arrived >= counted / 2 && arrived <= counted * 1.1)) return null;
    var from = null;
    for (var i = 0; i < ticks.length && from === null; i++) {
      if ((ticks[i][0] - ticks[0][0]) / 1000 >= measure - span) from = ticks[i][0];
    }
    var h = RECEIVED_SMOOTH_MS;
    var to = Math.min(end + h, latest > end ? latest : end);
    var at = (end - h + to) / 2;
    if (from === null || !(at > from)) return null;
    var a = receivedMean(countAt, from - h, from + h);
    var b = receivedMean(countAt, end - h, to);
    if (a === null || b === null || !(b > a)) return null;
    return (b - a) / (at - from) / 125 * factor;
  }

  // The upload's curve as the server counted it: the live speed's rule run
  // again over the server's count at each of the page's ticks instead of its
  // upload progress, which runs ahead of what the link carries by what the
  // browser's buffers and the queue hold. The count at a tick is its mean
  // over RECEIVED_SMOOTH_MS either side (less where the phase start or the
  // server's last count is nearer: the count ran from before the first tick,
  // and a mean that looked ahead of it there would read the start high), as
  // it moves in bursts a round trip apart. ticks: [[t,
  // counted], ...] on the page clock; t0: the phase start; d: the start-up
  // delay in s; countAt(t): the server's count at page time t, or null;
  // latest: the page time of its last count. Returns [[t - t0, mbps], ...],
  // or null when the count cannot tell a tick.
  function receivedSeries(ticks, t0, d, factor, span, limit, countAt, latest) {
    var base = countAt(t0);
    if (base === null || ticks.length === 0) return null;
    var live = createLiveSpeed(DECAY_UPLOAD, factor, span, limit);
    var out = [];
    for (var i = 0; i < ticks.length; i++) {
      var t = ticks[i][0];
      var h = Math.max(0, Math.min(RECEIVED_SMOOTH_MS, latest - t, t - t0));
      var c = receivedMean(countAt, t - h, t + h);
      if (c === null) return null;
      out.push([t - t0, updateLiveSpeed(live, t - t0, Math.max(c - base, 0), d)]);
    }
    return out;
  }

  var api = {
    RING_EXTRA_S: RING_EXTRA_S,
    averagingSpan: averagingSpan,
    decayLimit: decayLimit,
    createLiveSpeed: createLiveSpeed,
    updateLiveSpeed: updateLiveSpeed,
    createAverager: createAverager,
    feedAverager: feedAverager,
    createMeter: createMeter,
    meterTick: meterTick,
    receivedAt: receivedAt,
    receivedMean: receivedMean,
    uploadFromReceived: uploadFromReceived,
    receivedSeries: receivedSeries
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  global.brimletMeter = api;
})(typeof window !== 'undefined' ? window : this);
