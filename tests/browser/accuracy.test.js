'use strict';
// Runs alone: the speeds and byte totals of shaped links are held within a few per cent.
// Accuracy on a link of known speed: the browser and the server in two
// network namespaces of their own, joined by a veth pair shaped with tbf to
// 100 Mbit/s towards the browser and 40 Mbit/s towards the server.
//
// What the client should report: tbf meters every frame it sends at the
// egress of its veth end, Ethernet header included. A full TCP segment on a
// 1500-byte MTU link carries 1448 payload bytes in a 1514-byte frame
// (Ethernet 14 + IPv4 20 + TCP 20 + timestamp option 12 = 66 header bytes),
// so the TCP payload flows at rate x 1448 / 1514: 95.64 Mbit/s down and
// 38.26 Mbit/s up. HTTP framing on top (chunk headers, request and response
// headers) is below 0.01 %. The client multiplies every speed by its
// overhead factor 1.04, which brings the figures to 99.47 and 39.79 Mbit/s.
//
// The byte totals the client reports must agree with what the kernel counted
// on the browser's interface during each phase, after taking the 66 header
// bytes of every counted packet (a segment, or a GSO batch carrying one set
// of headers) off the byte counter.
//
// Each range below is the spread of its figure over twenty runs on a busy
// machine and twenty on two of its cores, with room. The download speed is
// held close enough that a missing overhead factor (3.8 % low) shows. The
// upload figures read up to 3.5 % high: the page counts upload progress,
// which runs ahead of what has arrived.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const h = require('./harness');

const DOWN_MBIT = 100;
const UP_MBIT = 40;
const PAYLOAD_SHARE = 1448 / 1514;
const ADJUST = 1.04;
const HEADER_BYTES = 66;
// Measured over expected, as [lowest, highest].
const RANGES = {
  download: [0.975, 1.03],
  upload: [0.95, 1.06],
  downloadBytes: [0.98, 1.02],
  uploadBytes: [0.98, 1.06]
};

const CLIENT_IF = 'tlc0';
const SERVER_IF = 'tls0';
const CLIENT_ADDR = '10.77.0.1';
const SERVER_ADDR = '10.77.0.2';

const holders = [];
let clientNs;
let server;
let browser;
let tmp;

function ownNetns(pid) {
  return fs.readlinkSync(`/proc/${pid}/ns/net`);
}

// A process sitting in a new network namespace, holding it open.
async function newNamespace() {
  const proc = spawn('unshare', ['--net', 'sleep', '600'], { stdio: 'ignore' });
  holders.push(proc);
  const mine = ownNetns(process.pid);
  for (let i = 0; i < 100; i++) {
    try {
      if (ownNetns(proc.pid) !== mine) return proc.pid;
    } catch (e) {
      // not started yet
    }
    await h.sleep(20);
  }
  throw new Error('namespace holder did not start');
}

function inNs(pid, argv) {
  return execFileSync('nsenter', [`--net=/proc/${pid}/ns/net`, '--', ...argv], { encoding: 'utf8' });
}

// Byte and packet counters of one interface, read from its namespace.
function counters(pid, dev) {
  const text = fs.readFileSync(`/proc/${pid}/net/dev`, 'utf8');
  const line = text.split('\n').find((l) => l.trim().startsWith(dev + ':'));
  if (!line) throw new Error(`${dev} not in /proc/${pid}/net/dev`);
  const f = line.split(':')[1].trim().split(/\s+/).map(Number);
  return { rxBytes: f[0], rxPackets: f[1], txBytes: f[8], txPackets: f[9] };
}

