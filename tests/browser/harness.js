'use strict';
// Shared pieces of the browser tests: the real server binary, Debian's
// chromium through playwright-core, and an in-page recorder of the client's
// requests and status line.
//
// The tests expect to run in a private network namespace (run.sh puts them
// there), because the server always takes the first free port of 3000-3009.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const test = require('node:test');
const { chromium } = require('playwright-core');

const ROOT = path.resolve(__dirname, '..', '..');

const CHROMIUM_FLAGS = [
  '--headless',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync'
];

const READY = /服务启动成功（IPv4\+IPv6）：http:\/\/\[::\]:(\d+)\//;

function serverBinary() {
  const bin = process.env.TACHLINE_BIN;
  if (!bin) throw new Error('TACHLINE_BIN must name the tachline server binary');
  if (!fs.existsSync(bin)) throw new Error('TACHLINE_BIN does not exist: ' + bin);
  return path.resolve(bin);
}

// Screenshots go to TACHLINE_SCREENSHOT_DIR, else to screenshots/ in
// TACHLINE_OUT, else next to the build that produced the binary.
function screenshotDir() {
  const dir = process.env.TACHLINE_SCREENSHOT_DIR ||
    path.join(process.env.TACHLINE_OUT || path.dirname(path.dirname(serverBinary())), 'screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch (e) {
      // keep looking
    }
  }
  throw new Error(name + ' not found on PATH');
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The running server: its stdout, the port it took, and a way to stop it.
class Server {
  constructor(proc) {
    this.proc = proc;
    this.stdout = '';
    this.stderr = '';
    this.waiters = [];
    this.exited = false;
    proc.stdout.setEncoding('utf8');
    proc.stderr.setEncoding('utf8');
    proc.stdout.on('data', (chunk) => {
      this.stdout += chunk;
      this.waiters = this.waiters.filter((w) => !w.check());
    });
    proc.stderr.on('data', (chunk) => { this.stderr += chunk; });
    proc.on('exit', (code, signal) => {
      this.exited = true;
      this.exitCode = code;
      this.exitSignal = signal;
      for (const w of this.waiters) w.fail(new Error(`server exited (${code ?? signal}) while waiting for ${w.re}`));
      this.waiters = [];
    });
  }

  // Resolves with the match of re in stdout, searching from offset `from`.
  waitForOutput(re, { timeout = 10000, from = 0 } = {}) {
    return new Promise((resolve, reject) => {
      const waiter = {
        re,
        check: () => {
          const m = this.stdout.slice(from).match(re);
          if (m) {
            clearTimeout(waiter.timer);
            resolve(m);
            return true;
          }
          return false;
        },
        fail: (err) => {
          clearTimeout(waiter.timer);
          reject(err);
        }
      };
      if (waiter.check()) return;
      if (this.exited) {
        reject(new Error('server has exited'));
        return;
      }
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error(`no ${re} in server output after ${timeout} ms:\n${this.stdout.slice(-2000)}`));
      }, timeout);
      this.waiters.push(waiter);
    });
  }

  async stop() {
    if (this.exited) return;
    const done = new Promise((resolve) => this.proc.once('exit', resolve));
    this.proc.kill('SIGTERM');
    const timer = setTimeout(() => { if (!this.exited) this.proc.kill('SIGKILL'); }, 3000);
    await done;
    clearTimeout(timer);
  }
}

// Starts the server binary, optionally behind a command prefix (such as
// nsenter into another namespace), and waits for its ready line.
async function startServer({ prefix = [], host = '127.0.0.1' } = {}) {
  const bin = serverBinary();
  const argv = [...prefix, bin];
  const proc = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'pipe'] });
  const server = new Server(proc);
  const m = await server.waitForOutput(READY, { timeout: 15000 });
  server.port = Number(m[1]);
  server.origin = `http://${host}:${server.port}`;
  return server;
}

// One boxed report from the server's stdout, as label -> value text.
function parseReports(stdout) {
  const reports = [];
  const boxes = stdout.split('╔').slice(1);
  for (const box of boxes) {
    const end = box.indexOf('╚');
    if (end < 0) continue;
    const rows = {};
    for (const line of box.slice(0, end).split('\n')) {
      const m = line.match(/^║ (.*?)\s*║$/);
      if (!m) continue;
      const row = m[1];
      const colon = row.indexOf(':');
      if (colon < 0) continue;
      rows[row.slice(0, colon).trim()] = row.slice(colon + 1).trim();
    }
    if (Object.keys(rows).length) reports.push(rows);
  }
  return reports;
}

