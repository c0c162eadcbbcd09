'use strict';
// Runs the browser test files: the independent ones side by side, each in network,
// PID and mount namespaces of its own (its server takes port 3000 there, its shaped
// links' interfaces are its own, and everything it starts dies with it); then the
// ones marked "Runs alone" one at a time with nothing beside them, since they hold
// bounds in time or speed. Each file's output is printed whole when it ends.
//
//   node tests/browser/runner.js [test files...]
//
// TACHLINE_BROWSER_JOBS: files side by side (default: the usable cores, at most
// MAX_JOBS, at most one per MEMORY_PER_FILE of available memory).
// TACHLINE_LOAD_SLOTS: files marked "Runs alone" side by side (default: one per four
// usable cores, at least one: the rule of the C++ suites' timed tests, so a small machine
// runs them one at a time with nothing beside them, and each still has cores to itself).
// TACHLINE_BROWSER_FILE_TIMEOUT: seconds one file may take before it is killed.
// TACHLINE_OUT: each file writes under TACHLINE_OUT/<file name without .test.js>/.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// A file's Chromium, server and node peak at up to 1.25 GB (proportional set size) at full speed.
const MEMORY_PER_FILE = 1.5 * 2 ** 30;
// Past four, side-by-side files mostly wait on the same cores and the longest file sets the time.
const MAX_JOBS = 4;
const ALONE = /^\/\/ Runs alone: /m;

function memAvailable() {
  try {
    const m = fs.readFileSync('/proc/meminfo', 'utf8').match(/^MemAvailable:\s+(\d+) kB/m);
    if (m) return Number(m[1]) * 1024;
  } catch (e) {
    // not Linux: the free memory below
  }
  return os.freemem();
}

function positiveInt(name, fallback) {
  const text = process.env[name];
  if (text === undefined || text === '') return fallback;
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1) throw new Error(`${name} must be a whole number from 1: ${text}`);
  return n;
}

function jobCount() {
  const byMemory = Math.max(1, Math.floor(memAvailable() / MEMORY_PER_FILE));
  return positiveInt('TACHLINE_BROWSER_JOBS', Math.min(os.availableParallelism(), MAX_JOBS, byMemory));
}

function aloneCount() {
  return positiveInt('TACHLINE_LOAD_SLOTS', Math.max(1, Math.floor(os.availableParallelism() / 4)));
}

// The command that runs one file in namespaces of its own. --kill-child: when unshare
// dies (killed by the runner, or by --pdeathsig when the runner dies), the namespace's
// first process dies and the kernel ends the rest.
function fileCommand(file) {
  const user = process.getuid() === 0 ? [] : ['--user', '--map-root-user'];
  const script = 'ip link set lo up && exec node --test "$1"';
  return ['setpriv', '--pdeathsig', 'KILL', 'unshare', ...user, '--net', '--pid', '--fork', '--mount-proc',
    '--kill-child', 'sh', '-c', script, 'sh', file];
}

function stem(file) {
  return path.basename(file).replace(/\.test\.js$/, '');
}

const running = new Set();

function runFile(file, { timeoutS, outRoot }) {
  return new Promise((resolve) => {
    const started = Date.now();
    const env = { ...process.env };
    // a runner started from a test of its own must not make the files' node --test skip them
    delete env.NODE_TEST_CONTEXT;
    if (outRoot) env.TACHLINE_OUT = path.join(outRoot, stem(file));
    const [cmd, ...args] = fileCommand(file);
    const proc = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    running.add(proc);
    const chunks = [];
    proc.stdout.on('data', (c) => chunks.push(c));
    proc.stderr.on('data', (c) => chunks.push(c));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      proc.kill('SIGKILL');
    }, timeoutS * 1000);
    let spawnError = null;
    proc.on('error', (err) => { spawnError = err; });
    proc.on('close', (code, signal) => {
      clearTimeout(timer);
      running.delete(proc);
      const seconds = (Date.now() - started) / 1000;
      let why = null;
      if (spawnError) why = `could not start: ${spawnError.message}`;
      else if (timedOut) why = `killed after the ${timeoutS} s time-out`;
      else if (code !== 0) why = code === null ? `ended by ${signal}` : `exit status ${code}`;
      resolve({ file, seconds, ok: why === null, why, output: Buffer.concat(chunks).toString('utf8') });
    });
  });
}

function report(result, done, total) {
  const name = path.basename(result.file);
  const status = result.ok ? 'ok' : `FAILED (${result.why})`;
  process.stdout.write(`\n===== ${name}: start\n${result.output}`);
  if (!result.output.endsWith('\n')) process.stdout.write('\n');
  process.stdout.write(`===== ${name}: ${status} in ${result.seconds.toFixed(1)} s [${done}/${total}]\n`);
}

// Runs `files` with at most `jobs` at once, reporting each as it ends.
async function runPool(files, jobs, opts, counter, results) {
  const queue = files.slice();
  async function worker() {
    while (queue.length) {
      const file = queue.shift();
      const result = await runFile(file, opts);
      counter.done += 1;
      report(result, counter.done, counter.total);
      results.push(result);
    }
  }
  await Promise.all(Array.from({ length: Math.min(jobs, files.length) }, worker));
}

function stopAll(signal) {
  for (const proc of running) proc.kill('SIGKILL');
  process.exit(signal === 'SIGINT' ? 130 : 143);
}

async function main() {
  const here = __dirname;
  let files = process.argv.slice(2).map((f) => path.resolve(f));
  if (!files.length) {
    files = fs.readdirSync(here).filter((f) => f.endsWith('.test.js')).sort().map((f) => path.join(here, f));
  }
  for (const f of files) if (!fs.existsSync(f)) throw new Error('no such test file: ' + f);
  const alone = files.filter((f) => ALONE.test(fs.readFileSync(f, 'utf8')));
  const together = files.filter((f) => !alone.includes(f));
  const jobs = jobCount();
  const aloneJobs = Math.min(aloneCount(), jobs);
  const opts = {
    timeoutS: positiveInt('TACHLINE_BROWSER_FILE_TIMEOUT', 900),
    outRoot: process.env.TACHLINE_OUT ? path.resolve(process.env.TACHLINE_OUT) : null
  };
  process.on('SIGINT', () => stopAll('SIGINT'));
  process.on('SIGTERM', () => stopAll('SIGTERM'));

  const started = Date.now();
  const counter = { done: 0, total: files.length };
  const results = [];
  process.stdout.write(`browser suite: ${together.length} files side by side, ${jobs} at a time; ` +
    `then ${alone.length} that run alone, ${aloneJobs} at a time\n`);
  await runPool(together, jobs, opts, counter, results);
  const togetherS = (Date.now() - started) / 1000;
  await runPool(alone, aloneJobs, opts, counter, results);

  const failed = results.filter((r) => !r.ok);
  const allS = (Date.now() - started) / 1000;
  process.stdout.write(`\nbrowser suite: ${results.length - failed.length} of ${results.length} files passed in ${allS.toFixed(1)} s ` +
    `(${togetherS.toFixed(1)} s side by side, ${(allS - togetherS).toFixed(1)} s alone)\n`);
  for (const r of results.slice().sort((a, b) => b.seconds - a.seconds)) {
    process.stdout.write(`  ${r.ok ? 'ok    ' : 'FAILED'} ${r.seconds.toFixed(1).padStart(6)} s  ${path.basename(r.file)}\n`);
  }
  process.exitCode = failed.length ? 1 : 0;
}

main().catch((err) => {
  for (const proc of running) proc.kill('SIGKILL');
  process.stderr.write(String(err && err.stack || err) + '\n');
  process.exit(2);
});
