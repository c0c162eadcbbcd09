'use strict';
// The result's shape (series points, responsiveness, bufferbloat grade)
// against the table of cases that the client's tests read too.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const shape = require('../../web/assets/js/shape.js');

const cases = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'shape_cases.json'), 'utf8'));

// A phase's probes from the table's round trips, a quarter of a second apart.
function probesOf(rtts) {
  return rtts.map((ms, i) => ({ t: 0.25 * i, ms }));
}

test('the trimmed count is one twentieth, rounded down', () => {
  for (const [n, dropped] of cases.trimmed_counts) assert.equal(shape.trimmedCount(n), dropped, `n = ${n}`);
});

test('responsiveness is 60000 over the trimmed mean', () => {
  for (const c of cases.responsiveness) {
    const probes = probesOf(c.rtts);
    assert.equal(shape.trimmedCount(c.rtts.filter((ms) => ms !== null).length), c.dropped, c.name);
    const mean = shape.trimmedMean(probes);
    if (c.trimmed_mean_ms === null) assert.equal(mean, null, c.name);
    else assert.ok(Math.abs(mean - c.trimmed_mean_ms) < 1e-9, `${c.name}: ${mean}`);
    assert.equal(shape.responsiveness(probes), c.rpm, c.name);
  }
});

test('the grade of a phase and its explanation', () => {
  for (const c of cases.grades) {
    const probes = probesOf(c.rtts);
    assert.equal(shape.loadedMedian(probes), c.median_ms, c.name);
    const grade = shape.phaseGrade(c.idle_ms, probes);
    assert.equal(grade && grade.grade, c.grade, c.name);
    assert.equal(grade && shape.gradeExplanation(grade), c.text, c.name);
  }
});

test("the test's grade is its worst phase's", () => {
  for (const c of cases.worst_grade) assert.equal(shape.worstGrade(c.phases), c.grade, JSON.stringify(c.phases));
});

test('series points, and the inputs they refuse', () => {
  for (const c of cases.points.ticks) assert.deepEqual(shape.speedPoint(c.t_ms, c.mbps), c.point);
  for (const c of cases.points.probes) assert.deepEqual(shape.probePoint(c.t_ms, c.rtt_ms), c.point);
  for (const c of cases.points.invalid_ticks) assert.throws(() => shape.speedPoint(c.t_ms, c.mbps), RangeError);
  for (const c of cases.points.invalid_probes) assert.throws(() => shape.probePoint(c.t_ms, c.rtt_ms), RangeError);
  // What JSON cannot carry: not-a-number inputs are refused too.
  assert.throws(() => shape.speedPoint(NaN, 1), RangeError);
  assert.throws(() => shape.probePoint(0, NaN), RangeError);
});
