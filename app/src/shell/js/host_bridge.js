// hostBridge: the page's way to call host commands and listen to host events.
// Calls go to the relay in the bridge's isolated world as JSON strings; the
// relay adds this document's own address, so the host judges every call by
// the document that made it.
(function () {
  'use strict';
  if (window.hostBridge) return;
  var CALL = 'parlour-bridge:call';
  var REPLY = 'parlour-bridge:reply';
  var EVENT = 'parlour-bridge:event';
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var CustomEventCtor = window.CustomEvent;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listenOn = EventTarget.prototype.addEventListener;
  var pending = new Map();
  var handlers = new Map();
  var nextId = 1;

  function toBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }

  function encode(id, cmd, args) {
    var message = { id: id, cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      message.raw = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      var text = args === undefined ? '{}' : stringify(args);
      message.args = text === undefined ? 'null' : text;
    }
    return stringify(message);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var message;
      try {
        message = encode(id, cmd, args);
      } catch (e) {
        reject(String(e && e.message !== undefined ? e.message : e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      dispatch.call(window, new CustomEventCtor(CALL, { detail: message }));
    });
  }

  listenOn.call(window, REPLY, function (e) {
    if (typeof e.detail !== 'string') return;
    var reply;
    try { reply = parse(e.detail); } catch (_) { return; }
    var waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if (reply.ok) waiter.resolve(reply.value);
    else waiter.reject(String(reply.error));
  });

  listenOn.call(window, EVENT, function (e) {
    if (typeof e.detail !== 'string') return;
    var message;
    try { message = parse(e.detail); } catch (_) { return; }
    var list = handlers.get(message.event);
    if (!list) return;
    list.slice().forEach(function (handler) {
      try { handler({ event: message.event, payload: message.payload }); } catch (err) { console.error(err); }
    });
  });

  function listen(event, handler) {
    var name = String(event);
    if (typeof handler !== 'function') return Promise.reject('The event handler must be a function.');
    return invoke('listen', { event: name }).then(function () {
      if (!handlers.has(name)) handlers.set(name, []);
      handlers.get(name).push(handler);
      return function unlisten() {
        return invoke('unlisten', { event: name });
      };
    });
  }

  var bridge = {};
  Object.defineProperty(bridge, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(bridge, 'listen', { value: listen, enumerable: true });
  Object.defineProperty(window, 'hostBridge', { value: bridge, enumerable: false });
})();
