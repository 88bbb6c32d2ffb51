// The updater's page API. Its command is granted to no page; the program's
// own update commands serve the front end instead.
(function () {
  'use strict';
  var bridge = window.hostBridge;
  if (!bridge || bridge.updater) return;
  Object.defineProperty(bridge, 'updater', {
    value: Object.freeze({
      check: function () { return bridge.invoke('updater:check'); }
    }),
    enumerable: true
  });
})();