async function launchBrowser({ executablePath, args: extra = [] } = {}) {
  const args = [...CHROMIUM_FLAGS, ...extra];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // playwright starts every launch with a fresh temporary --user-data-dir.
  return chromium.launch({
    executablePath: executablePath || findOnPath('chromium'),
    args,
    timeout: 30000
  });
}

// Runs in the page before any of its scripts: records every
// XMLHttpRequest the client makes and every change of the status line and
// read-out (desktop layout; the mobile one carries the same texts).
function pageRecorder() {
  const xhr = [];
  const fetches = [];
  const statuses = [];
  const readouts = [];
  window.__tl = { xhr, fetches, statuses, readouts };
  const fetch = window.fetch;
  window.fetch = function (url, ...rest) {
    fetches.push({ url: String(url), start: performance.now() });
    return fetch.call(this, url, ...rest);
  };
  const live = new Set();
  const proto = XMLHttpRequest.prototype;
  const open = proto.open;
  const send = proto.send;
  const setHeader = proto.setRequestHeader;
  proto.open = function (method, url, ...rest) {
    this.__tl = { method: String(method).toUpperCase(), url: String(url), headers: {} };
    return open.call(this, method, url, ...rest);
  };
  proto.setRequestHeader = function (name, value) {
    if (this.__tl) this.__tl.headers[String(name).toLowerCase()] = String(value);
    return setHeader.call(this, name, value);
  };
  proto.send = function (body) {
    const rec = this.__tl;
    if (rec) {
      rec.start = performance.now();
      let others = 0;
      for (const x of live) if (x !== this && x.readyState >= 1 && x.readyState <= 3) others += 1;
      // requests still open when this one is sent
      rec.inFlightAtSend = others;
      // sent from another request's event handler (a stream re-requesting,
      // the next probe), as opposed to a timer starting a new stream
      const ev = window.event;
      rec.chained = !!(ev && ev.target instanceof XMLHttpRequest);
      rec.bodySize = body == null ? 0 : (body.size !== undefined ? body.size : body.byteLength);
      rec.bodyType = body == null ? null : Object.prototype.toString.call(body);
      live.add(this);
      // aborted by the page (a phase's end), as opposed to failed on the network
      this.addEventListener('abort', () => { rec.aborted = true; });
      this.addEventListener('loadend', () => {
        rec.end = performance.now();
        rec.status = this.status;
        live.delete(this);
      });
      xhr.push(rec);
    }
    return send.call(this, body);
  };
  let lastStatus = null;
  let lastReadout = null;
  const observer = new MutationObserver(() => {
    const status = document.getElementById('statusDesk');
    if (status && status.textContent !== lastStatus) {
      lastStatus = status.textContent;
      statuses.push({ t: performance.now(), text: lastStatus });
      if (typeof window.__tlStatus === 'function') window.__tlStatus(lastStatus);
    }
    const readout = document.getElementById('readoutDesk');
    if (readout && readout.textContent !== lastReadout) {
      lastReadout = readout.textContent;
      readouts.push({ t: performance.now(), text: lastReadout });
    }
  });
  observer.observe(document, { subtree: true, childList: true, characterData: true });
}

// Holds the phase length the page configures as globals (index.html: dlDuration, ulDuration)
// at `seconds`, for tests that look at what a phase shows, not at how long it lasts. The page
// configures them with `var`, which keeps a property already on the window and assigns through it.
function pinPhaseSeconds(seconds) {
  for (const name of ['dlDuration', 'ulDuration']) {
    Object.defineProperty(window, name, { get: () => seconds, set: () => {}, configurable: true });
  }
}

// A page with the recorder installed and every network request logged; phaseSeconds, when
// given, shortens both phases (see pinPhaseSeconds).
async function openPage(browser, { viewport = { width: 1280, height: 800 }, colorScheme = 'light', cookies = [], onStatus, phaseSeconds } = {}) {
  const context = await browser.newContext({ viewport, colorScheme });
  if (cookies.length) await context.addCookies(cookies);
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (req) => requests.push({ t: Date.now(), method: req.method(), url: req.url(), req }));
  page.on('pageerror', (err) => errors.push(err));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !/发送测速结果|Failed to load resource/.test(msg.text())) errors.push(new Error(msg.text()));
  });
  if (onStatus) await page.exposeFunction('__tlStatus', onStatus);
  await page.addInitScript(pageRecorder);
  if (phaseSeconds) await page.addInitScript(pinPhaseSeconds, phaseSeconds);
  return { context, page, requests, errors };
}

