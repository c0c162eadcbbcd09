/*!
 * Brimlet page options: the keywords of the page address, how each value is
 * read, the settings each sets, and the address the settings dialog writes.
 *
 * Nothing here touches the page; the functions are exported for Node when
 * `module` exists and as `brimletOptions` in the browser.
 */
(function (global) {
  'use strict';

  var STRESS_LEVELS = {
    low: 300, l: 300,
    medium: 600, m: 600,
    high: 900, h: 900,
    veryhigh: 1800, v: 1800,
    extreme: 3600, e: 3600,
    day: 86400, d: 86400,
    year: 31557600, y: 31557600
  };

  var TEST_KINDS = {
    download: 'download', d: 'download',
    upload: 'upload', u: 'upload',
    ping: 'ping', p: 'ping'
  };

  // The page address options: long and short keyword, how the value is read
  // (OPTION_TYPES), the default, the range (above: lowest excluded, max:
  // highest included) and the configured settings it sets, the same value
  // for both directions; an option without settings is one of the address
  // alone. index.html configures each setting as a global of its name, and
  // the default stands where it does not. `panel`: written by the settings
  // panel, which keeps the other options of the address as they were.
  var PAGE_OPTIONS = [
    { name: 'ping', short: 'p', type: 'number', fallback: 10, above: 0, sets: ['pingSamples'] },
    { name: 'out', short: 'o', type: 'number', fallback: 5000, above: 1, sets: ['pingTimeOut'] },
    { name: 'xhr', short: 'x', type: 'number', fallback: 6, above: 0, max: 32, sets: ['dlThreads', 'ulThreads'], panel: true },
    { name: 'stress', short: 's', type: 'seconds', fallback: 12, above: 12, levels: STRESS_LEVELS, sets: ['dlDuration', 'ulDuration'], panel: true },
    { name: 'clean', short: 'c', type: 'percent', fallback: 1.04, max: 4, sets: ['dlAdjust', 'upAdjust'] },
    { name: 'run', short: 'r', type: 'countdown', fallback: null, panel: true },
    { name: 'test', short: 't', type: 'choice', fallback: null, values: TEST_KINDS, panel: true },
    { name: 'loaded', short: 'l', type: 'flag', fallback: true, panel: true }
  ];

  // The page's settings that no address option changes: the global that
  // configures each, and the value taken without it.
  var PAGE_SETTINGS = [
    { name: 'serverList', global: 'brimletServerList', fallback: [{ ServerName: 'Home', Download: 'downloading', Upload: 'upload', ServerIcon: 'DefaultIcon' }] },
    { name: 'jitterFinalSample', fallback: 0.5 },
    { name: 'pingMethod', fallback: 'GET' },
    { name: 'pingFile', fallback: 'Upload' },
    { name: 'ulDataSize', fallback: 30 },
    { name: 'dlDelay', fallback: 300 },
    { name: 'ulDelay', fallback: 300 }
  ];

  // ---------------------------------------------------------------------------
  // Reading the address
  // ---------------------------------------------------------------------------

  function decodeValue(text) {
    try {
      return decodeURIComponent(text);
    } catch (e) {
      return text;
    }
  }

  // Splits the query of a page address into keyword -> value. The whole
  // address is lower-cased first; a keyword without '=' maps to null.
  function parseQuery(href) {
    var address = String(href || '').toLowerCase();
    var hash = address.indexOf('#');
    if (hash >= 0) address = address.slice(0, hash);
    var q = address.indexOf('?');
    var map = {};
    if (q < 0) return map;
    var parts = address.slice(q + 1).split('&');
    for (var i = 0; i < parts.length; i++) {
      var part = parts[i];
      if (part === '') continue;
      var eq = part.indexOf('=');
      if (eq < 0) {
        map[part] = null;
      } else {
        map[part.slice(0, eq)] = decodeValue(part.slice(eq + 1));
      }
    }
    return map;
  }

  function hasOwn(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key);
  }

  // The value of an option given by its long or short keyword; the long one
  // wins. Returns undefined when neither is present, null when present
  // without '='.
  function optionValue(map, longKey, shortKey) {
    if (hasOwn(map, longKey)) return map[longKey];
    if (hasOwn(map, shortKey)) return map[shortKey];
    return undefined;
  }

  function toNumber(value) {
    if (value === null || value === undefined) return NaN;
    return parseFloat(value);
  }

  function toInteger(value) {
    if (value === null || value === undefined) return NaN;
    return parseInt(value, 10);
  }

  // How an option's value (null without '=') is read: the value its
  // settings take, or undefined to leave them as configured.
  var OPTION_TYPES = {
    // a number in the range, else the default
    number: function (v, o) {
      var n = toNumber(v);
      return n > o.above && !(n > o.max) ? n : o.fallback;
    },
    // a named level, or whole seconds in the range
    seconds: function (v, o) {
      if (v === null) return undefined;
      if (hasOwn(o.levels, v)) return o.levels[v];
      var n = toInteger(v);
      return n > o.above ? n : undefined;
    },
    // an overhead allowance in whole per cent up to the range's top; none
    // without a number or below 1
    percent: function (v, o) {
      var n = toInteger(v);
      if (isNaN(n) || n < 1) return 1;
      return n <= o.max ? 1 + n / 100 : undefined;
    },
    // countdown seconds, 0 for none given
    countdown: function (v) {
      var n = toInteger(v);
      return n > 0 ? n : 0;
    },
    // one of the option's named values
    choice: function (v, o) {
      return v !== null && hasOwn(o.values, v) ? o.values[v] : undefined;
    },
    // on when present, unless its value says no
    flag: function (v) {
      return v !== '0' && v !== 'off' && v !== 'no' && v !== 'false';
    }
  };

  // Every configured setting: the global that configures it, the setting's
  // name and the value taken without it.
  function configuredSettings() {
    var list = PAGE_SETTINGS.map(function (s) {
      return { global: s.global || s.name, name: s.name, fallback: s.fallback };
    });
    PAGE_OPTIONS.forEach(function (o) {
      (o.sets || []).forEach(function (name) {
        list.push({ global: name, name: name, fallback: o.fallback });
      });
    });
    return list;
  }

  function pageOption(name) {
    return PAGE_OPTIONS.filter(function (o) { return o.name === name; })[0];
  }

  // Reads the page options from an address. `base` holds the page's
  // configured values; the result holds the effective ones plus `run`
  // (countdown seconds, or null), `test` (single measurement, or null) and
  // `loaded`.
  function parsePageOptions(href, base) {
    base = base || {};
    var map = parseQuery(href);
    var opts = {};
    PAGE_OPTIONS.forEach(function (o) {
      var names = o.sets || [o.name];
      names.forEach(function (name) {
        opts[name] = o.sets && base[name] !== undefined ? base[name] : o.fallback;
      });
      var v = optionValue(map, o.name, o.short);
      if (v === undefined) return;
      var value = OPTION_TYPES[o.type](v, o);
      if (value === undefined) return;
      names.forEach(function (name) { opts[name] = value; });
    });
    return opts;
  }

  // The settings panel's choices -> the query text that selects them.
  // choice: {test: 'full'|'download'|'upload'|'ping', streams, duration,
  // autostart: null (off) or countdown seconds, loaded: true|false}.
  // A single-measurement kind starts at once by itself, so for those
  // "at once" needs no `run` and "off" does not exist. Latency under load is
  // measured unless turned off, so only "off" is written.
  function settingsQuery(choice) {
    var parts = [];
    var single = choice.test && choice.test !== 'full';
    if (single) parts.push('test=' + choice.test);
    if (choice.streams && choice.streams !== pageOption('xhr').fallback) parts.push('xhr=' + choice.streams);
    if (choice.duration && choice.duration > pageOption('stress').above) parts.push('stress=' + choice.duration);
    if (choice.autostart !== null && choice.autostart !== undefined && !(single && !(choice.autostart > 0))) {
      parts.push(choice.autostart > 0 ? 'run=' + choice.autostart : 'run');
    }
    if (choice.loaded === false) parts.push('loaded=off');
    return parts.join('&');
  }

  // Effective options -> the settings panel's choices (the inverse of
  // settingsQuery for the values the panel offers).
  function settingsFromOptions(opts) {
    var test = opts.test || 'full';
    var autostart = opts.run === null || opts.run === undefined ? null : opts.run;
    if (test !== 'full' && autostart === null) autostart = 0;
    return {
      test: test,
      streams: opts.dlThreads,
      duration: opts.dlDuration,
      autostart: autostart,
      loaded: !!opts.loaded
    };
  }

  // Address options the settings panel writes; any other option typed into
  // the address is kept as it was.
  var MANAGED_KEYS = PAGE_OPTIONS.filter(function (o) { return o.panel; }).reduce(function (keys, o) {
    return keys.concat([o.name, o.short]);
  }, []);

  // The page address after Apply: the page's own options that the panel
  // does not manage, then the panel's choices.
  function settingsHref(pathname, search, choice) {
    var kept = [];
    var parts = String(search || '').replace(/^\?/, '').split('&');
    for (var i = 0; i < parts.length; i++) {
      if (parts[i] === '') continue;
      var key = decodeValue(parts[i].split('=')[0]).toLowerCase();
      if (MANAGED_KEYS.indexOf(key) < 0) kept.push(parts[i]);
    }
    var q = settingsQuery(choice);
    if (q) kept.push(q);
    return pathname + (kept.length ? '?' + kept.join('&') : '');
  }

  var api = {
    PAGE_OPTIONS: PAGE_OPTIONS,
    parseQuery: parseQuery,
    optionValue: optionValue,
    pageOption: pageOption,
    configuredSettings: configuredSettings,
    parsePageOptions: parsePageOptions,
    settingsQuery: settingsQuery,
    settingsFromOptions: settingsFromOptions,
    settingsHref: settingsHref
  };

  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  global.brimletOptions = api;
})(typeof window !== 'undefined' ? window : this);
