"use strict";
// Deterministic stand-ins for Math.random.

// mulberry32: a small seeded generator, uniform in [0, 1).
function seededRandom(seed = 1) {
  let a = seed >>> 0;
  return function () {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Returns the given values in order; once they run out, asks `then`
// (a constant or a function). `random.count` is the number of draws so far,
// and `random.push(...values)` queues more.
function scriptedRandom(values = [], then = seededRandom(7)) {
  const queue = values.slice();
  const random = function () {
    random.count++;
    if (queue.length) return queue.shift();
    return typeof then === "function" ? then() : then;
  };
  random.count = 0;
  random.push = (...more) => { queue.push(...more); };
  random.pending = () => queue.length;
  return random;
}

module.exports = { seededRandom, scriptedRandom };