async function pageLog(page) {
  return page.evaluate(() => ({
    xhr: window.__tl.xhr.map((r) => ({ ...r })),
    fetches: window.__tl.fetches.slice(),
    statuses: window.__tl.statuses.slice(),
    readouts: window.__tl.readouts.slice(),
    loadEnd: performance.getEntriesByType('navigation')[0].loadEventEnd
  }));
}

// Waits until the engine has been created and the intro view is up.
async function waitReady(page) {
  await page.waitForFunction(() => document.documentElement.classList.contains('brimlet-ready'), null, { timeout: 10000 });
}

async function waitStatus(page, text, timeout) {
  await page.waitForFunction((t) => {
    const el = document.getElementById('statusDesk');
    return el && el.textContent === t;
  }, text, { timeout, polling: 50 });
}

// Groups of `Status`-line texts with repeats removed, start-up text dropped.
function statusSequence(statuses) {
  const out = [];
  for (const s of statuses) {
    if (s.text === '' || s.text === 'Ready') continue;
    if (out[out.length - 1] !== s.text) out.push(s.text);
  }
  return out;
}

// A mouse click in the middle of an element, as a person would make it
// (the start button's breathing halo defeats playwright's stability wait).
async function clickCenter(page, selector) {
  const box = await page.locator(selector).boundingBox();
  if (!box) throw new Error(selector + ' is not visible');
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

function queryOf(url) {
  return Object.fromEntries(new URL(url).searchParams);
}

// Largest number of requests of the list open at the same time.
function maxConcurrent(list) {
  return list.reduce((m, r) => Math.max(m, r.inFlightAtSend + 1), 0);
}

/**
 * One server and one browser for all tests of a file: started before the first test,
 * stopped after the last. The returned object holds them as `server` and `browser`.
 */
function sharedServerAndBrowser() {
  const shared = { server: null, browser: null };
  test.before(async () => {
    shared.server = await startServer();
    shared.browser = await launchBrowser();
  });
  test.after(async () => {
    if (shared.browser) await shared.browser.close();
    if (shared.server) await shared.server.stop();
  });
  return shared;
}

// The shaped-network lab: client, router and server namespaces (tests/harness/netlab.sh).
const NETLAB = path.join(ROOT, 'tests', 'harness', 'netlab.sh');

function netlab(...args) {
  return require('node:child_process').execFileSync(NETLAB, args, { encoding: 'utf8' }).trim();
}

// The TCP payload of a full frame and the frame, in bytes: tbf meters whole frames, so a
// rate carries payload / frame of it as goodput.
function wireFrame() {
  const [payload, frame] = netlab('share').split(' ').map(Number);
  return { payload, frame, share: payload / frame };
}

/**
 * The browser and the server in the lab's client and server namespaces, joined
 * through its router, whose ends towards each side are shaped with tbf (rates
 * in Mbit/s, queue depth as tbf's `latency`). Queues in a forwarding hop fill
 * as on a real router; the sender's own qdisc would push back on its TCP instead
 * (`at: 'senders'` shapes there: the server's end for the download, the browser's
 * for the upload). Returns {server, browser, clientPrefix, serverPrefix, pid(role), router(argv),
 * routerEnds, close()}.
 */
async function shapedLink({ downMbit, upMbit, latency = '25ms', at = 'router', browserArgs = [] } = {}) {
  const { execFileSync } = require('node:child_process');
  const link = { server: null, browser: null, tmp: fs.mkdtempSync(path.join(os.tmpdir(), 'tachline-shaped-')) };
  const lab = path.join(link.tmp, 'lab');
  link.close = async () => {
    if (link.browser) await link.browser.close();
    if (link.server) await link.server.stop();
    netlab('down', lab);
    fs.rmSync(link.tmp, { recursive: true, force: true });
  };
  try {
    netlab('up', lab, '--owner', String(process.pid));
    // Without rates the link is left as it is: a plain LAN between the two.
    if (downMbit !== undefined) {
      netlab('shape', lab, '--down', String(downMbit), '--up', String(upMbit), '--queue', latency, '--at', at);
    }
    // what runs a command in the browser's namespace, e.g. the terminal client beside it
    link.clientPrefix = [NETLAB, 'exec', lab, 'client'];
    link.serverPrefix = [NETLAB, 'exec', lab, 'server'];
    // the process holding a namespace: /proc/PID/net/dev is that namespace's
    link.pid = (role) => Number(netlab('pid', lab, role));
    // a command in the router, e.g. to take one of its ends down
    link.router = (argv) => execFileSync(NETLAB, ['exec', lab, 'router', ...argv]);
    // the router's ends towards the browser and towards the server
    link.routerEnds = [netlab('device', lab, 'client'), netlab('device', lab, 'server')];
    link.clientAddress = netlab('address', 'client');
    link.server = await startServer({ prefix: link.serverPrefix, host: netlab('address', 'server') });
    const wrapper = path.join(link.tmp, 'chromium-in-netns');
    fs.writeFileSync(wrapper, `#!/bin/sh\nexec ${NETLAB} exec ${lab} client ${findOnPath('chromium')} "$@"\n`);
    fs.chmodSync(wrapper, 0o755);
    link.browser = await launchBrowser({ executablePath: wrapper, args: browserArgs });
  } catch (err) {
    await link.close();
    throw err;
  }
  return link;
}

/**
 * Contrast ratio of the text of the first element matching each selector
 * against the nearest opaque background behind it (its HTML ancestors';
 * SVG shapes are passed over, so SVG text is measured on the page colour).
 * Returns selector -> ratio, or null when nothing matches.
 */
async function contrastRatios(page, selectors) {
  return page.evaluate((list) => {
    const rgba = (text) => {
      const parts = text.match(/rgba?\(([^)]+)\)/)[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return parts.length === 3 ? [...parts, 1] : parts;
    };
    const lum = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        v /= 255;
        return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const background = (el) => {
      for (let e = el; e; e = e.parentElement) {
        if (e instanceof SVGElement) continue;
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0.99) return c;
      }
      return [255, 255, 255, 1];
    };
    const out = {};
    for (const sel of list) {
      const el = document.querySelector(sel);
      if (!el) { out[sel] = null; continue; }
      const style = getComputedStyle(el);
      const fg = rgba(el instanceof SVGElement ? style.fill : style.color);
      const [a, b] = [lum(fg), lum(background(el))].sort((x, y) => y - x);
      out[sel] = Math.round((a + 0.05) / (b + 0.05) * 100) / 100;
    }
    return out;
  }, selectors);
}