test.before(async () => {
  const client = await newNamespace();
  const serverNs = await newNamespace();
  execFileSync('ip', ['link', 'add', CLIENT_IF, 'type', 'veth', 'peer', 'name', SERVER_IF]);
  execFileSync('ip', ['link', 'set', CLIENT_IF, 'netns', String(client)]);
  execFileSync('ip', ['link', 'set', SERVER_IF, 'netns', String(serverNs)]);
  for (const [pid, dev, addr, mbit] of [[client, CLIENT_IF, CLIENT_ADDR, UP_MBIT], [serverNs, SERVER_IF, SERVER_ADDR, DOWN_MBIT]]) {
    inNs(pid, ['ip', 'link', 'set', 'lo', 'up']);
    inNs(pid, ['ip', 'addr', 'add', addr + '/24', 'dev', dev]);
    inNs(pid, ['ip', 'link', 'set', dev, 'up']);
    inNs(pid, ['tc', 'qdisc', 'add', 'dev', dev, 'root', 'tbf', 'rate', mbit + 'mbit', 'burst', '64kb', 'latency', '25ms']);
  }
  clientNs = client;

  server = await h.startServer({ prefix: ['nsenter', `--net=/proc/${serverNs}/ns/net`, '--'], host: SERVER_ADDR });

  // chromium started inside the browser's namespace
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'tachline-accuracy-'));
  const wrapper = path.join(tmp, 'chromium-in-netns');
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec nsenter --net=/proc/${client}/ns/net -- ${h.findOnPath('chromium')} "$@"\n`);
  fs.chmodSync(wrapper, 0o755);
  browser = await h.launchBrowser({ executablePath: wrapper });
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  for (const p of holders) p.kill('SIGKILL');
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('reported speeds and byte totals match the shaped link', { timeout: 120000 }, async (t) => {
  const client = clientNs;
  const marks = [];
  const { page, requests } = await h.openPage(browser, {
    onStatus: (text) => marks.push({ text, at: counters(client, CLIENT_IF) })
  });
  await page.goto(server.origin + '/');
  await h.waitReady(page);
  await page.keyboard.press('Enter');
  await h.waitStatus(page, 'All done', 80000);
  const result = requests.find((r) => new URL(r.url).pathname === '/result');
  assert.ok(result, 'report sent');
  const q = h.queryOf(result.url);

  const download = Number(q.download);
  const upload = Number(q.upload);
  const expectDown = DOWN_MBIT * PAYLOAD_SHARE * ADJUST;
  const expectUp = UP_MBIT * PAYLOAD_SHARE * ADJUST;

  const find = (text, nth = 0) => marks.filter((m) => m.text === text)[nth].at;
  const dlStart = find('Initializing..', 0);
  const dlEnd = find('Download done');
  const ulStart = find('Initializing..', 1);
  const ulEnd = find('Upload done');
  const rxPayload = (dlEnd.rxBytes - dlStart.rxBytes) - HEADER_BYTES * (dlEnd.rxPackets - dlStart.rxPackets);
  const txPayload = (ulEnd.txBytes - ulStart.txBytes) - HEADER_BYTES * (ulEnd.txPackets - ulStart.txPackets);

  const figures = {
    download, expectDown: +expectDown.toFixed(2),
    upload, expectUp: +expectUp.toFixed(2),
    downloadBytes: Number(q.downloadBytes), rxPayload,
    uploadBytes: Number(q.uploadBytes), txPayload
  };
  t.diagnostic('accuracy figures: ' + JSON.stringify(figures));

  const within = (name, measured, expected) => {
    const [low, high] = RANGES[name];
    const ratio = measured / expected;
    assert.ok(ratio >= low && ratio <= high, `${name} ${measured}, expected ${expected.toFixed(2)}: ratio ${ratio.toFixed(4)} not in [${low}, ${high}]`);
  };
  within('download', download, expectDown);
  within('upload', upload, expectUp);
  within('downloadBytes', figures.downloadBytes, rxPayload);
  within('uploadBytes', figures.uploadBytes, txPayload);

  // the server saw the browser at its own address on the shaped link
  await server.waitForOutput(/╚═+╝/, { timeout: 5000 });
  const [report] = h.parseReports(server.stdout);
  assert.match(report['IP 地址'], new RegExp(`^${CLIENT_ADDR.replace(/\./g, '\\.')}:\\d+$`));
  assert.equal(report['下载速度'], `${q.download} Mbps`);
});

// A deep queue: 50 Mbit/s towards the server through a router whose tbf holds
// 300 ms. Upload progress counts what the browser handed to its sockets,
// megabytes ahead of what has arrived; the page measures its figure from the
// server's count of what it received instead.
test('upload through a deep router queue reads what arrived', { timeout: 120000 }, async (t) => {
  const link = await h.shapedLink({ downMbit: 50, upMbit: 50, latency: '300ms', prefix: 'tlq' });
  try {
    const { page, requests } = await h.openPage(link.browser);
    await page.goto(link.server.origin + '/?test=upload');
    await h.waitStatus(page, 'All done', 80000);
    const result = requests.find((r) => new URL(r.url).pathname === '/result');
    assert.ok(result, 'report sent');
    const upload = Number(h.queryOf(result.url).upload);
    const expectUp = 50 * PAYLOAD_SHARE * ADJUST;
    const counted = await page.evaluate(() => {
      const ul = window.brimletEngine.ul;
      return ul.counts.length;
    });
    t.diagnostic(`deep queue: upload ${upload} Mbit/s, want ${expectUp.toFixed(2)}, ${counted} ticks`);
    assert.equal(requests.filter((r) => new URL(r.url).pathname === '/received').length, 1);
    assert.ok(Math.abs(upload / expectUp - 1) <= 0.05, `upload ${upload} Mbit/s, want ${expectUp.toFixed(2)} ± 5 %`);
  } finally {
    await link.close();
  }
});
