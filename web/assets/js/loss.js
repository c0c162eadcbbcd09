/*!
 * Brimlet loss and delay variation: the datagrams of the page's WebRTC
 * stream as the server's UDP layout carries them, and the figures of each
 * phase's stream and of the whole test, defined as the terminal client
 * defines them for its UDP stream (loss per direction from the server's
 * count, RFC 3550 jitter, RFC 3393 delay variation).
 *
 * Nothing here touches the page; the functions are exported for Node when
 * `module` exists and as `brimletLoss` in the browser.
 */
(function (global) {
  'use strict';

  var MAGIC0 = 0x54;
  var MAGIC1 = 0x4c;
  var VERSION = 1;
  var PROBE = 1;
  var TALLY = 2;
  var PROBE_ANSWER = 0x81;
  var TALLY_ANSWER = 0x82;
  var HEADER_BYTES = 32;
  // A datagram every 20 ms of 172 bytes: a voice call's packets.
  var MESSAGE_BYTES = 172;
  var INTERVAL_MS = 20;
  // The idle stream after the ping phase runs this long.
  var IDLE_MS = 5000;
  // An answer more than this long after its send is late, not in the loss figures.
  var LATE_AFTER_US = 1000000;
  // After a stream's last send: tally every 100 ms, at most 10 times.
  var TALLY_GAP_MS = 100;
  var TALLY_TRIES = 10;

  // The 16 bytes of a 32-hex-digit token; null for anything else.
  function tokenBytes(hex) {
    if (typeof hex !== 'string' || !/^[0-9a-f]{32}$/.test(hex)) return null;
    var out = new Uint8Array(16);
    for (var i = 0; i < 16; i++) out[i] = parseInt(hex.substr(i * 2, 2), 16);
    return out;
  }

  // One request in the UDP layout: magic, version, kind, token, sequence,
  // send time (µs), zeros up to `size` bytes.
  function encodeRequest(token, kind, seq, sendUs, size) {
    var buffer = new ArrayBuffer(Math.max(HEADER_BYTES, size || MESSAGE_BYTES));
    var view = new DataView(buffer);
    view.setUint8(0, MAGIC0);
    view.setUint8(1, MAGIC1);
    view.setUint8(2, VERSION);
    view.setUint8(3, kind);
    new Uint8Array(buffer, 4, 16).set(token);
    view.setUint32(20, seq >>> 0);
    view.setBigUint64(24, BigInt(Math.max(0, Math.round(sendUs))));
    return buffer;
  }

  // An answer in the UDP reply layout: {tally, seq, sendUs, serverUs, count};
  // null for anything else.
  function parseReply(buffer) {
    if (!(buffer instanceof ArrayBuffer) || buffer.byteLength < HEADER_BYTES) return null;
    var view = new DataView(buffer);
    if (view.getUint8(0) !== MAGIC0 || view.getUint8(1) !== MAGIC1 || view.getUint8(2) !== VERSION) return null;
    var kind = view.getUint8(3);
    if (kind !== PROBE_ANSWER && kind !== TALLY_ANSWER) return null;
    return {
      tally: kind === TALLY_ANSWER,
      seq: view.getUint32(4),
      sendUs: Number(view.getBigUint64(8)),
      serverUs: Number(view.getBigUint64(16)),
      count: view.getUint32(24)
    };
  }

  function median(values) {
    var v = values.slice().sort(function (a, b) { return a - b; });
    var n = v.length;
    if (n === 0) return null;
    return n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }

  // The nearest-rank percentile: the smallest value with at least p of them
  // at or below it, p in (0, 1]; null of nothing.
  function nearestRank(values, p) {
    if (!values.length) return null;
    var v = values.slice().sort(function (a, b) { return a - b; });
    var rank = Math.ceil(p * v.length);
    return v[Math.min(Math.max(rank, 1), v.length) - 1];
  }

  // RFC 3550's interarrival jitter, ms, of [send, arrival] pairs (µs) in their
  // order of arrival: J += (|D| - J) / 16 from 0; null below two arrivals.
  function interarrivalJitter(arrivals) {
    if (arrivals.length < 2) return null;
    var j = 0;
    for (var i = 1; i < arrivals.length; i++) {
      var d = ((arrivals[i][1] - arrivals[i - 1][1]) - (arrivals[i][0] - arrivals[i - 1][0])) / 1000;
      j += (Math.abs(d) - j) / 16;
    }
    return j;
  }

  // How long a stream waits for stragglers after its last send: max(1 s, 3x
  // the median round trip of its answers so far), ms.
  function stragglerWaitMs(rttsMs) {
    var m = median(rttsMs);
    return Math.max(1000, m === null ? 0 : 3 * m);
  }

  // What one stream's record comes to, with the pieces the pooled figures
  // need. record: {sentUs: [send time of probe i, µs], replies: [{seq,
  // serverUs, count, receivedUs}] in their order of arrival, waitEndUs (an
  // answer after it is late), tally: the server's count from the tally's
  // answer, or null (the highest count in a probe's answer stands in)}.
  function analyse(record) {
    var sentUs = record.sentUs;
    var sent = sentUs.length;
    var waitEnd = typeof record.waitEndUs === 'number' ? record.waitEndUs : Infinity;
    var first = new Array(sent);
    var inTime = [];
    var highestCount = 0;
    var highestSeq = -1;
    var out = {
      sent: sent, lossUpPct: 0, lossDownPct: 0, lostUp: 0, lostDown: 0, tallied: false,
      longestLossRun: 0, reordered: 0, duplicated: 0, late: 0,
      rttMedian: null, rttP90: null, rttP99: null,
      jitterUp: null, jitterDown: null, ipdvUp: null, ipdvDown: null,
      lostMs: []
    };
    var replies = record.replies || [];
    for (var r = 0; r < replies.length; r++) {
      var reply = replies[r];
      if (!(reply.seq >= 0 && reply.seq < sent)) continue; // not a probe of this stream
      highestCount = Math.max(highestCount, reply.count);
      if (first[reply.seq]) {
        out.duplicated++;
        continue;
      }
      first[reply.seq] = reply;
      if (reply.seq < highestSeq) out.reordered++;
      highestSeq = Math.max(highestSeq, reply.seq);
      if (reply.receivedUs > waitEnd || reply.receivedUs - sentUs[reply.seq] > LATE_AFTER_US) out.late++;
      else inTime.push(reply);
    }

    var counted = typeof record.tally === 'number' ? record.tally : highestCount;
    out.tallied = typeof record.tally === 'number';
    var answered = 0;
    var run = 0;
    for (var s = 0; s < sent; s++) {
      if (first[s]) {
        answered++;
        run = 0;
      } else {
        out.longestLossRun = Math.max(out.longestLossRun, ++run);
        out.lostMs.push((sentUs[s] - sentUs[0]) / 1000);
      }
    }
    out.lostUp = sent > counted ? sent - counted : 0;
    out.lostDown = counted > answered ? counted - answered : 0;
    out.lossUpPct = sent ? 100 * out.lostUp / sent : 0;
    out.lossDownPct = counted ? 100 * out.lostDown / counted : 0;

    var parts = { counted: counted, rtts: [], up: [], down: [], ipdvUp: [], ipdvDown: [] };
    if (inTime.length) {
      for (var i = 0; i < inTime.length; i++) parts.rtts.push((inTime[i].receivedUs - sentUs[inTime[i].seq]) / 1000);
      out.rttMedian = median(parts.rtts);
      out.rttP90 = nearestRank(parts.rtts, 0.9);
      out.rttP99 = nearestRank(parts.rtts, 0.99);
      // Up in the server's order of arrival (its running count), down in the page's.
      var byServer = inTime.map(function (x, k) { return [x, k]; }).sort(function (a, b) {
        return a[0].count - b[0].count || a[1] - b[1];
      });
      parts.up = byServer.map(function (x) { return [sentUs[x[0].seq], x[0].serverUs]; });
      parts.down = inTime.map(function (x) { return [x.serverUs, x.receivedUs]; });
      out.jitterUp = interarrivalJitter(parts.up);
      out.jitterDown = interarrivalJitter(parts.down);
    }
    // RFC 3393 over each pair of consecutive sequence numbers both answered in time.
    function onTime(q) {
      var x = first[q];
      return !!x && x.receivedUs <= waitEnd && x.receivedUs - sentUs[q] <= LATE_AFTER_US;
    }
    for (var q = 0; q + 1 < sent; q++) {
      if (!onTime(q) || !onTime(q + 1)) continue;
      var a = first[q];
      var b = first[q + 1];
      parts.ipdvUp.push(Math.abs(((b.serverUs - sentUs[q + 1]) - (a.serverUs - sentUs[q])) / 1000));
      parts.ipdvDown.push(Math.abs(((b.receivedUs - b.serverUs) - (a.receivedUs - a.serverUs)) / 1000));
    }
    out.ipdvUp = nearestRank(parts.ipdvUp, 0.99);
    out.ipdvDown = nearestRank(parts.ipdvDown, 0.99);
    return { figures: out, parts: parts };
  }

  // The figures of one stream's record.
  function figures(record) {
    return analyse(record).figures;
  }

  // The whole test's figures, every datagram of every phase's record pooled
  // (a phase without a record is left out): loss of all sent and all
  // counted, round trips and delay variation of every answer in time, the
  // jitter run over the phases' arrivals one after the other, the longest
  // run of any phase. Null without a record.
  function pooled(records) {
    var list = records.filter(function (r) { return !!r; });
    if (!list.length) return null;
    var out = {
      sent: 0, lossUpPct: 0, lossDownPct: 0, lostUp: 0, lostDown: 0, tallied: true,
      longestLossRun: 0, reordered: 0, duplicated: 0, late: 0,
      rttMedian: null, rttP90: null, rttP99: null,
      jitterUp: null, jitterDown: null, ipdvUp: null, ipdvDown: null
    };
    var counted = 0;
    var rtts = [], up = [], down = [], ipdvUp = [], ipdvDown = [];
    for (var i = 0; i < list.length; i++) {
      var a = analyse(list[i]);
      var f = a.figures;
      out.sent += f.sent;
      out.lostUp += f.lostUp;
      out.lostDown += f.lostDown;
      out.tallied = out.tallied && f.tallied;
      out.longestLossRun = Math.max(out.longestLossRun, f.longestLossRun);
      out.reordered += f.reordered;
      out.duplicated += f.duplicated;
      out.late += f.late;
      counted += a.parts.counted;
      rtts = rtts.concat(a.parts.rtts);
      up = up.concat(a.parts.up);
      down = down.concat(a.parts.down);
      ipdvUp = ipdvUp.concat(a.parts.ipdvUp);
      ipdvDown = ipdvDown.concat(a.parts.ipdvDown);
    }
    out.lossUpPct = out.sent ? 100 * out.lostUp / out.sent : 0;
    out.lossDownPct = counted ? 100 * out.lostDown / counted : 0;
    out.rttMedian = median(rtts);
    out.rttP90 = nearestRank(rtts, 0.9);
    out.rttP99 = nearestRank(rtts, 0.99);
    out.jitterUp = interarrivalJitter(up);
    out.jitterDown = interarrivalJitter(down);
    out.ipdvUp = nearestRank(ipdvUp, 0.99);
    out.ipdvDown = nearestRank(ipdvDown, 0.99);
    return out;
  }

  // The four figures the result carries, each only when there is one:
  // lossDown/lossUp in % (3 decimals), ipdvDown/ipdvUp in ms (3 decimals).
  function resultKeys(whole) {
    var out = {};
    if (!whole || !(whole.sent > 0)) return out;
    function put(key, v) {
      if (typeof v === 'number' && isFinite(v) && v >= 0) out[key] = Math.round(v * 1000) / 1000;
    }
    put('lossDown', whole.lossDownPct);
    put('lossUp', whole.lossUpPct);
    put('ipdvDown', whole.ipdvDown);
    put('ipdvUp', whole.ipdvUp);
    return out;
  }

  var api = {
    PROBE: PROBE,
    TALLY: TALLY,
    MESSAGE_BYTES: MESSAGE_BYTES,
    INTERVAL_MS: INTERVAL_MS,
    IDLE_MS: IDLE_MS,
    LATE_AFTER_US: LATE_AFTER_US,
    TALLY_GAP_MS: TALLY_GAP_MS,
    TALLY_TRIES: TALLY_TRIES,
    tokenBytes: tokenBytes,
    encodeRequest: encodeRequest,
    parseReply: parseReply,
    nearestRank: nearestRank,
    interarrivalJitter: interarrivalJitter,
    stragglerWaitMs: stragglerWaitMs,
    figures: figures,
    pooled: pooled,
    resultKeys: resultKeys
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  global.brimletLoss = api;
})(typeof window !== 'undefined' ? window : this);