module.exports = {
  ROOT,
  shapedLink,
  wireFrame,
  contrastRatios,
  CHROMIUM_FLAGS,
  startServer,
  parseReports,
  launchBrowser,
  sharedServerAndBrowser,
  openPage,
  pageLog,
  waitReady,
  waitStatus,
  statusSequence,
  queryOf,
  clickCenter,
  maxConcurrent,
  screenshotDir,
  findOnPath,
  sleep
};

// ---------------------------------------------------------------------------
// Accessibility and look: axe-core, colour contrast, sizes.

const AXE_PATH = require.resolve('axe-core/axe.min.js');

// axe-core's violations in the page as it is now, each reduced to its rule,
// impact and the elements it names.
async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) {
    await page.addScriptTag({ path: AXE_PATH });
  }
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map((v) => ({
    id: v.id,
    impact: v.impact,
    nodes: v.nodes.map((n) => n.target.join(' '))
  }));
}

// Runs in the page: the colours an element paints and the contrast between
// colours, following SVG gradients to their stops and compositing
// translucent layers over the ones below them.
function pageColours() {
  function parse(text) {
    const m = String(text).match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  }
  function over(top, bottom) {
    const a = top.a;
    return { r: top.r * a + bottom.r * (1 - a), g: top.g * a + bottom.g * (1 - a), b: top.b * a + bottom.b * (1 - a), a: 1 };
  }
  function luminance(c) {
    const lin = (v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
  }
  function ratio(a, b) {
    const x = luminance(a);
    const y = luminance(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  }
  function withAlpha(c, alpha) {
    return c ? { ...c, a: c.a * alpha } : null;
  }
  // The opacity of el and of its ancestors up to the root.
  function opacity(el) {
    let o = 1;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) o *= Number(getComputedStyle(e).opacity);
    return o;
  }
  // Every colour an SVG paint or a CSS background puts down: one colour, or
  // each stop of a gradient.
  function paints(el, what) {
    const cs = getComputedStyle(el);
    const alpha = opacity(el) * (what === 'fill' ? Number(cs.fillOpacity) : what === 'stroke' ? Number(cs.strokeOpacity) : 1);
    if (what === 'background') {
      const image = cs.backgroundImage;
      const stops = (image && image !== 'none' && image.match(/rgba?\([^)]+\)/g)) || [];
      if (stops.length) return stops.map((c) => withAlpha(parse(c), alpha));
      return [withAlpha(parse(cs.backgroundColor), alpha)];
    }
    const value = what === 'outline' ? cs.outlineColor : what === 'color' ? cs.color : cs[what];
    const ref = value.match(/url\("?[^#]*#([^")]+)"?\)/);
    if (ref) {
      const grad = el.ownerDocument.getElementById(ref[1]);
      return [...grad.querySelectorAll('stop')].map((s) => {
        const sc = getComputedStyle(s);
        return withAlpha(parse(sc.stopColor), alpha * Number(sc.stopOpacity));
      });
    }
    return [withAlpha(parse(value), alpha)];
  }
  // What draws an element: a symbol's current colour, a shape's fill or, if
  // it has none, its stroke; an HTML element's text colour.
  function paintOf(el) {
    if (!(el instanceof SVGElement) || el.tagName === 'use') return 'color';
    return getComputedStyle(el).fill === 'none' ? 'stroke' : 'fill';
  }
  // Colours of a stack of layers, top first, the last one opaque: every
  // combination of the layers' stops, composited.
  function stack(layers) {
    let below = [{ r: 255, g: 255, b: 255, a: 1 }];
    for (const [el, what] of layers.slice().reverse()) {
      const next = [];
      for (const top of paints(el, what)) for (const b of below) next.push(over(top, b));
      below = next;
    }
    return below;
  }
  return { parse, over, ratio, paints, paintOf, stack };
}

