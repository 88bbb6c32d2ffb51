// Runs in the bridge's isolated world of every document. Page scripts cannot
// reach this world's message handler; they hand calls here through DOM
// events, and this relay adds the document's own address before posting.
// The call goes as an object, so the host reads the command name and the
// address before it touches the arguments; a call larger than the bridge
// carries is answered here and never posted.
(function () {
  'use strict';
  var CALL = 'parlour-bridge:call';
  var REPLY = 'parlour-bridge:reply';
  var EVENT = 'parlour-bridge:event';
  // The host's shell/bridge/call_limits.hpp holds the same bound.
  var MAX_CALL_UNITS = 262144;
  var TOO_LARGE = 'The command call is too large for the bridge.';
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parlourBridge;
  if (!channel) return;

  function reply(id, envelope) {
    envelope.id = id;
    window.dispatchEvent(new CustomEvent(REPLY, { detail: JSON.stringify(envelope) }));
  }

  window.addEventListener(CALL, function (e) {
    if (typeof e.detail !== 'string') return;
    var call;
    try { call = JSON.parse(e.detail); } catch (_) { return; }
    if (typeof call !== 'object' || call === null || typeof call.id !== 'number') return;
    var url = String(location.href);
    if (e.detail.length + url.length > MAX_CALL_UNITS) {
      reply(call.id, { ok: false, error: TOO_LARGE });
      return;
    }
    var message = {
      cmd: String(call.cmd),
      args: typeof call.args === 'string' ? call.args : null,
      raw: typeof call.raw === 'string' ? call.raw : null,
      url: url
    };
    channel.postMessage(message).then(function (text) {
      var envelope;
      try { envelope = JSON.parse(text); } catch (_) { envelope = { ok: false, error: 'The host sent an unreadable answer.' }; }
      reply(call.id, envelope);
    }, function (err) {
      reply(call.id, { ok: false, error: String(err && err.message !== undefined ? err.message : err) });
    });
  });

  // Host events arrive here as (name, payload JSON text) arguments.
  window.__parlourDeliver = function (name, payloadText) {
    var payload;
    try { payload = JSON.parse(payloadText); } catch (_) { return; }
    window.dispatchEvent(new CustomEvent(EVENT, { detail: JSON.stringify({ event: name, payload: payload }) }));
  };
})();
