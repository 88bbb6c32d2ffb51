// Thin purple-on-black scroll bars for every document of the portal web view.
(function () {
  'use strict';
  var css = '*{scrollbar-width:thin;scrollbar-color:#9d6cff #000}::-webkit-scrollbar{width:8px;height:8px;background:#000}::-webkit-scrollbar-thumb{background:#9d6cff;border-radius:4px}::-webkit-scrollbar-track,::-webkit-scrollbar-corner{background:#000}';

  function add() {
    var parent = document.head || document.documentElement;
    if (!parent) return;
    var style = document.createElement('style');
    style.textContent = css;
    parent.appendChild(style);
  }

  // At document creation there is no head yet; add the style once parsed.
  if (document.head) add();
  else document.addEventListener('DOMContentLoaded', add, { once: true });
})();