// Smallest contrast between the paint of `fg` (what: 'fill', 'stroke',
// 'color', default by element) and the composited layers `bg` (selectors,
// top first, each [selector, what]); also returns the font size in CSS px.
async function contrast(page, fg, bg, what) {
  return page.evaluate(({ fg, bg, what, colours }) => {
    const c = new Function('return (' + colours + ')()')();
    const el = document.querySelector(fg);
    if (!el) throw new Error('no element ' + fg);
    const layers = bg.map(([sel, how]) => {
      const b = document.querySelector(sel);
      if (!b) throw new Error('no element ' + sel);
      return [b, how || (b instanceof SVGElement ? 'fill' : 'background')];
    });
    const below = c.stack(layers);
    let min = Infinity;
    for (const top of c.paints(el, what || c.paintOf(el))) {
      for (const b of below) min = Math.min(min, c.ratio(c.over(top, b), b));
    }
    const cs = getComputedStyle(el);
    const scale = el.getScreenCTM ? el.getScreenCTM().a : 1;
    return { ratio: min, px: parseFloat(cs.fontSize) * scale, bold: Number(cs.fontWeight) >= 700 };
  }, { fg, bg, what, colours: pageColours.toString() });
}

// Every text and every control that is rendered now, with its font size or
// box in CSS px.
async function renderedSizes(page) {
  return page.evaluate(() => {
    const shown = (el) => {
      if (!el.getClientRects().length) return false;
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) return false;
      for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
        const cs = getComputedStyle(e);
        if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false;
      }
      return true;
    };
    const name = (el) => (el.id ? '#' + el.id : el.tagName.toLowerCase() + (el.className && el.className.baseVal !== undefined ? '.' + el.className.baseVal.split(' ')[0] : el.className ? '.' + String(el.className).split(' ')[0] : '')) +
      ' "' + (el.textContent || '').trim().slice(0, 30) + '"';
    const texts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = new Set();
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const el = n.parentElement;
      if (!el || seen.has(el) || el.closest('script, style, title, option') || !shown(el)) continue;
      seen.add(el);
      const scale = el instanceof SVGElement && el.getScreenCTM ? el.getScreenCTM().a : 1;
      texts.push({ name: name(el), px: parseFloat(getComputedStyle(el).fontSize) * scale });
    }
    const controls = [];
    for (const el of document.querySelectorAll('button, select, input, a[href], [role="button"], [tabindex]:not([tabindex="-1"])')) {
      if (!shown(el)) continue;
      const r = el.getBoundingClientRect();
      controls.push({ name: name(el), width: r.width, height: r.height });
    }
    return { texts, controls };
  });
}

