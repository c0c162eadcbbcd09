/*
 * Day/night switch. The choice is kept in the cookie "mode" ("dark" or
 * "light", path /); dark mode is the stylesheet link with id "darkmode".
 */
(function () {
  'use strict';

  var STYLESHEET = 'assets/css/darkmode.css';
  var LAYOUTS = ['Desk', 'Mob', 'Land'];
  // The browser's bar takes the page's background colour.
  var THEME_COLOURS = { day: '#f2f5fa', night: '#0c111d' };

  function savedMode() {
    var m = document.cookie.match(/(?:^|;\s*)mode=([^;]*)/);
    return m ? m[1] : null;
  }

  function saveMode(mode) {
    document.cookie = 'mode=' + mode + '; path=/';
  }

  function prefersDark() {
    return !!(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
  }

  function showIcons(night) {
    for (var i = 0; i < LAYOUTS.length; i++) {
      var day = document.getElementById('dayIcon' + LAYOUTS[i]);
      var moon = document.getElementById('nightIcon' + LAYOUTS[i]);
      if (day) day.style.display = night ? 'none' : '';
      if (moon) moon.style.display = night ? '' : 'none';
    }
    document.documentElement.classList.toggle('night', night);
    var meta = document.querySelector('meta[name="theme-color"]');
    if (meta) meta.setAttribute('content', night ? THEME_COLOURS.night : THEME_COLOURS.day);
  }

  // Follows the system's colour scheme without saving a choice.
  function followSystem(dark) {
    var link = document.getElementById('darkmode');
    if (dark && !link) {
      link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = STYLESHEET;
      link.id = 'darkmode';
      document.head.appendChild(link);
    } else if (!dark && link) {
      link.parentNode.removeChild(link);
    }
    showIcons(dark);
  }

  function applyDark() {
    showIcons(true);
    if (!document.getElementById('darkmode')) {
      var link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = STYLESHEET;
      link.id = 'darkmode';
      document.head.appendChild(link);
      saveMode('dark');
    }
  }

  function applyLight() {
    showIcons(false);
    var link = document.getElementById('darkmode');
    if (link) link.parentNode.removeChild(link);
    saveMode('light');
  }

  function toggle() {
    if (document.getElementById('darkmode')) applyLight();
    else applyDark();
  }

  function init() {
    var mode = savedMode();
    if (mode === 'dark') applyDark();
    else if (mode === 'light') applyLight();
    else if (prefersDark()) applyDark();
    else showIcons(false);
  }

  // The buttons live in the interface, which is put into the page at load:
  // one listener on the document serves both layouts whenever they appear.
  document.addEventListener('click', function (e) {
    var target = e.target;
    if (target && target.closest && target.closest('.mode-toggle')) toggle();
  });
  // Enter and Space on a focused day/night button toggle the mode, and go
  // no further: Enter is also the page's start key.
  document.addEventListener('keydown', function (e) {
    var target = e.target;
    if ((e.key === ' ' || e.key === 'Enter') && target && target.closest && target.closest('.mode-toggle')) {
      e.preventDefault();
      e.stopPropagation();
      toggle();
    }
  }, true);

  // A change of the system's scheme while the page is open is followed,
  // unless the user has chosen a mode here.
  var scheme = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  if (scheme) {
    var onScheme = function (e) {
      if (!savedMode()) followSystem(e.matches);
    };
    if (scheme.addEventListener) scheme.addEventListener('change', onScheme);
    else if (scheme.addListener) scheme.addListener(onScheme);
  }

  window.brimletMode = { applyDark: applyDark, applyLight: applyLight, toggle: toggle };

  if (document.readyState === 'complete') init();
  else window.addEventListener('load', init);
  // The interface may appear after this script's load handler has run.
  document.addEventListener('brimlet:ready', init);
})();
