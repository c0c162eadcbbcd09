'use strict';
// The WebRTC data channel to the server itself, from a page loaded over plain http from a LAN
// address (the lab's client and server namespaces): an unordered channel without
// retransmissions opens, and each message in the UDP request layout comes back in the reply
// layout with its count. A browser whose WebRTC may not use UDP never opens one, and the
// server says nothing of it.
const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');

// Runs in the page: one channel, `count` requests every 20 ms with the session's token, and
// what came back. Written here, not taken from the page's script, so the path is tested alone.
function openChannel({ count, openWithinMs }) {
  const hex = (s) => Uint8Array.from(s.match(/../g).map((b) => parseInt(b, 16)));
  return (async () => {
    const pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
    const channel = pc.createDataChannel('idle', { ordered: false, maxRetransmits: 0 });
    channel.binaryType = 'arraybuffer';
    const gathered = new Promise((resolve) => {
      pc.onicegatheringstatechange = () => { if (pc.iceGatheringState === 'complete') resolve(); };
      setTimeout(resolve, 1000);
    });
    await pc.setLocalDescription(await pc.createOffer());
    await gathered;
    const offer = pc.localDescription.sdp;
    const response = await fetch('/webrtc', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ sdp: offer })
    });
    const session = await response.json();
    const result = {
      status: response.status, session, secure: window.isSecureContext,
      candidates: offer.split(/\r\n/).filter((l) => l.startsWith('a=candidate:')), replies: []
    };
    if (response.status !== 200) return result;
    const started = performance.now();
    await pc.setRemoteDescription({ type: 'answer', sdp: session.sdp });
    result.opened = await new Promise((resolve) => {
      channel.onopen = () => resolve(true);
      setTimeout(() => resolve(false), openWithinMs);
    });
    result.openMs = performance.now() - started;
    result.connection = pc.connectionState;
    if (!result.opened) {
      pc.close();
      return result;
    }
    const token = hex(session.token);
    channel.onmessage = (e) => {
      const v = new DataView(e.data);
      result.replies.push({
        size: e.data.byteLength, magic: v.getUint16(0), version: v.getUint8(2), type: v.getUint8(3),
        sequence: v.getUint32(4), sent: Number(v.getBigUint64(8)), count: v.getUint32(24), at: performance.now()
      });
    };
    const send = (type, sequence) => {
      const b = new ArrayBuffer(172);
      const v = new DataView(b);
      v.setUint16(0, 0x544c);
      v.setUint8(2, 1);
      v.setUint8(3, type);
      new Uint8Array(b, 4, 16).set(token);
      v.setUint32(20, sequence);
      v.setBigUint64(24, BigInt(Math.round(performance.now() * 1000)));
      channel.send(b);
    };
    const start = performance.now();
    for (let i = 0; i < count; i++) {
      const wait = start + i * 20 - performance.now();
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      send(1, i);
    }
    await new Promise((r) => setTimeout(r, 1000));
    send(2, count);
    await new Promise((r) => setTimeout(r, 300));
    result.sendMs = performance.now() - start;
    pc.close();
    return result;
  })();
}

test('a page on the LAN opens an unordered data channel to the server, and each message is answered', async () => {
  const link = await h.shapedLink();
  try {
    const page = await link.browser.newPage();
    await page.goto(link.server.origin + '/');
    const r = await page.evaluate(openChannel, { count: 50, openWithinMs: 5000 });
    assert.equal(r.status, 200, JSON.stringify(r.session));
    assert.equal(r.secure, false, 'the page is not a secure context');
    assert.match(r.session.token, /^[0-9a-f]{32}$/);
    assert.equal(r.session.max_size, 1200);
    assert.match(r.session.sdp, new RegExp(`a=candidate:1 1 udp 2130706431 ${link.server.origin.split('//')[1].replace(':', ' ')} typ host`));
    assert.ok(r.opened, `the channel opened (connection ${r.connection}, candidates ${r.candidates.join(' | ')})`);
    assert.ok(r.openMs < 1000, `opened in ${Math.round(r.openMs)} ms`);
    const probes = r.replies.filter((x) => x.type === 0x81);
    const tally = r.replies.find((x) => x.type === 0x82);
    assert.equal(probes.length, 50, 'every probe answered on the LAN');
    for (const p of probes) {
      assert.equal(p.size, 172);
      assert.equal(p.magic, 0x544c);
      assert.equal(p.version, 1);
    }
    assert.deepEqual(probes.map((p) => p.sequence).sort((a, b) => a - b), [...Array(50).keys()]);
    assert.deepEqual(probes.map((p) => p.count).sort((a, b) => a - b), [...Array(50).keys()].map((i) => i + 1));
    assert.ok(tally, 'the tally is answered');
    assert.equal(tally.count, 50, 'the tally counts the probes and not itself');
    console.log(`webrtc: candidates ${r.candidates.join(' | ')}; opened in ${Math.round(r.openMs)} ms`);
  } finally {
    await link.close();
  }
});

test('a browser whose WebRTC may not use UDP never opens the channel, and the server logs nothing of it', async () => {
  const link = await h.shapedLink();
  try {
    // A firewall on the browser's side that lets TCP through and drops every UDP datagram.
    const { execFileSync } = require('node:child_process');
    const nft = (rule) => execFileSync(link.clientPrefix[0], [...link.clientPrefix.slice(1), 'nft', ...rule.split(' ')]);
    nft('add table inet webrtc');
    nft('add chain inet webrtc out { type filter hook output priority 0 ; }');
    nft('add rule inet webrtc out meta l4proto udp drop');
    const page = await link.browser.newPage();
    await page.goto(link.server.origin + '/');
    const before = link.server.stdout.length;
    const r = await page.evaluate(openChannel, { count: 5, openWithinMs: 3000 });
    assert.equal(r.status, 200);
    assert.equal(r.opened, false);
    assert.deepEqual(r.replies, []);
    assert.equal(link.server.stdout.slice(before), '');
    assert.equal(link.server.stderr, '');
  } finally {
    await link.close();
  }
});