// Pairs of rendered interface (SVG) texts whose boxes overlap, as
// '"a" on "b"'; texts in hidden parts do not count.
function overlappingTexts(page) {
  return page.evaluate(() => {
    const shown = (e) => {
      for (let x = e; x && x.nodeType === 1; x = x.parentElement) {
        const cs = getComputedStyle(x);
        if (cs.display === 'none' || cs.visibility === 'hidden' || Number(cs.opacity) === 0) return false;
      }
      return e.getClientRects().length > 0;
    };
    const boxes = [...document.querySelectorAll('svg text')].filter((e) => e.textContent.trim() && shown(e))
      .map((e) => ({ text: e.textContent.trim(), r: e.getBoundingClientRect() })).filter((b) => b.r.width > 0);
    const out = [];
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i].r;
        const b = boxes[j].r;
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) out.push(`"${boxes[i].text}" on "${boxes[j].text}"`);
      }
    }
    return out;
  });
}

module.exports.axeViolations = axeViolations;
module.exports.overlappingTexts = overlappingTexts;
module.exports.contrast = contrast;
module.exports.renderedSizes = renderedSizes;

// The layout the page shows at a viewport: 'Land' on a low wide window short
// of a desktop (a phone on its side), else 'Desk' from 768 px, else 'Mob'.
function layoutOf(viewport) {
  if (viewport.height <= 500 && viewport.width / viewport.height >= 1.5 && viewport.width <= 1023) return 'Land';
  return viewport.width >= 768 ? 'Desk' : 'Mob';
}

const STATE_QUERIES = {
  intro: '', settings: '', running: '?test=download&xhr=1', finished: '?test=ping', error: '?test=ping',
  noanswer: '', explain: '?test=ping', history: ''
};

// Three results in the history, as the page stores them.
function historyFixture(now) {
  const e = (i, extra) => ({ id: 'fixture-' + i, time: now - i * 3600000, server: '192.168.178.20:3000', ping: 0.4, jitter: 0.1,
    loaded: null, download: 941.37, upload: 932.04, label: '', ...extra });
  return [e(0, { loaded: 36.5, label: 'kitchen, 5 GHz' }), e(1, { download: null, upload: 87.5, label: '-70 dBm, far room' }), e(2, { ping: 12.3, jitter: 3.4 })];
}
const PROBES = '**/upload?n=*';

// Brings an open page into one of the states a user meets: 'intro' (loaded,
// intro view shown), 'settings' (the panel opened with the gear), 'running'
// (a single-stream download under way) or 'finished' (a latency-only test
// done) or 'error' (every latency probe refused: "Network Error"). The
// settings state opens the panel on the page as it is.
async function enterState(session, origin, state) {
  const { page } = session;
  const L = session.layout;
  const query = STATE_QUERIES[state];
  if (query === undefined) throw new Error('no page state ' + state);
  // a route left by the state before (the page is about to be replaced)
  if (session.state === 'noanswer') await page.unroute(PROBES);
  if (state === 'error') await page.route(PROBES, (route) => route.abort('connectionrefused'));
  // probes that are never answered, as over a dead route
  if (state === 'noanswer') await page.route(PROBES, () => {});
  if (state !== 'settings' || !session.state) {
    await page.goto(origin + '/' + query);
    await waitReady(page);
    const view = ['intro', 'settings', 'noanswer', 'history'].includes(state) ? 'intro' : 'test';
    // the view has faded in completely
    await page.waitForFunction((id) => document.getElementById(id).style.opacity === '1', view + L, { timeout: 10000 });
  }
  if (state === 'settings') {
    await clickCenter(page, '#settingsButton' + L);
    await page.waitForSelector('.settings-card', { state: 'visible', timeout: 5000 });
  } else if (state === 'running') {
    await waitStatus(page, 'Testing download speed..', 10000);
  } else if (state === 'finished') {
    await waitStatus(page, 'All done', 10000);
  } else if (state === 'error') {
    await waitStatus(page, 'Check your network connection status.', 10000);
    await page.unroute(PROBES);
  } else if (state === 'noanswer') {
    await clickCenter(page, '#startButton' + L);
    await waitStatus(page, 'No answer from the server yet\u2026', 10000);
  } else if (state === 'explain') {
    await waitStatus(page, 'All done', 10000);
    await page.locator('#pingInfo' + L).scrollIntoViewIfNeeded();
    await clickCenter(page, '#pingInfo' + L);
    await page.waitForSelector('#explainBubble', { state: 'visible', timeout: 5000 });
  } else if (state === 'history') {
    await page.evaluate((list) => localStorage.setItem('brimlet.history', JSON.stringify(list)), historyFixture(Date.now()));
    await page.click('#historyButton');
    await page.waitForSelector('#historyPanel', { state: 'visible', timeout: 5000 });
  }
  session.state = state;
}

