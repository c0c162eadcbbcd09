'use strict';
// The page states the protocol in its own script: every value it states is held to the
// server's and the client's header, src/protocol/protocol.hpp.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const root = path.join(__dirname, '..', '..');
const web = path.join(root, 'web');

// `inline constexpr type name = value;` lines; a value is a literal or arithmetic of the
// names above it.
function readProtocol() {
  const text = fs.readFileSync(path.join(root, 'src', 'protocol', 'protocol.hpp'), 'utf8');
  const values = {};
  const line = /^inline constexpr [\w:<> ]+? (\w+) = (.+);$/gm;
  for (let m; (m = line.exec(text)) !== null;) {
    const [, name, expression] = m;
    if (/^"[^"]*"$/.test(expression)) {
      values[name] = JSON.parse(expression);
      continue;
    }
    const arithmetic = expression.replace(/[A-Za-z_]\w*/g, (word) => {
      assert.ok(word in values, `${name}: ${word} is not defined above it`);
      return String(values[word]);
    });
    assert.match(arithmetic, /^[\d.\s*+\-/()]+$/, `${name}: ${expression}`);
    values[name] = Function(`return (${arithmetic});`)();
  }
  return values;
}

const protocol = readProtocol();

// The application script beside the page: the one not minified.
function appScriptPath() {
  const dir = path.join(web, 'assets', 'js');
  const names = fs.readdirSync(dir).filter((n) => /^app-[\d.]+\.js$/.test(n));
  assert.equal(names.length, 1, `one application script in ${dir}: ${names}`);
  return path.join(dir, names[0]);
}
const appPath = appScriptPath();
const appText = fs.readFileSync(appPath, 'utf8');
const app = require(appPath);

// A top-level `var NAME = number;` of a script of the page.
function scriptConstant(text, what, name) {
  const m = new RegExp(`^\\s*var ${name} = ([\\d.]+);`, 'm').exec(text);
  assert.ok(m, `the ${what} defines ${name}`);
  return Number(m[1]);
}
const appConstant = (name) => scriptConstant(appText, 'application script', name);
// The meter beside it holds the rule of a transfer phase.
const meterPath = path.join(path.dirname(appPath), 'meter.js');
const meterText = fs.readFileSync(meterPath, 'utf8');
const meter = require(meterPath);
const meterConstant = (name) => scriptConstant(meterText, 'meter', name);

// The value the script takes when the page leaves a setting out, from its table of settings.
function configFallback(name) {
  const setting = app.configuredSettings().find((s) => s.global === name);
  assert.ok(setting, `the application script reads ${name}`);
  return setting.fallback;
}

