// Applies the stored theme before the first paint. A separate file because the page's
// content security policy refuses inline scripts.
(function () {
  'use strict';
  var tema = 'light';
  try {
    if (window.localStorage.getItem('telvix:tema') === 'dark') tema = 'dark';
  } catch (e) {
    // storage unavailable: light theme
  }
  document.documentElement.setAttribute('data-theme', tema);
})();
