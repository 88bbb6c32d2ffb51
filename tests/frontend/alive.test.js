"use strict";
// alive.js: the motes, the clock and the noise canvas.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./helpers/page");
const { scriptedRandom, seededRandom } = require("./helpers/random");

// alive.js alone, so every random draw is its own.
const ALIVE_ONLY = { "intro.js": null, "app.js": null };
const COUNT = 110;

const withoutElement = (id) => (text) => {
  const re = new RegExp(`<(div|canvas|time)[^>]*id="${id}"[^>]*>(</\\1>)?`);
  assert.match(text, re);
  return text.replace(re, "");
};

function motes(page) {
  return [...page.byId("particles").children].map((el) => ({
    el,
    cyan: el.classList.contains("cyan"),
    left: el.style.left,
    duration: el.style.animationDuration,
    delay: el.style.animationDelay,
    width: el.style.width,
    height: el.style.height
  }));
}

const seconds = (text) => {
  assert.match(text, /^-?\d+(\.\d+)?s$/);
  return parseFloat(text);
};

// Invariants that hold for any random numbers. The phases' own draws are
// fixed at the middle of their slices, so the slice of each delay can be
// read back despite the rounding of the written values.
async function checkInvariants(t, { reducedMotion, minDur, maxDur }) {
  const random = scriptedRandom(Array(COUNT).fill(0.5), seededRandom(3));
  const page = await loadPage(t, { scripts: ALIVE_ONLY, random, reducedMotion });
  const list = motes(page);
  assert.equal(list.length, COUNT);
  const phaseSlices = new Set();
  list.forEach((m, i) => {
    assert.equal(m.el.tagName, "DIV");
    assert.match(m.el.className, /^particle( cyan)?$/);
    // The style serialises without trailing zeros; at most the written decimals remain.
    assert.match(m.left, /^\d+(\.\d{1,4})?%$/);
    const left = parseFloat(m.left);
    assert.ok(left >= (i / COUNT) * 100 - 5e-5 && left <= ((i + 1) / COUNT) * 100 + 5e-5, `column of mote ${i}`);

    assert.match(m.duration, /^\d+(\.\d{1,2})?s$/);
    const dur = seconds(m.duration);
    assert.ok(dur >= minDur - 0.005 && dur <= maxDur + 0.005, `duration ${m.duration}`);
    assert.match(m.delay, /^-?\d+(\.\d{1,3})?s$/);
    const delay = seconds(m.delay);
    assert.ok(delay <= 0 && delay >= -dur - 0.005, `delay ${m.delay} of ${m.duration}`);
    phaseSlices.add(Math.floor((-delay / dur) * COUNT));

    assert.match(m.width, /^\d(\.\d{1,2})?px$/);
    assert.equal(m.height, m.width);
    const size = parseFloat(m.width);
    assert.ok(size >= 1.65 && size <= 4.95, m.width);
  });
  // One phase per slice: the shuffle is a permutation of the 110 slices.
  assert.equal(phaseSlices.size, COUNT);
  assert.deepEqual([...phaseSlices].sort((a, b) => a - b), [...Array(COUNT).keys()]);
  assert.equal(page.byId("particles").dataset.populated, "true");
  return page;
}

test("motes: 110, one per column, durations, delays and sizes in range", async (t) => {
  await checkInvariants(t, { reducedMotion: false, minDur: 5.625, maxDur: 16.25 });
});

test("motes under reduced motion: 5.66 times slower, delays still within their cycles", async (t) => {
  await checkInvariants(t, { reducedMotion: true, minDur: 31.8375, maxDur: 91.975 });
});

