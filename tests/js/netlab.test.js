'use strict';
// The shaped-network lab every shaped test and the accuracy bench build on
// (tests/harness/netlab.sh): the router forwards between the client and the server,
// shapes, delays and drops what it is told and takes it all off again, runs commands
// in a namespace as the same process, and leaves nothing behind.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const NETLAB = path.resolve(__dirname, '../harness/netlab.sh');
const netlab = (...args) => execFileSync(NETLAB, args, { encoding: 'utf8' }).trim();
const onPath = (name) => process.env.PATH.split(':').some((d) => fs.existsSync(path.join(d, name)));

const canRun = process.getuid?.() === 0 && ['ip', 'tc', 'nsenter', 'unshare', 'ping'].every(onPath);
const skip = canRun ? false : 'needs root, iproute2, util-linux and ping';

// The round trip of a few pings from the client to the server, ms (the smallest), and how many came back.
function ping(lab, count = 4) {
  const out = (() => {
    try {
      return execFileSync(NETLAB, ['exec', lab, 'client', 'ping', '-n', '-c', String(count), '-i', '0.2', '-W', '1',
        netlab('address', 'server')], { encoding: 'utf8' });
    } catch (err) {
      return err.stdout || '';
    }
  })();
  const times = [...out.matchAll(/time=([\d.]+) ms/g)].map((m) => Number(m[1]));
  return { min: times.length ? Math.min(...times) : null, replies: times.length };
}

test('the payload share is the payload of a full frame over the frame', () => {
  const [payload, frame, share] = netlab('share').split(' ');
  assert.deepEqual([Number(payload), Number(frame)], [1448, 1514]);
  assert.equal(Number(share), 1448 / 1514);
});

test('a lab forwards, shapes, delays and drops as told, and goes without a trace', { skip, timeout: 60000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tachline-netlab-test-'));
  const lab = path.join(dir, 'lab');
  try {
    netlab('up', lab, '--owner', String(process.pid));
    const holders = ['client', 'router', 'server'].map((role) => Number(netlab('pid', lab, role)));
    const spaces = new Set(holders.map((pid) => fs.readlinkSync(`/proc/${pid}/ns/net`)));
    spaces.add(fs.readlinkSync('/proc/self/ns/net'));
    assert.equal(spaces.size, 4, 'three namespaces of their own');
    assert.equal(ping(lab).replies, 4, 'the router forwards');

    // exec becomes the command: the caller's process id is the command's, in the namespace
    const sleeper = spawn(NETLAB, ['exec', lab, 'server', 'sleep', '30'], { stdio: 'ignore' });
    for (let i = 0; i < 100 && !fs.readFileSync(`/proc/${sleeper.pid}/cmdline`, 'utf8').startsWith('sleep'); i++) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.equal(fs.readlinkSync(`/proc/${sleeper.pid}/ns/net`), fs.readlinkSync(`/proc/${holders[2]}/ns/net`));
    sleeper.kill('SIGKILL');

    netlab('shape', lab, '--down', '20', '--up', '5', '--queue', '10ms');
    const qdiscs = () => netlab('exec', lab, 'router', 'tc', 'qdisc', 'show');
    assert.match(qdiscs(), /tbf \w+: dev rc root .*rate 20Mbit burst 64Kb lat 10ms/);
    assert.match(qdiscs(), /tbf \w+: dev rs root .*rate 5Mbit burst 64Kb lat 10ms/);
    // one direction changed in place, the other kept
    const handle = qdiscs().match(/tbf (\w+:) dev rc/)[1];
    netlab('shape', lab, '--down', '30', '--queue', '100');
    assert.match(qdiscs(), new RegExp(`tbf ${handle} dev rc root .*rate 30Mbit .*lat 100ms`));
    assert.match(qdiscs(), /dev rs root .*rate 5Mbit .*lat 10ms/);

    // at the senders' own ends instead: the server's for the download, the client's for the upload
    netlab('shape', lab, '--down', '40', '--up', '10', '--queue', '25ms', '--at', 'senders');
    assert.doesNotMatch(qdiscs(), /tbf/);
    assert.match(netlab('exec', lab, 'server', 'tc', 'qdisc', 'show', 'dev', 's0'), /tbf .*rate 40Mbit .*lat 25ms/);
    assert.match(netlab('exec', lab, 'client', 'tc', 'qdisc', 'show', 'dev', 'c0'), /tbf .*rate 10Mbit .*lat 25ms/);
    netlab('shape', lab, '--down', '30', '--up', '5', '--queue', '10ms');
    assert.doesNotMatch(netlab('exec', lab, 'client', 'tc', 'qdisc', 'show', 'dev', 'c0'), /tbf/);

    if (onPath('vde_switch') && onPath('wirefilter')) {
      netlab('shape', lab, '--delay', '30');
      assert.equal(netlab('device', lab, 'server'), 'tb');
      // the upload's shaping moved with the server leg
      assert.match(qdiscs(), /dev tb root .*rate 5Mbit .*lat 10ms/);
      const delayed = ping(lab);
      // the wirefilter's timer lets a packet go up to about a millisecond early (59.5 ms seen)
      assert.ok(delayed.min >= 57, `30 ms each way: ${delayed.min} ms`);
      netlab('shape', lab, '--delay', '0');
      assert.equal(netlab('device', lab, 'server'), 'rs');
      assert.match(qdiscs(), /dev rs root .*rate 5Mbit .*lat 10ms/);
      const plain = ping(lab);
      assert.ok(plain.replies === 4 && plain.min < 20, `no delay: ${JSON.stringify(plain)}`);
    }
    if (onPath('nft')) {
      netlab('shape', lab, '--loss', '1000');
      assert.equal(ping(lab, 2).replies, 0, 'every packet dropped');
      // one direction at a time, by the receiver's address; a direction not named is kept
      const rules = () => netlab('exec', lab, 'router', 'nft', 'list', 'chain', 'inet', 'netlab', 'forward');
      netlab('shape', lab, '--loss-up', '5', '--loss-down', '1000');
      assert.match(rules(), /ip daddr 10\.79\.2\.2 numgen random mod 1000 < 5 drop/);
      assert.match(rules(), /ip daddr 10\.79\.1\.2 drop/);
      netlab('shape', lab, '--loss-up', '0');
      assert.doesNotMatch(rules(), /10\.79\.2\.2/);
      assert.match(rules(), /ip daddr 10\.79\.1\.2 drop/);
      assert.equal(ping(lab, 2).replies, 0, 'every answer dropped on its way back');
    }
    netlab('shape', lab, '--off');
    assert.doesNotMatch(qdiscs(), /tbf/);
    assert.equal(ping(lab).replies, 4);

    netlab('down', lab);
    for (let i = 0; i < 100 && holders.some((pid) => fs.existsSync(`/proc/${pid}`)); i++) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.deepEqual(holders.filter((pid) => fs.existsSync(`/proc/${pid}`)), [], 'the holders ended');
    assert.deepEqual(fs.readdirSync(lab), [], 'no state left');
  } finally {
    try { netlab('down', lab); } catch (err) { /* already down */ }
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
