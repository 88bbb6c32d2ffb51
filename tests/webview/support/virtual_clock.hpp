// The front end on a virtual clock, for comparing its frames: a
// document-start script takes over requestAnimationFrame, timers,
// performance.now and Date, pauses every animation and transition at the
// virtual time, and gives each script file its own seeded random stream.
// The front end's look test and the run-time benchmark share it.
#pragma once

namespace parlour::testing {

// Virtual time stands still until advanceTo moves it, 50 ms a frame, so the script must run before
// any page script can keep the real timers or Date. Timers fire in order of due time, then of
// scheduling, with the clock set to each one's due time: a 20 ms interval set at 0 fires at 20 and
// 40 in frame 1, then at 60, 80 and 100 in frame 2. Intervals last at least 1 ms, or runTimers
// would never get past a zero one. The frame map is swapped before its callbacks run, so a
// callback that requests another frame gets it in the next step. painted waits on the engine's
// real frames, saved before the override.
inline constexpr const char* kVirtualClock = R"JS(
(() => {
  "use strict";
  const FRAME_MS = 50;
  const realFrame = window.requestAnimationFrame.bind(window);
  const RealDate = Date;
  // Local time, so the clock reads 21:04:05 whatever the time zone.
  const EPOCH = new RealDate(2026, 0, 2, 21, 4, 5).getTime();
  let now = 0;
  let frames = new Map();
  let nextFrameId = 1;
  const timers = new Map();
  let nextTimerId = 1;
  let order = 0;
  const starts = new Map();

  function seeded(seed) {
    return function () {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }
  const streams = { alive: seeded(2909), intro: seeded(1307), other: seeded(4111) };
  Math.random = function () {
    const stack = new Error().stack || "";
    const key = stack.includes("alive.js") ? "alive" : stack.includes("intro.js") ? "intro" : "other";
    return streams[key]();
  };

  performance.now = () => now;
  class VirtualDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(EPOCH + now);
      else super(...args);
    }
    static now() { return EPOCH + now; }
  }
  window.Date = VirtualDate;

  function addTimer(fn, delay, args, repeat) {
    const id = nextTimerId++;
    const ms = Math.max(0, Number(delay) || 0);
    timers.set(id, { at: now + ms, every: repeat ? Math.max(1, ms) : 0, fn, args, order: order++ });
    return id;
  }
  window.setTimeout = (fn, delay, ...args) => addTimer(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => addTimer(fn, delay, args, true);
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  window.requestAnimationFrame = (fn) => { frames.set(nextFrameId, fn); return nextFrameId++; };
  window.cancelAnimationFrame = (id) => { frames.delete(id); };

  function runTimers(until) {
    for (;;) {
      let id = 0, due = null;
      for (const [k, t] of timers)
        if (t.at <= until && (!due || t.at < due.at || (t.at === due.at && t.order < due.order))) { id = k; due = t; }
      if (!due) return;
      now = Math.max(now, due.at);
      if (due.every) { due.at += due.every; due.order = order++; } else timers.delete(id);
      due.fn.apply(window, due.args);
    }
  }

  // Every animation and transition stands still at its own virtual age.
  function hold() {
    for (const a of document.getAnimations()) {
      if (!starts.has(a)) starts.set(a, now);
      a.pause();
      a.currentTime = Math.max(0, now - starts.get(a));
    }
  }

  window.__look = {
    frame: 0,
    hold,
    // Steps the clock to frame `n`: due timers, the animations, then the
    // animation-frame callbacks, in the engine's order.
    advanceTo(n) {
      while (this.frame < n) {
        this.frame++;
        const t = this.frame * FRAME_MS;
        runTimers(t);
        now = t;
        hold();
        const due = frames;
        frames = new Map();
        for (const fn of due.values()) fn(now);
      }
      return now;
    },
    // Resolves once the engine has rendered the held state.
    painted() {
      return new Promise((resolve) => realFrame(() => realFrame(() => realFrame(() => resolve(true)))));
    }
  };
})();
)JS";

}  // namespace parlour::testing