test("motes: draw order and written values", async (t) => {
  // 110 phase draws, then 109 shuffle draws that leave the order as it is,
  // then per mote: cyan, column, duration, size.
  const draws = [...Array(COUNT).fill(0.5), ...Array(COUNT - 1).fill(0.999999),
    0.71, 0.5, 0.5, 0.5,
    0.7, 0, 0, 0];
  for (const [reducedMotion, first, second] of [
    [false,
      { cyan: true, left: 0.4545, duration: 10.94, delay: -0.05, size: 3.3 },
      { cyan: false, left: 0.9091, duration: 5.63, delay: -0.077, size: 1.65 }],
    [true,
      { cyan: true, left: 0.4545, duration: 61.91, delay: -0.281, size: 3.3 },
      { cyan: false, left: 0.9091, duration: 31.84, delay: -0.434, size: 1.65 }]
  ]) {
    await t.test(reducedMotion ? "reduced motion" : "normal", async (t) => {
      const page = await loadPage(t, { scripts: ALIVE_ONLY, random: scriptedRandom(draws, 0.5), reducedMotion });
      const [a, b] = motes(page);
      const pick = (m) => ({
        cyan: m.cyan,
        left: parseFloat(m.left),
        duration: seconds(m.duration),
        delay: seconds(m.delay),
        size: parseFloat(m.width)
      });
      assert.deepEqual(pick(a), first);
      assert.deepEqual(pick(b), second);
    });
  }
});

test("initAlive again changes nothing: no motes, no clock, no noise loop", async (t) => {
  const timers = [];
  const random = scriptedRandom([], seededRandom(5));
  const page = await loadPage(t, {
    scripts: ALIVE_ONLY,
    random,
    beforeParse(window) {
      window.TOLVA = { keep: "me" };
      for (const name of ["setTimeout", "setInterval"]) {
        const real = window[name];
        window[name] = function (fn, ms, ...rest) {
          timers.push([name, ms]);
          return real.call(window, fn, ms, ...rest);
        };
      }
    }
  });
  const { TOLVA } = page.window;
  assert.equal(TOLVA.keep, "me", "an existing TOLVA is kept");
  assert.equal(typeof TOLVA.initAlive, "function");
  assert.deepEqual(timers.map(([name, ms]) => [name, name === "setInterval" ? ms : "burst"]),
    [["setInterval", 1000], ["setInterval", 80], ["setTimeout", "burst"]]);

  const noise = page.contextOf(page.byId("crt-bg-noise"));
  const draws = random.count;
  const noiseCalls = noise.calls.length;
  const getContexts = page.getContextCalls.length;
  TOLVA.initAlive();
  TOLVA.initAlive();
  assert.equal(page.byId("particles").children.length, COUNT);
  assert.equal(timers.length, 3);
  assert.equal(random.count, draws);
  assert.equal(noise.calls.length, noiseCalls);
  assert.equal(page.getContextCalls.length, getContexts);
  assert.deepEqual(page.errors, []);
});

test("clock: HH:MM:SS at once, then every second", async (t) => {
  for (const [start, shown, after] of [
    [[0, 0, 0], "00:00:00", "00:00:01"],
    [[9, 5, 7], "09:05:07", "09:05:08"],
    [[23, 59, 59], "23:59:59", "00:00:00"],
    [[12, 30, 9], "12:30:09", "12:30:10"]
  ]) {
    await t.test(shown, async (t) => {
      const now = new Date(2024, 2, 9, ...start).getTime();
      const page = await loadPage(t, { scripts: ALIVE_ONLY, now });
      const clock = page.byId("clock");
      assert.equal(clock.textContent, shown);
      assert.equal(clock.dataset.running, "true");
      page.tick(999);
      assert.equal(clock.textContent, shown);
      page.tick(1);
      assert.equal(clock.textContent, after);
    });
  }
});

// RGBA bytes of pixel (x, y) of the last frame put on the canvas.
function pixel(ctx, x, y) {
  const puts = ctx.callsOf("putImageData");
  const [image] = puts[puts.length - 1];
  const i = (y * 180 + x) * 4;
  return [...image.data.subarray(i, i + 4)];
}