// A new page (see openPage) brought into `state` (see enterState).
async function openInState(browser, origin, state, { viewport = { width: 1366, height: 768 }, colorScheme = 'light' } = {}) {
  const session = await openPage(browser, { viewport, colorScheme });
  session.layout = layoutOf(viewport);
  await enterState(session, origin, state);
  return session;
}

// The desktop and the phone size the look is checked at.
const LOOK_VIEWPORTS = [
  { width: 1366, height: 768 },
  { width: 390, height: 844 }
];

// Runs body(session, key) in one subtest per colour scheme and viewport, each
// on a fresh page (see openPage) that knows its layout; key names the case.
async function eachModeAndViewport(t, browser, body, viewports = LOOK_VIEWPORTS) {
  for (const colorScheme of ['light', 'dark']) {
    for (const viewport of viewports) {
      const key = `${colorScheme} ${viewport.width}`;
      await t.test(key, async () => {
        const session = await openPage(browser, { viewport, colorScheme });
        session.layout = layoutOf(viewport);
        await body(session, key);
        await session.context.close();
      });
    }
  }
}

// ---------------------------------------------------------------------------
// The chart of a finished test against what the page showed while it ran.

// Texts in order, repeats removed.
function distinct(texts) {
  return texts.filter((t, i) => i === 0 || t !== texts[i - 1]);
}

// Whether `part` stands in `whole` as one unbroken run.
function containsRun(whole, part) {
  outer: for (let i = 0; i + part.length <= whole.length; i++) {
    for (let j = 0; j < part.length; j++) if (whole[i + j] !== part[j]) continue outer;
    return true;
  }
  return false;
}

// Asserts, on a page whose test has finished, that each direction's chart points
// are the live figures the gauge showed, one per tick (an upload's, when the server
// counted it, the same ticks by its count), and that each line of the
// chart, read back through the speed axis's labels, plots those points. Returns
// what the engine recorded of each direction.
async function assertChartIsWhatWasShown(page) {
  const assert = require('node:assert/strict');
  const log = await pageLog(page);
  const recorded = await page.evaluate(() => {
    const e = window.brimletEngine;
    const pick = (d) => ({ series: d.series, probes: d.probes, samples: d.samples, ran: d.ran, source: d.seriesSource || null });
    return { download: pick(e.dl), upload: pick(e.ul) };
  });
  // Each tick's point is the figure the gauge showed at that tick: the
  // series, formatted as the readout formats it, ran through the readout.
  const shown = distinct(log.readouts.map((r) => r.text));
  await page.locator('#shapeChart svg').waitFor({ state: 'attached', timeout: 5000 });
  const drawn = await page.evaluate(() => {
    const svg = document.querySelector('#shapeChart svg');
    const axis = svg.querySelector('.chart-axes');
    return {
      grid: [...axis.querySelectorAll('.chart-grid')].map((l) => Number(l.getAttribute('y1'))),
      labels: [...axis.querySelectorAll('.chart-label:not(.chart-unit)')].map((l) => l.textContent),
      lines: Object.fromEntries([...svg.querySelectorAll('polyline.chart-line')].map((p) =>
        [p.dataset.direction, p.getAttribute('points').trim().split(/\s+/).map((xy) => xy.split(',').map(Number))]))
    };
  });
  // the axis's lowest mark is 0, its highest the label of its top line
  const topLabel = drawn.labels[drawn.grid.length - 1];
  const top = parseFloat(topLabel) * (/k$/.test(topLabel) ? 1000 : 1);
  const [zeroY, topY] = [drawn.grid[0], drawn.grid[drawn.grid.length - 1]];
  const mbpsPerPx = top / (zeroY - topY);
  for (const dir of ['download', 'upload']) {
    const d = recorded[dir];
    if (!d.ran) continue;
    assert.ok(d.series.length >= 50, `${dir}: ${d.series.length} ticks`);
    // an upload the server counted is drawn from its count, one point per shown tick
    if (d.source === 'received') assert.equal(d.series.length, d.samples.length, `${dir}: one point per shown tick`);
    else assert.deepEqual(d.series.map((p) => p.mbps), d.samples.map((v) => Math.round(v * 1000) / 1000), `${dir}: one point per shown tick`);
    // (the points keep 0.001 Mbps, the readout one decimal of the unrounded figure)
    const formatted = distinct(await page.evaluate((s) => s.map((v) => window.brimletFormats.formatFigure(v, 'live') || '0'), d.samples));
    const at = shown.indexOf(formatted[0]);
    assert.ok(containsRun(shown, formatted),
      `${dir}: the recorded ticks are the readouts shown\n${JSON.stringify(formatted.slice(0, 40))}\n${JSON.stringify(shown.slice(at, at + 40))}`);
    for (let i = 1; i < d.series.length; i++) assert.ok(d.series[i].t > d.series[i - 1].t, `${dir}: time runs on at ${i}`);
    // Drawn to 0.1 px, as are the axis's lines: a point may sit 0.15 px off its figure.
    const line = drawn.lines[dir];
    assert.equal(line.length, d.series.length, `${dir}: one point of the line per tick`);
    const [first, last] = [line[0], line[line.length - 1]];
    const pxPerS = (last[0] - first[0]) / (d.series[d.series.length - 1].t - d.series[0].t);
    line.forEach(([x, y], i) => {
      const p = d.series[i];
      assert.ok(Math.abs((zeroY - y) * mbpsPerPx - p.mbps) <= 0.15 * mbpsPerPx,
        `${dir} point ${i} drawn at ${((zeroY - y) * mbpsPerPx).toFixed(2)} Mbps, shown ${p.mbps}`);
      assert.ok(Math.abs(first[0] + (p.t - d.series[0].t) * pxPerS - x) <= 0.15, `${dir} point ${i} at x ${x}, t ${p.t} s`);
    });
  }
  return recorded;
}