// The page's own configuration script, run as the browser runs it.
function pageSettings() {
  const html = fs.readFileSync(path.join(web, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
  const config = scripts.find((s) => s.includes('brimletServerList'));
  assert.ok(config, 'index.html configures the test in an inline script');
  const context = {};
  vm.runInNewContext(config, context);
  return context;
}

test('the header is read whole', () => {
  for (const name of ['download_path', 'upload_body_bytes', 'overhead_factor', 'no_start_ms']) {
    assert.ok(name in protocol, name);
  }
  assert.equal(protocol.download_body_bytes, protocol.download_blocks * protocol.download_block_bytes);
  assert.equal(typeof protocol.download_path, 'string');
});

test('the page talks to the protocol\'s paths', () => {
  const page = pageSettings();
  assert.equal(page.brimletServerList.length, 1);
  assert.equal('/' + page.brimletServerList[0].Download, protocol.download_path);
  assert.equal('/' + page.brimletServerList[0].Upload, protocol.upload_path);
  const fallback = configFallback('brimletServerList')[0];
  assert.equal('/' + fallback.Download, protocol.download_path);
  assert.equal('/' + fallback.Upload, protocol.upload_path);
  // after the upload phase it asks beside the upload path what the server received
  assert.equal('/' + app.receivedPath(page.brimletServerList[0].Upload), protocol.received_path);
  assert.equal(app.receivedPath('http://192.0.2.1:3000/upload'), 'http://192.0.2.1:3000/received');
  assert.equal(app.receivedPath('elsewhere.php'), null);
  // its uploads and that question name the test with the protocol's key, in an id the
  // server takes
  const query = new URLSearchParams(app.transferQuery(app.newTestId()).slice(1));
  assert.ok(query.has(protocol.upload_test_key), `query key ${protocol.upload_test_key}`);
  assert.ok(query.get(protocol.upload_test_key).length <= protocol.upload_test_id_max);
});

test('the page reports to the protocol\'s path with its keys in order', () => {
  const query = app.reportQuery({ ping: 1.25, download: 2, upload: 3, downloadBytes: 4, uploadBytes: 5 });
  const [where, fields] = query.split('?');
  assert.equal(where, protocol.result_path);
  const keys = [...new URLSearchParams(fields).keys()];
  assert.deepEqual(keys, [
    protocol.result_ping_key, protocol.result_download_key, protocol.result_upload_key,
    protocol.result_download_bytes_key, protocol.result_upload_bytes_key,
  ]);
});

test('the page sends upload bodies of the protocol\'s size', () => {
  assert.equal(appConstant('MIB'), protocol.mib);
  assert.equal(pageSettings().ulDataSize * appConstant('MIB'), protocol.upload_body_bytes);
  assert.equal(configFallback('ulDataSize') * appConstant('MIB'), protocol.upload_body_bytes);
});

test('the page\'s settings and their fallbacks are the protocol\'s', () => {
  const page = pageSettings();
  const expected = {
    pingSamples: protocol.probe_count,
    pingTimeOut: protocol.probe_timeout_ms,
    jitterFinalSample: protocol.jitter_share,
    dlDelay: protocol.stream_delay_ms,
    ulDelay: protocol.stream_delay_ms,
    dlAdjust: protocol.overhead_factor,
    upAdjust: protocol.overhead_factor,
    dlDuration: protocol.phase_duration_s,
    ulDuration: protocol.phase_duration_s,
    dlThreads: protocol.streams,
    ulThreads: protocol.streams,
  };
  for (const [name, value] of Object.entries(expected)) {
    assert.equal(page[name], value, `index.html: ${name}`);
    assert.equal(configFallback(name), value, `fallback of ${name}`);
  }
});

test('the page options default to the protocol and stop at its stream limit', () => {
  const options = app.parsePageOptions('http://host/', {});
  assert.equal(options.pingSamples, protocol.probe_count);
  assert.equal(options.pingTimeOut, protocol.probe_timeout_ms);
  assert.equal(options.dlThreads, protocol.streams);
  assert.equal(options.ulDuration, protocol.phase_duration_s);
  assert.equal(options.dlAdjust, protocol.overhead_factor);
  assert.equal(app.parsePageOptions(`http://host/?xhr=${protocol.streams_max}`, {}).dlThreads, protocol.streams_max);
  assert.equal(app.parsePageOptions(`http://host/?xhr=${protocol.streams_max + 1}`, {}).dlThreads, protocol.streams);
});

test('the page measures on the protocol\'s clock, decays and averaging window', () => {
  assert.equal(appConstant('TICK_MS'), protocol.tick_ms);
  assert.equal(meterConstant('DECAY_DOWNLOAD'), protocol.download_decay);
  assert.equal(meterConstant('DECAY_UPLOAD'), protocol.upload_decay);
  assert.equal(meterConstant('DECAY_INTERVAL_MS'), protocol.decay_interval_ms);
  for (const duration of [1, 5, 12, 30]) {
    assert.equal(meter.averagingSpan(duration),
      Math.min(protocol.averaging_share * duration, protocol.averaging_max_s), `span of ${duration} s`);
    assert.equal(meter.decayLimit(duration), duration * 1000 - protocol.decay_stop_before_end_ms);
  }
  assert.equal(appConstant('LOADED_GAP_MS'), protocol.loaded_probe_gap_ms);
});

test('the page\'s probes under load go to the protocol\'s WebSocket, on the page\'s own server', () => {
  for (const [scheme, ws] of [['http:', 'ws:'], ['https:', 'wss:']]) {
    const url = new URL(app.probeSocketUrl({ protocol: scheme, host: '[fe80::1]:3001' }));
    assert.deepEqual([url.protocol, url.host, url.pathname], [ws, '[fe80::1]:3001', protocol.probe_socket_path]);
  }
  // a probe under load without its echo times out as the client's probes do
  assert.equal(appConstant('PROBE_SOCKET_TIMEOUT_MS'), protocol.probe_timeout_ms);
});

test('the page backs off and gives up by the protocol\'s rules', () => {
  const delays = [1, 2, 3, 4, 5, 10].map((failures) => app.backoffDelay(failures));
  const expected = [1, 2, 3, 4, 5, 10].map((failures) =>
    Math.min(protocol.retry_first_ms * 2 ** (failures - 1), protocol.retry_max_ms));
  assert.deepEqual(delays, expected);
  assert.equal(app.phaseStalled(protocol.no_start_ms - 1, 0, null), false);
  assert.equal(app.phaseStalled(protocol.no_start_ms, 0, null), true);
  assert.equal(app.phaseStalled(1000 + protocol.stall_ms - 1, 0, 1000), false);
  assert.equal(app.phaseStalled(1000 + protocol.stall_ms, 0, 1000), true);
});