test("noise: canvas, band and pixel bytes", async (t) => {
  // Without the mote container, the noise takes the first draws.
  let fallback = 0.9;
  const random = scriptedRandom([
    119.5 / 120, 0,      // band at the last row, 4 rows tall: cut to one row
    0.6, 0.5             // pixel (0, 0): not blank, brightness 100
  ], () => fallback);
  const page = await loadPage(t, { scripts: ALIVE_ONLY, random, html: withoutElement("particles") });
  const canvas = page.byId("crt-bg-noise");
  const ctx = page.contextOf(canvas);

  assert.deepEqual(page.getContextCalls.map((c) => [c.canvas.id, c.type, { ...c.attributes }]),
    [["crt-bg-noise", "2d", { alpha: true }]]);
  assert.deepEqual([canvas.width, canvas.height], [180, 120]);
  assert.equal(page.byId("crt-bg").dataset.crtRunning, "true");
  const puts = ctx.callsOf("putImageData");
  assert.equal(puts.length, 1, "one frame at once");
  const [image, dx, dy] = puts[0];
  assert.deepEqual([image.width, image.height, dx, dy], [180, 120, 0, 0]);

  const OUT = [111, 158, 180, 140];   // brightness 180 outside the band
  const BAND = [158, 224, 255, 225];  // 180 + 95, capped at 255; alpha 225
  assert.deepEqual(pixel(ctx, 0, 0), [62, 88, 100, 78]);
  assert.deepEqual(pixel(ctx, 1, 0), OUT);
  assert.deepEqual(pixel(ctx, 179, 118), OUT);
  assert.deepEqual(pixel(ctx, 0, 119), BAND);
  assert.deepEqual(pixel(ctx, 179, 119), BAND);
  // Outside the band: two draws per pixel; in it: one.
  assert.equal(random.count, 2 + 119 * 180 * 2 + 180 + 1 /* first burst delay */);

  // Idle ticks draw only with a chance below 0.12.
  page.tick(80 * 5);
  assert.equal(ctx.callsOf("putImageData").length, 1);

  random.push(0.11,            // this tick draws
    60.5 / 120, 13.5 / 14,     // band rows 60 to 76
    0.1);                      // pixel (0, 0) blank
  page.tick(80);
  const after = ctx.callsOf("putImageData");
  assert.equal(after.length, 2);
  assert.equal(after[1][0], image, "the image buffer is reused");
  assert.deepEqual(pixel(ctx, 0, 0), [0, 0, 0, 0]);
  assert.deepEqual(pixel(ctx, 0, 59), OUT);
  assert.deepEqual(pixel(ctx, 0, 60), BAND);
  assert.deepEqual(pixel(ctx, 179, 76), BAND);
  assert.deepEqual(pixel(ctx, 0, 77), OUT);
  assert.deepEqual(pixel(ctx, 0, 119), OUT);

  fallback = 0.1;              // outside the band every pixel blank; in it the dimmest brightness, 20 + 95
  random.push(0.11, 0, 0);     // band rows 0 to 3
  page.tick(80);
  assert.deepEqual(pixel(ctx, 5, 3), [71, 101, 115, 225]);
  assert.deepEqual(pixel(ctx, 5, 4), [0, 0, 0, 0]);
  assert.deepEqual(pixel(ctx, 179, 119), [0, 0, 0, 0]);
  assert.deepEqual(page.errors, []);
});

