"use strict";
// A logging stand-in for the shell's hostBridge: invoke(cmd, args?) and
// listen(event, handler), with scripted or deferred answers. Handlers get
// { event, payload }, as from the real bridge.

// An answer for `answers` that rejects with `value` (a bare string, as the host does).
function rejectWith(value) {
  return { __reject: true, value };
}

function createFakeBridge({ answers = {}, failListen = {} } = {}) {
  const calls = [];
  const listeners = new Map();
  const deferred = new Map();

  function settle(answer, args) {
    if (typeof answer === "function") {
      try {
        answer = answer(args);
      } catch (e) {
        return Promise.reject(e);
      }
    }
    if (answer && answer.__reject) return Promise.reject(answer.value);
    return Promise.resolve(answer);
  }

  const bridge = {
    invoke(cmd, args) {
      const call = arguments.length > 1 ? { cmd, args, argc: arguments.length } : { cmd, argc: arguments.length };
      calls.push(call);
      const waiting = deferred.get(cmd);
      if (waiting) {
        return new Promise((resolve, reject) => waiting.push({ resolve, reject, call }));
      }
      if (!(cmd in answers)) return Promise.reject("Command " + cmd + " not found");
      return settle(answers[cmd], args);
    },
    listen(event, handler) {
      calls.push({ cmd: "listen", event, argc: arguments.length });
      if (event in failListen) return Promise.reject(failListen[event]);
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(handler);
      return Promise.resolve(() => {});
    }
  };

  return {
    bridge,
    calls,
    answers,
    // The invoke calls of one command.
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
    // Delivers a host event to every handler registered for it.
    emit(event, payload) {
      for (const handler of listeners.get(event) || []) handler({ event, payload });
    },
    listenerCount(event) {
      return (listeners.get(event) || []).length;
    },
    // From now on calls of `cmd` wait; resolve(value) / reject(value)
    // answer the oldest waiting call.
    defer(cmd) {
      if (!deferred.has(cmd)) deferred.set(cmd, []);
      const queue = deferred.get(cmd);
      return {
        get waiting() { return queue.length; },
        resolve(value) { queue.shift().resolve(value); },
        reject(value) { queue.shift().reject(value); }
      };
    }
  };
}

module.exports = { createFakeBridge, rejectWith };