module.exports.assertChartIsWhatWasShown = assertChartIsWhatWasShown;

// A finished page brought to a window size and colour scheme, with its chart
// drawn again for the new width.
async function finishedLook(page, viewport, colorScheme) {
  await page.setViewportSize(viewport);
  await page.emulateMedia({ colorScheme });
  await page.waitForFunction((dark) => {
    const link = document.getElementById('darkmode');
    return dark ? !!(link && link.sheet) : !link;
  }, colorScheme === 'dark', { timeout: 5000 });
  await page.waitForFunction(() => {
    const chart = document.getElementById('shapeChart');
    const svg = chart.querySelector('svg');
    return svg && Number(svg.getAttribute('width')) === Math.max(240, Math.min(chart.clientWidth, 960));
  }, null, { timeout: 5000 });
}

module.exports.finishedLook = finishedLook;

// The client's SVG plot in `file` opened in Chromium as a document of its
// own, and a screenshot of it as `screenshot` in the screenshot directory:
// what it holds (phases, speed lines, probes, title, figures), the texts that overlap
// or stick out of it, and every request and console error its opening made.
async function openPlot(browser, file, screenshot) {
  const { pathToFileURL } = require('node:url');
  const context = await browser.newContext({ viewport: { width: 880, height: 900 } });
  try {
    const page = await context.newPage();
    const requests = [];
    const errors = [];
    page.on('request', (req) => requests.push(req.url()));
    page.on('console', (msg) => { if (msg.type() === 'error') errors.push(msg.text()); });
    const url = pathToFileURL(file).href;
    await page.goto(url);
    const found = await page.evaluate(() => {
      const root = document.documentElement;
      const box = root.getBoundingClientRect();
      const texts = [...document.querySelectorAll('text')].map((e) => ({ text: e.textContent, r: e.getBoundingClientRect() }));
      const overlaps = [];
      for (let i = 0; i < texts.length; i++) {
        for (let j = i + 1; j < texts.length; j++) {
          const a = texts[i].r;
          const b = texts[j].r;
          // A pixel of shared edge is not an overlap.
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) {
            overlaps.push(texts[i].text + ' / ' + texts[j].text);
          }
        }
      }
      const outside = texts.filter(({ r }) => r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom)
        .map(({ text }) => text);
      return {
        root: root.localName,
        parseErrors: document.getElementsByTagName('parsererror').length,
        title: document.querySelector('title').textContent,
        summary: (document.querySelector('.summary') || {}).textContent,
        phases: document.querySelectorAll('g.phase').length,
        lines: document.querySelectorAll('.speed-line').length,
        probes: document.querySelectorAll('.probe').length,
        overlaps,
        outside
      };
    });
    await page.screenshot({ path: path.join(screenshotDir(), screenshot), fullPage: true });
    return { ...found, url, requests, errors };
  } finally {
    await context.close();
  }
}

module.exports.openPlot = openPlot;


module.exports.LOOK_VIEWPORTS = LOOK_VIEWPORTS;
module.exports.historyFixture = historyFixture;
module.exports.eachModeAndViewport = eachModeAndViewport;
module.exports.layoutOf = layoutOf;
module.exports.enterState = enterState;
module.exports.openInState = openInState;
