/*!
 * Brimlet chart of a finished test: the speed of each direction over its
 * phase and the round trips under load, as SVG and in words.
 *
 * Nothing here touches the page; the functions are exported for Node when
 * `module` exists and as `brimletChart` in the browser.
 */
(function (global) {
  'use strict';

  // The page's formats, so the chart prints its figures as the gauge and the
  // cards do. In the page the client script defines them after this one has
  // run, before any chart is drawn.
  function clientFormat(name) {
    return function (v) {
      var formats = typeof module !== 'undefined' && module.exports ? require('./app-2.5.4.js') : global.brimletFormats;
      return formats[name](v);
    };
  }
  var formatSpeed = clientFormat('formatSpeed');
  var formatMs = clientFormat('formatMs');

  // A coordinate to a tenth of a pixel.
  function round1(x) {
    return Math.round(x * 10) / 10;
  }

  // An axis from 0 to a round top just above max: marks `step` apart, the
  // step 1, 2, 2.5 or 5 times a power of ten, the smallest that needs at most
  // `most` of them above 0 (a 108 Mbps peak gets 0-125 in steps of 25).
  function niceAxis(max, most) {
    most = most || 5;
    if (!(max > 0)) max = 1;
    var power = Math.pow(10, Math.floor(Math.log(max / most) / Math.LN10));
    var mantissas = [1, 2, 2.5, 5, 10, 20];
    for (var i = 0; i < mantissas.length; i++) {
      var step = Number((mantissas[i] * power).toPrecision(12));
      var marks = Math.ceil(Number((max / step).toPrecision(12)));
      if (marks <= most) return { top: Number((marks * step).toPrecision(12)), step: step, marks: marks };
    }
    throw new Error('no axis for ' + max);
  }

  function niceTop(max) {
    return niceAxis(max).top;
  }

  // Seconds between the time axis's marks: at least 50 px apart.
  function timeStep(span, px) {
    var steps = [1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1800, 3600];
    for (var i = 0; i < steps.length; i++) {
      if (px * steps[i] / span >= 50) return steps[i];
    }
    return steps[steps.length - 1];
  }

  function escapeXml(text) {
    return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  }

  function lastT(list) {
    return list.length ? list[list.length - 1].t : 0;
  }

  // One panel of the chart: its frame, marks and labels, and the x and y of
  // a point. `top` is its top edge in the SVG, `height` its plot height.
  function chartPanel(o) {
    var x = function (t) { return round1(o.left + (o.span > 0 ? t / o.span : 0) * o.plotWidth); };
    var y = function (v) { return round1(o.top + o.height - Math.min(v / o.max, 1) * o.height); };
    var out = ['<g class="chart-axes">'];
    for (var k = 0; k <= o.marks; k++) {
      var v = Number((o.step * k).toPrecision(12));
      out.push('<line class="chart-grid" x1="' + o.left + '" x2="' + (o.left + o.plotWidth) + '" y1="' + y(v) + '" y2="' + y(v) + '"/>');
      out.push('<text class="chart-label" x="' + (o.left - 6) + '" y="' + (y(v) + 4) + '" text-anchor="end">' + formatAxis(v) + '</text>');
    }
    out.push('<text class="chart-label chart-unit" x="' + o.left + '" y="' + (o.top - 14) + '">' + o.unit + '</text>');
    out.push('</g>');
    return { x: x, y: y, markup: out.join('') };
  }

  function formatAxis(v) {
    return v >= 1000 ? (v / 1000) + 'k' : String(Math.round(v * 1000) / 1000);
  }

  // The finished test as an SVG chart `width` px wide: the speed of each
  // direction over its phase's seconds, and below it the probes' round trips
  // when latency under load was measured (a mark on the top line for one
  // that timed out), with a tick on its floor for each datagram of the loss
  // stream that got no answer.
  function chartSvg(model, width) {
    var w = Math.max(Math.round(width), 240);
    var left = 44;
    var plotWidth = w - left - 12;
    var lines = [['download', 'chart-dl', '\u2193 Download'], ['upload', 'chart-ul', '\u2191 Upload']];
    var span = 0;
    var top = 0;
    var hasProbes = false;
    for (var i = 0; i < lines.length; i++) {
      var d = model[lines[i][0]];
      if (!d) continue;
      span = Math.max(span, lastT(d.series), lastT(d.probes));
      for (var j = 0; j < d.series.length; j++) top = Math.max(top, d.series[j].mbps);
      if (d.probes.length) hasProbes = true;
    }
    var speedTop = 50;
    var speedHeight = 130;
    var probeTop = speedTop + speedHeight + 44;
    var probeHeight = 80;
    var bottom = (hasProbes ? probeTop + probeHeight : speedTop + speedHeight) + 40;
    var out = ['<svg xmlns="http://www.w3.org/2000/svg" class="chart" width="' + w + '" height="' + bottom +
      '" viewBox="0 0 ' + w + ' ' + bottom + '" aria-hidden="true" focusable="false">'];
    // the legend, the directions side by side above the plot
    var lx = left;
    for (var l = 0; l < lines.length; l++) {
      if (!model[lines[l][0]]) continue;
      out.push('<rect class="' + lines[l][1] + ' chart-key" x="' + lx + '" y="6" width="12" height="12" rx="2"/>');
      out.push('<text class="chart-label" x="' + (lx + 17) + '" y="16">' + lines[l][2] + '</text>');
      lx += 110;
    }
    var speedAxis = niceAxis(top, 5);
    var speed = chartPanel({ left: left, top: speedTop, height: speedHeight, plotWidth: plotWidth, span: span,
      max: speedAxis.top, step: speedAxis.step, marks: speedAxis.marks, unit: 'Mbps' });
    out.push(speed.markup);
    var probes = null;
    if (hasProbes) {
      var msTop = 0;
      for (var p = 0; p < lines.length; p++) {
        var pd = model[lines[p][0]];
        if (!pd) continue;
        for (var q = 0; q < pd.probes.length; q++) if (pd.probes[q].ms !== null) msTop = Math.max(msTop, pd.probes[q].ms);
      }
      var idle = typeof model.ping === 'number' && isFinite(model.ping) ? model.ping : null;
      if (idle !== null) msTop = Math.max(msTop, idle);
      var msAxis = niceAxis(msTop, 4);
      probes = chartPanel({ left: left, top: probeTop, height: probeHeight, plotWidth: plotWidth, span: span,
        max: msAxis.top, step: msAxis.step, marks: msAxis.marks, unit: 'ms under load' });
      out.push(probes.markup);
      // the idle ping, which the probes under load are measured against
      if (idle !== null) {
        var iy = probes.y(idle);
        out.push('<line class="chart-idle" x1="' + left + '" x2="' + (left + plotWidth) + '" y1="' + iy + '" y2="' + iy + '"/>');
        out.push('<text class="chart-label chart-idle-label" x="' + (left + plotWidth) + '" y="' + round1(iy - 4) +
          '" text-anchor="end">idle ping ' + formatMs(idle) + ' ms</text>');
      }
    }
    for (var n = 0; n < lines.length; n++) {
      var dir = model[lines[n][0]];
      if (!dir) continue;
      var pts = [];
      for (var a = 0; a < dir.series.length; a++) pts.push(speed.x(dir.series[a].t) + ',' + speed.y(dir.series[a].mbps));
      out.push('<polyline class="' + lines[n][1] + ' chart-line" data-direction="' + lines[n][0] + '" points="' + pts.join(' ') + '"/>');
      if (!probes) continue;
      // the loss stream's datagrams that got no answer: a short tick on the panel's floor each
      var lost = dir.lost || [];
      for (var c = 0; c < lost.length; c++) {
        out.push('<path class="' + lines[n][1] + ' chart-drop" data-direction="' + lines[n][0] + '" d="M' + probes.x(lost[c]) + ' ' +
          (probeTop + probeHeight) + 'v-7"/>');
      }
      for (var b = 0; b < dir.probes.length; b++) {
        var pr = dir.probes[b];
        if (pr.ms === null) {
          out.push('<path class="' + lines[n][1] + ' chart-lost" d="M' + (probes.x(pr.t) - 3) + ' ' + (probeTop - 3) + 'l6 6m0 -6l-6 6"/>');
        } else {
          // a download probe points down, an upload probe up, as their arrows do
          var px = probes.x(pr.t);
          var py = probes.y(pr.ms);
          var tip = lines[n][0] === 'download' ? ' l-3.5 6z' : ' l-3.5 -6z';
          out.push('<path class="' + lines[n][1] + ' chart-probe" data-direction="' + lines[n][0] + '" d="M' + round1(px - 3.5) + ' ' +
            round1(lines[n][0] === 'download' ? py - 3 : py + 3) + 'h7' + tip + '"/>');
        }
      }
    }
    // the time axis under the lowest panel
    var step = timeStep(span || 1, plotWidth);
    var axisY = bottom - 22;
    for (var t = 0; t <= span + 1e-9; t += step) {
      out.push('<text class="chart-label" x="' + speed.x(t) + '" y="' + axisY + '" text-anchor="middle">' + t + '</text>');
    }
    out.push('<text class="chart-label" x="' + (left + plotWidth) + '" y="' + (bottom - 1) + '" text-anchor="end">seconds into each phase</text>');
    out.push('</svg>');
    return out.join('');
  }

  // What the chart shows, in words: per direction its speed at each whole
  // second of the phase (the tick shown then), and its round trips.
  function chartText(model) {
    var parts = [];
    var names = [['download', 'Download'], ['upload', 'Upload']];
    for (var i = 0; i < names.length; i++) {
      var d = model[names[i][0]];
      if (!d || !d.series.length) continue;
      var marks = [];
      var next = 1;
      for (var j = 0; j < d.series.length; j++) {
        if (d.series[j].t >= next) {
          marks.push(Math.floor(d.series[j].t) + ' s ' + formatSpeed(d.series[j].mbps));
          next = Math.floor(d.series[j].t) + 1;
        }
      }
      var peak = 0;
      for (var k = 0; k < d.series.length; k++) peak = Math.max(peak, d.series[k].mbps);
      var text = names[i][1] + ' speed over ' + formatSpeed(lastT(d.series)) + ' seconds, highest ' + formatSpeed(peak) +
        ' Mbps: ' + marks.join(', ') + ' Mbps.';
      if (d.probes.length) {
        var answered = d.probes.filter(function (p) { return p.ms !== null; });
        var lost = d.probes.length - answered.length;
        text += ' Round trips under load: ' + answered.map(function (p) { return formatMs(p.ms); }).join(', ') + ' ms' +
          (lost ? ', ' + lost + ' timed out' : '') + '.';
      }
      if (d.lost && d.lost.length) {
        text += ' ' + d.lost.length + (d.lost.length === 1 ? ' datagram' : ' datagrams') + ' of the loss stream lost, at ' +
          d.lost.slice(0, 10).map(function (t) { return (Math.round(t * 10) / 10) + ' s'; }).join(', ') + (d.lost.length > 10 ? ' and later' : '') + '.';
      }
      parts.push(text);
    }
    return parts.join(' ');
  }

  var api = {
    niceAxis: niceAxis,
    niceTop: niceTop,
    chartSvg: chartSvg,
    chartText: chartText
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  global.brimletChart = api;
})(typeof window !== 'undefined' ? window : this);
