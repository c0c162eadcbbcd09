/*
 * Day/night switch. The choice is kept in the cookie "mode" ("dark" or
 * "light", path /); dark mode is the stylesheet link with id "darkmode".
 */
(function () {
  'use strict';

  var STYLESHEET = 'assets/css/darkmode.css';
  var LAYOUTS = ['Desk', 'Mob'];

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

  window.brimletMode = { applyDark: applyDark, applyLight: applyLight, toggle: toggle };

  if (document.readyState === 'complete') init();
  else window.addEventListener('load', init);
  // The interface may appear after this script's load handler has run.
  document.addEventListener('brimlet:ready', init);
})();
