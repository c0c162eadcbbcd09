'use strict';
// Runs alone: the speeds and byte totals of shaped links are held within a few per cent.
// Accuracy on a link of known speed: the browser and the server in the
// shaped-network lab (tests/harness/netlab.sh), each sender's own end shaped
// with tbf, to 100 Mbit/s towards the browser and 40 Mbit/s towards the server.
//
// What the client should report: tbf meters every frame it sends, Ethernet
// header included, so the TCP payload of full segments flows at the rate times
// the lab's payload share (the payload of a full frame over the frame). HTTP
// framing on top (chunk headers, request and response headers) is below
// 0.01 %. The client multiplies every speed by its overhead factor 1.04.
//
// The byte totals the client reports must agree with what the kernel counted
// on the browser's interface during each phase, after taking a frame's header
// bytes (the frame less its payload) of every counted packet (a segment, or a
// GSO batch carrying one set of headers) off the byte counter.
//
// Each range below is the spread of its figure over twenty runs on a busy
// machine and twenty on two of its cores, with room. The download speed is
// held close enough that a missing overhead factor (3.8 % low) shows. The
// upload figures read up to 3.5 % high: the page counts upload progress,
// which runs ahead of what has arrived.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const h = require('./harness');

const DOWN_MBIT = 100;
const UP_MBIT = 40;
const { share: PAYLOAD_SHARE, frame: FRAME_BYTES, payload: PAYLOAD_BYTES } = h.wireFrame();
const ADJUST = 1.04;
const HEADER_BYTES = FRAME_BYTES - PAYLOAD_BYTES;
// Measured over expected, as [lowest, highest].
const RANGES = {
  download: [0.975, 1.03],
  upload: [0.95, 1.06],
  downloadBytes: [0.98, 1.02],
  uploadBytes: [0.98, 1.06]
};

// the browser's end of its leg
const CLIENT_IF = 'c0';

let link;

// Byte and packet counters of one interface, read from its namespace.
function counters(pid, dev) {
  const text = fs.readFileSync(`/proc/${pid}/net/dev`, 'utf8');
  const line = text.split('\n').find((l) => l.trim().startsWith(dev + ':'));
  if (!line) throw new Error(`${dev} not in /proc/${pid}/net/dev`);
  const f = line.split(':')[1].trim().split(/\s+/).map(Number);
  return { rxBytes: f[0], rxPackets: f[1], txBytes: f[8], txPackets: f[9] };
}

test.before(async () => {
  link = await h.shapedLink({ downMbit: DOWN_MBIT, upMbit: UP_MBIT, latency: '25ms', at: 'senders' });
});

test.after(async () => { if (link) await link.close(); });

test('reported speeds and byte totals match the shaped link', { timeout: 120000 }, async (t) => {
  const { browser, server } = link;
  const client = link.pid('client');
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
  assert.match(report['IP 地址'], new RegExp(`^${link.clientAddress.replace(/\./g, '\\.')}:\\d+$`));
  assert.equal(report['下载速度'], `${q.download} Mbps`);
});

// A deep queue: 50 Mbit/s towards the server through a router whose tbf holds
// 300 ms. Upload progress counts what the browser handed to its sockets,
// megabytes ahead of what has arrived; the page measures its figure from the
// server's count of what it received instead.
test('upload through a deep router queue reads what arrived', { timeout: 120000 }, async (t) => {
  const deep = await h.shapedLink({ downMbit: 50, upMbit: 50, latency: '300ms' });
  try {
    const { page, requests } = await h.openPage(deep.browser);
    await page.goto(deep.server.origin + '/?test=upload');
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
    await deep.close();
  }
});
