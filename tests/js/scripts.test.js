'use strict';
// The page loads every script the client takes functions from, before the client.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const web = path.join(__dirname, '..', '..', 'web');
const scripts = path.join(web, 'assets', 'js');
// The scripts a page loads, in order.
function scriptsOf(page) {
  const html = fs.readFileSync(path.join(web, page), 'utf8');
  return [...html.matchAll(/<script src="\/?assets\/js\/([^"]+)"><\/script>/g)].map((m) => m[1]);
}
const loaded = scriptsOf('index.html');

// The file that sets the browser global `name`.
function definer(name) {
  const files = fs.readdirSync(scripts).filter((f) => /\.js$/.test(f) && !/\.min\.js$/.test(f));
  const found = files.filter((f) => fs.readFileSync(path.join(scripts, f), 'utf8').includes(`global.${name} = `));
  assert.equal(found.length, 1, `one script sets ${name}: ${found}`);
  return found[0];
}

test('every script the client reads a global of is loaded before it', () => {
  const client = fs.readFileSync(path.join(scripts, 'app-2.5.4.js'), 'utf8');
  const used = [...new Set([...client.matchAll(/global\.(brimlet\w+) \|\|/g)].map((m) => m[1]))];
  assert.deepEqual(used.sort(), ['brimletChart', 'brimletLoss', 'brimletMeter', 'brimletOptions', 'brimletShape']);
  const at = loaded.indexOf('app-2.5.4.js');
  assert.ok(at >= 0, 'index.html loads the client');
  for (const name of used) {
    const file = definer(name);
    assert.ok(loaded.indexOf(file) >= 0 && loaded.indexOf(file) < at, `${file} (${name}) is loaded before the client`);
  }
});

test('every script the page loads is shipped', () => {
  for (const file of loaded) assert.ok(fs.existsSync(path.join(scripts, file)), file);
});

test('the results page loads what its script and the client take from other scripts, before them', () => {
  const results = scriptsOf('results.html');
  const script = fs.readFileSync(path.join(scripts, 'results.js'), 'utf8');
  const client = fs.readFileSync(path.join(scripts, 'app-2.5.4.js'), 'utf8');
  const wanted = [['results.js', [...new Set([...script.matchAll(/global\.(brimlet(?:Shape|History|Formats))\b/g)].map((m) => m[1]))]],
    ['app-2.5.4.js', [...new Set([...client.matchAll(/global\.(brimlet\w+) \|\|/g)].map((m) => m[1]))]]];
  assert.deepEqual(wanted[0][1].sort(), ['brimletFormats', 'brimletHistory', 'brimletShape']);
  for (const [user, names] of wanted) {
    const at = results.indexOf(user);
    assert.ok(at >= 0, `results.html loads ${user}`);
    for (const name of names) {
      const file = name === 'brimletFormats' ? 'app-2.5.4.js' : definer(name);
      assert.ok(results.indexOf(file) >= 0 && results.indexOf(file) < at, `${file} (${name}) is loaded before ${user}`);
    }
  }
  for (const file of results) assert.ok(fs.existsSync(path.join(scripts, file)), file);
});
