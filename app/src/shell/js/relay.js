// Runs in the bridge's isolated world of every document. Page scripts cannot
// reach this world's message handler; they hand calls here through DOM
// events, and this relay adds the document's own address before posting.
// The call goes as an object, so the host reads the command name and the
// address before it touches the arguments. Each part of a call is bounded
// by what its command can use (shell/bridge/call_limits.hpp holds the same
// numbers): a call larger than that is answered here and never posted, and
// a diagnostic's message is cut to the part the host keeps.
(function () {
  'use strict';
  var CALL = 'parlour-bridge:call';
  var REPLY = 'parlour-bridge:reply';
  var EVENT = 'parlour-bridge:event';
  var MAX_COMMAND_UNITS = 64;
  var MAX_ADDRESS_UNITS = 65536;
  var ADDRESS_ARGS_UNITS = 65600;
  var DIAG_ARGS_UNITS = 4096;
  var DIAG_KEEP_CODE_POINTS = 400;
  var SMALL_ARGS_UNITS = 1024;
  var TOO_LARGE = 'The command call is too large for the bridge.';
  var channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.parlourBridge;
  if (!channel) return;

  function maxArgsUnits(cmd) {
    if (cmd === 'portal_page_loaded' || cmd === 'install_update') return ADDRESS_ARGS_UNITS;
    if (cmd === 'portal_diag') return DIAG_ARGS_UNITS;
    return SMALL_ARGS_UNITS;
  }

  // The host prints only the message's first code points and ignores other
  // keys: a longer diagnostic goes as exactly that part.
  function cutDiag(args) {
    var value;
    try { value = JSON.parse(args); } catch (_) { return args; }
    if (typeof value !== 'object' || value === null || Array.isArray(value) || typeof value.msg !== 'string') {
      return args;
    }
    var kept = '';
    var count = 0;
    for (var ch of value.msg) {
      if (count++ === DIAG_KEEP_CODE_POINTS) break;
      kept += ch;
    }
    return JSON.stringify({ msg: kept });
  }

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
    var cmd = String(call.cmd);
    var args = typeof call.args === 'string' ? call.args : null;
    var raw = typeof call.raw === 'string' ? call.raw : null;
    var bound = maxArgsUnits(cmd);
    if (cmd === 'portal_diag' && args !== null && args.length > bound) args = cutDiag(args);
    var payload = raw !== null ? raw : args;
    if (cmd.length > MAX_COMMAND_UNITS || url.length > MAX_ADDRESS_UNITS ||
        (payload !== null && payload.length > bound)) {
      reply(call.id, { ok: false, error: TOO_LARGE });
      return;
    }
    var message = { cmd: cmd, args: raw !== null ? null : args, raw: raw, url: url };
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
