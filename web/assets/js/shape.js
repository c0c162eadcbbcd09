/*!
 * Brimlet result shape: the series of a phase, its responsiveness (round
 * trips per minute under load) and its bufferbloat grade, defined as the
 * terminal client defines them.
 *
 * Nothing here touches the page; the functions are exported for Node when
 * `module` exists and as `brimletShape` in the browser.
 */
(function (global) {
  'use strict';

  // An increase of the loaded median below `below` ms earns the grade.
  var BANDS = [
    { below: 5, grade: 'A+', meaning: 'calls, games and video stay smooth' },
    { below: 30, grade: 'A', meaning: 'calls and games stay smooth' },
    { below: 60, grade: 'B', meaning: 'calls and games mostly stay smooth' },
    { below: 200, grade: 'C', meaning: 'calls and games may stutter' },
    { below: 400, grade: 'D', meaning: 'calls break up and games lag' }
  ];
  var F_MEANING = 'calls and games are hard to use while the link is busy';
  var GRADES = ['A+', 'A', 'B', 'C', 'D', 'F'];

  function isFigure(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function require(ok, what) {
    if (!ok) throw new RangeError(what);
  }

  // One live-speed tick: seconds from the phase start (whole ms), Mbps (0.001).
  function speedPoint(tMs, mbps) {
    require(isFigure(tMs) && tMs >= 0, "a tick's time must be a finite number from 0");
    require(isFigure(mbps) && mbps >= 0, "a tick's speed must be a finite number from 0");
    return { t: Math.round(tMs) / 1000, mbps: Math.round(mbps * 1000) / 1000 };
  }

  // One loaded-latency probe: seconds from the phase start (whole ms) and the
  // round trip in ms (0.1, at least 0.1), null for a probe that timed out.
  function probePoint(tMs, rttMs) {
    require(isFigure(tMs) && tMs >= 0, "a probe's time must be a finite number from 0");
    if (rttMs === null || rttMs === undefined) return { t: Math.round(tMs) / 1000, ms: null };
    require(isFigure(rttMs) && rttMs > 0, 'a round trip must be a finite number above 0');
    return { t: Math.round(tMs) / 1000, ms: Math.max(Math.round(rttMs * 10) / 10, 0.1) };
  }

  // The answered round trips of a list of probes, smallest first.
  function answered(probes) {
    var times = [];
    for (var i = 0; i < probes.length; i++) {
      if (probes[i].ms !== null && probes[i].ms !== undefined) times.push(probes[i].ms);
    }
    return times.sort(function (a, b) { return a - b; });
  }

  // How many of n answered round trips the trimmed mean drops from the top:
  // the highest 5 %, rounded down (in whole numbers, so no float rounds it).
  function trimmedCount(n) {
    return Math.floor(n / 20);
  }

  // Mean of the answered round trips without the highest trimmedCount of them;
  // null without an answered probe. Timed-out probes are left out.
  function trimmedMean(probes) {
    var times = answered(probes);
    if (times.length === 0) return null;
    var kept = times.length - trimmedCount(times.length);
    var sum = 0;
    for (var i = 0; i < kept; i++) sum += times[i];
    return sum / kept;
  }

  // Round trips per minute under load: 60000 / trimmed mean, whole; null
  // without an answered probe.
  function responsiveness(probes) {
    var mean = trimmedMean(probes);
    return mean === null ? null : Math.round(60000 / mean);
  }

  // Median of the answered round trips; null without one.
  function loadedMedian(probes) {
    var times = answered(probes);
    var n = times.length;
    if (n === 0) return null;
    return n % 2 ? times[n >> 1] : (times[n / 2 - 1] + times[n / 2]) / 2;
  }

  // The grade of an increase of the loaded median over the idle ping, in ms.
  function gradeForIncrease(increaseMs) {
    for (var i = 0; i < BANDS.length; i++) {
      if (increaseMs < BANDS[i].below) return BANDS[i].grade;
    }
    return 'F';
  }

  // A phase's grade and its increase: F with a null increase when probes were
  // sent and every one timed out; null without an idle ping or a probe.
  function phaseGrade(idlePingMs, probes) {
    if (!isFigure(idlePingMs) || !probes || probes.length === 0) return null;
    var median = loadedMedian(probes);
    if (median === null) return { grade: 'F', increase: null };
    var increase = median - idlePingMs;
    return { grade: gradeForIncrease(increase), increase: increase };
  }

  // The test's grade: its worst phase's; null when no phase has one.
  function worstGrade(grades) {
    var worst = -1;
    for (var i = 0; i < grades.length; i++) {
      var rank = GRADES.indexOf(grades[i]);
      if (rank > worst) worst = rank;
    }
    return worst < 0 ? null : GRADES[worst];
  }

  // One line that says what a grade means. The increase is shown in whole ms
  // rounded down, so the figure never contradicts the band.
  function gradeExplanation(phase) {
    var meaning = F_MEANING;
    for (var i = 0; i < BANDS.length; i++) {
      if (BANDS[i].grade === phase.grade) meaning = BANDS[i].meaning;
    }
    var text = phase.grade + ': ';
    if (phase.increase === null || phase.increase === undefined) {
      return text + 'no probe was answered under load; calls and games fail while the link is busy';
    }
    var whole = Math.floor(phase.increase);
    text += whole <= 0 ? 'latency did not rise under load' : 'latency rose by ' + whole + ' ms under load';
    return text + '; ' + meaning;
  }

  var api = {
    GRADES: GRADES,
    speedPoint: speedPoint,
    probePoint: probePoint,
    trimmedCount: trimmedCount,
    trimmedMean: trimmedMean,
    responsiveness: responsiveness,
    loadedMedian: loadedMedian,
    gradeForIncrease: gradeForIncrease,
    phaseGrade: phaseGrade,
    worstGrade: worstGrade,
    gradeExplanation: gradeExplanation
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  global.brimletShape = api;
})(typeof window !== 'undefined' ? window : this);
