'use strict';
// The browser suite's runner (tests/browser/runner.js) on small test files of its own:
// side by side in namespaces of their own, "Runs alone" files after them as many at a time
// as the load slots allow (one: nothing beside them),
// each file's output in one piece, a failure or a time-out failing the suite, and
// nothing a killed file started left running.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const RUNNER = path.resolve(__dirname, '../browser/runner.js');

// Each fixture file notes when it ran and in which network namespace, and holds port
// 3000 of it for a while: a second file in the same namespace could not bind.
const HOLD = `'use strict';
const test = require('node:test');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
test('holds port 3000', async () => {
  const start = Date.now();
  const server = net.createServer();
  await new Promise((resolve, reject) => { server.once('error', reject); server.listen(3000, '127.0.0.1', resolve); });
  console.log('line one of ' + path.basename(__filename));
  await new Promise((resolve) => setTimeout(resolve, MS));
  console.log('line two of ' + path.basename(__filename));
  server.close();
  fs.mkdirSync(process.env.TACHLINE_OUT, { recursive: true });
  fs.writeFileSync(path.join(process.env.TACHLINE_OUT, 'ran.json'),
    JSON.stringify({ start, end: Date.now(), net: fs.readlinkSync('/proc/self/ns/net') }));
});
`;

function fixtures(dir, marker) {
  const files = {
    'a.test.js': HOLD.replace('MS', '1200'),
    'b.test.js': HOLD.replace('MS', '1200'),
    'c.test.js': HOLD.replace('MS', '300'),
    'solo.test.js': HOLD.replace("'use strict';", "'use strict';\n// Runs alone: a fixture that times itself.").replace('MS', '600'),
    'solo2.test.js': HOLD.replace("'use strict';", "'use strict';\n// Runs alone: a fixture that times itself.").replace('MS', '600'),
    'fails.test.js': `'use strict';\nrequire('node:test')('fails', () => { require('node:assert').equal(1, 2); });\n`,
    // starts a process in a group of its own, as playwright starts Chromium, then never ends
    'hangs.test.js': `'use strict';
const { spawn } = require('node:child_process');
require('node:test')('hangs', async () => {
  spawn('sleep', ['${marker}'], { detached: true, stdio: 'ignore' }).unref();
  await new Promise(() => setInterval(() => {}, 1000));
});
`
  };
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return Object.keys(files).map((name) => path.join(dir, name));
}

function alive(marker) {
  return fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p)).some((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(marker);
    } catch (e) {
      return false;
    }
  });
}

test('files side by side in namespaces of their own, the marked one alone; failures and time-outs fail the suite', { timeout: 60000 }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tachline-runner-'));
  const out = path.join(dir, 'out');
  // a sleep of a length no other process has, to find it by
  const marker = String(3000 + Math.floor(Math.random() * 1e6) / 1e3);
  try {
    const files = fixtures(dir, marker);
    const run = spawnSync(process.execPath, [RUNNER, ...files], {
      env: { ...process.env, TACHLINE_OUT: out, TACHLINE_BROWSER_JOBS: '3', TACHLINE_LOAD_SLOTS: '1', TACHLINE_BROWSER_FILE_TIMEOUT: '4' },
      encoding: 'utf8',
      timeout: 40000
    });
    const text = run.stdout + run.stderr;
    assert.equal(run.status, 1, text);

    // each file's output in one piece, between its own start and end lines
    const lines = run.stdout.split('\n');
    for (const [name, status] of [['a', 'ok'], ['b', 'ok'], ['c', 'ok'], ['solo', 'ok'], ['solo2', 'ok'], ['fails', 'FAILED (exit status 1)'], ['hangs', 'FAILED (killed after the 4 s time-out)']]) {
      const from = lines.indexOf(`===== ${name}.test.js: start`);
      const to = lines.findIndex((l) => l.startsWith(`===== ${name}.test.js: ${status} in `));
      assert.ok(from >= 0 && to > from, `${name}: ${status}\n${text}`);
      const inside = lines.slice(from + 1, to);
      assert.ok(!inside.some((l) => l.startsWith('=====')), `${name}: another file's output inside its own\n${text}`);
      if (['a', 'b', 'c', 'solo', 'solo2'].includes(name)) {
        assert.ok(inside.some((l) => l.includes(`line one of ${name}.test.js`)) && inside.some((l) => l.includes(`line two of ${name}.test.js`)), `${name}\n${text}`);
      }
    }
    assert.match(run.stdout, /browser suite: 5 of 7 files passed in /);

    // every file had its own TACHLINE_OUT and its own network namespace, with port 3000 free in it
    const ran = Object.fromEntries(['a', 'b', 'c', 'solo', 'solo2'].map((n) => [n, JSON.parse(fs.readFileSync(path.join(out, n, 'ran.json'), 'utf8'))]));
    // (a namespace's number is free again once it is gone: only those alive together differ for sure)
    for (const r of Object.values(ran)) assert.notEqual(r.net, fs.readlinkSync('/proc/self/ns/net'));
    assert.notEqual(ran.a.net, ran.b.net);
    // a and b side by side; the marked file after every other one has ended
    assert.ok(ran.a.start < ran.b.end && ran.b.start < ran.a.end, JSON.stringify(ran));
    for (const n of ['a', 'b', 'c']) {
      for (const solo of ['solo', 'solo2']) assert.ok(ran[n].end <= ran[solo].start, `${n} ran beside ${solo}: ${JSON.stringify(ran)}`);
    }
    // with one load slot the marked files one after the other
    assert.ok(ran.solo.end <= ran.solo2.start || ran.solo2.end <= ran.solo.start, `the marked files side by side: ${JSON.stringify(ran)}`);
    // with two slots the marked files side by side
    const two = spawnSync(process.execPath, [RUNNER, ...files.filter((f) => /solo2?\.test\.js$/.test(f))], {
      env: { ...process.env, TACHLINE_OUT: path.join(dir, 'two'), TACHLINE_BROWSER_JOBS: '3', TACHLINE_LOAD_SLOTS: '2' },
      encoding: 'utf8',
      timeout: 20000
    });
    assert.equal(two.status, 0, two.stdout + two.stderr);
    const [s1, s2] = ['solo', 'solo2'].map((n) => JSON.parse(fs.readFileSync(path.join(dir, 'two', n, 'ran.json'), 'utf8')));
    assert.ok(s1.start < s2.end && s2.start < s1.end, `two slots, yet one after the other: ${JSON.stringify([s1, s2])}`);
    // the killed file's detached process died with it
    assert.equal(alive(marker), false, 'the timed-out file left its process running');

    // the runner itself killed: its files' processes die with it
    const hangs = files.find((f) => f.endsWith('hangs.test.js'));
    const killed = spawnSync('sh', ['-c', `node "$1" "$2" & pid=$!; sleep 1.5; kill -KILL $pid; wait $pid; s=$?; sleep 0.5; exit $s`, 'sh', RUNNER, hangs],
      { env: { ...process.env, TACHLINE_OUT: out }, encoding: 'utf8', timeout: 20000 });
    assert.equal(killed.status, 137, killed.stdout + killed.stderr);
    assert.equal(alive(marker), false, 'a killed runner left its file\'s process running');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