test("noise bursts: first at 3-7 s, every tick draws, slip with chance 0.35, next 7-16 s after the end", async (t) => {
  let fallback = 0.9;
  const random = scriptedRandom([], () => fallback);
  const page = await loadPage(t, { scripts: ALIVE_ONLY, random, html: withoutElement("particles") });
  const canvas = page.byId("crt-bg-noise");
  const crt = page.byId("crt-bg");
  const ctx = page.contextOf(canvas);
  const frames = () => ctx.callsOf("putImageData").length;

  // First burst: 3000 + 4000 * 0.9 = 6600 ms. Idle ticks never draw at 0.9.
  page.tick(6599);
  assert.equal(frames(), 1);
  assert.equal(canvas.classList.contains("crt-burst"), false);
  fallback = 0.2;              // slip (0.2 < 0.35); length 100 + 120 * 0.2 = 124 ms; gap 7000 + 9000 * 0.2
  page.tick(1);
  assert.equal(canvas.classList.contains("crt-burst"), true);
  assert.equal(crt.classList.contains("crt-slip"), true);

  // Ticks at 6640, 6720: each draws, whatever the idle chance.
  page.tick(123);
  assert.equal(frames(), 3);
  assert.equal(canvas.classList.contains("crt-burst"), true);
  page.tick(1);                // 6724: the burst ends
  assert.equal(canvas.classList.contains("crt-burst"), false);
  assert.equal(crt.classList.contains("crt-slip"), false);

  fallback = 0.9;              // idle again: no draws; next burst 6724 + 8800 = 15524, without slip
  page.tick(15523 - 6724);
  assert.equal(frames(), 3);
  assert.equal(canvas.classList.contains("crt-burst"), false);
  page.tick(1);
  assert.equal(canvas.classList.contains("crt-burst"), true);
  assert.equal(crt.classList.contains("crt-slip"), false);
  assert.deepEqual(page.errors, []);
});

test("reduced motion: no noise and no bursts, the mark stays set, the clock runs", async (t) => {
  let reduce = true;
  const page = await loadPage(t, {
    scripts: ALIVE_ONLY,
    random: seededRandom(9),
    reducedMotion: (query) => reduce && query === "(prefers-reduced-motion: reduce)"
  });
  const canvas = page.byId("crt-bg-noise");
  const crt = page.byId("crt-bg");
  const changes = [];
  new page.window.MutationObserver((records) => changes.push(...records)).observe(crt, { attributes: true, subtree: true });

  assert.deepEqual(page.getContextCalls, []);
  assert.equal(crt.dataset.crtRunning, "true");
  assert.equal(canvas.hasAttribute("width"), false);
  const shown = page.byId("clock").textContent;
  page.tick(30000);
  await page.flushMicrotasks();
  assert.deepEqual(changes, []);
  assert.notEqual(page.byId("clock").textContent, shown);

  // A later run finds the mark, even though the preference has changed.
  reduce = false;
  page.window.TOLVA.initAlive();
  page.tick(30000);
  await page.flushMicrotasks();
  assert.deepEqual(page.getContextCalls, []);
  assert.deepEqual(changes, []);
});

test("missing elements: each part does nothing, the others run, nothing throws", async (t) => {
  await t.test("no noise canvas: the CRT layer is not marked", async (t) => {
    const page = await loadPage(t, { scripts: ALIVE_ONLY, html: withoutElement("crt-bg-noise") });
    assert.equal(page.byId("crt-bg").hasAttribute("data-crt-running"), false);
    assert.deepEqual(page.getContextCalls, []);
    assert.equal(page.byId("particles").children.length, COUNT);
    assert.equal(page.byId("clock").dataset.running, "true");
    page.tick(20000);
    assert.deepEqual(page.errors, []);
  });
  await t.test("no motes, no clock, no CRT layer", async (t) => {
    const page = await loadPage(t, {
      scripts: ALIVE_ONLY,
      html: (text) => withoutElement("particles")(withoutElement("clock")(text))
        .replace(/<div id="crt-bg"[\s\S]*?<div class="crt-glow"/, '<div class="crt-glow"')
    });
    assert.equal(page.byId("crt-bg"), null);
    assert.equal(typeof page.window.TOLVA.initAlive, "function");
    page.window.TOLVA.initAlive();
    page.tick(20000);
    assert.deepEqual(page.getContextCalls.filter((c) => c.canvas.id === "crt-bg-noise"), []);
    assert.deepEqual(page.errors, []);
  });
  await t.test("a canvas without a drawing context", async (t) => {
    const page = await loadPage(t, {
      scripts: ALIVE_ONLY,
      beforeParse(window) { window.HTMLCanvasElement.prototype.getContext = () => null; }
    });
    assert.equal(page.byId("crt-bg").dataset.crtRunning, "true");
    page.tick(20000);
    assert.equal(page.byId("crt-bg-noise").classList.contains("crt-burst"), false);
    assert.deepEqual(page.errors, []);
  });
});
