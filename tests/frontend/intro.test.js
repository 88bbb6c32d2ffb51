"use strict";
// intro.js: neon text, the two particle fields and the intro gate.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./helpers/page");
const { scriptedRandom, seededRandom } = require("./helpers/random");

// intro.js alone: the other scripts neither draw random numbers nor listen.
const INTRO_ONLY = { "app.js": null, "alive.js": null };

function spans(el) {
  return [...el.childNodes].map((n) => {
    assert.equal(n.nodeName, "SPAN");
    assert.equal(n.children.length, 0, "a span holds only text");
    return [n.className, n.textContent];
  });
}

function pattern(el) {
  return spans(el).map(([cls]) => (cls === "cy" ? "c" : cls === "sp" ? "s" : "?")).join("");
}

test("setNeon: one span per code point, cy for letters and numbers, sp for the rest", async (t) => {
  const page = await loadPage(t, { scripts: INTRO_ONLY });
  const { setNeon } = page.window;
  const el = page.document.createElement("div");

  const cases = [
    ["// fr0m :: { sorrel w/ ♥ }", "ssscccc" + "ssssss" + "cccccc" + "sc" + "sssss"],
    ["Vesk's", "ccccsc"],
    ["// ↻ refresh ::", "sss" + "s" + "s" + "ccccccc" + "s" + "ss"],
    ["{ lanternParlour }", "ss" + "cccccccccccccc" + "ss"],
    ["\u{1D400}", "c"],          // astral letter: one span, not two halves
    ["\u{1F600}", "s"],          // astral symbol
    ["\u0967\u216B", "cc"],      // Devanagari digit (Nd), Roman numeral (Nl)
    ["e\u0301", "cs"],           // a combining mark is neither letter nor number
    ["", ""]
  ];
  for (const [text, expected] of cases) {
    setNeon(el, text);
    assert.equal(pattern(el), expected, JSON.stringify(text));
  }

  setNeon(el, "\u{1D400}x");
  assert.deepEqual(spans(el), [["cy", "\u{1D400}"], ["cy", "x"]]);

  // The heart gets the text-presentation selector, so it stays purple text.
  setNeon(el, "w/ ♥ }");
  assert.deepEqual(spans(el).slice(2, 4), [["sp", " "], ["sp", "\u2665\uFE0E"]]);
  assert.equal(el.textContent, "w/ \u2665\uFE0E }");
});

test("setNeon: markup-like text stays text, old content goes, bad arguments do not throw", async (t) => {
  const page = await loadPage(t, { scripts: INTRO_ONLY });
  const { setNeon } = page.window;
  const el = page.document.createElement("div");
  el.innerHTML = "<b>old</b> text";

  const hostile = '<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>&amp;';
  setNeon(el, hostile);
  assert.equal(el.textContent, hostile);
  assert.equal(el.querySelectorAll("img, script, b").length, 0);
  assert.equal(el.children.length, [...hostile].length);
  await page.flushMicrotasks();
  assert.equal(page.window.pwned, undefined);

  assert.doesNotThrow(() => setNeon(null, "x"));
  assert.doesNotThrow(() => setNeon(undefined, "x"));
  assert.doesNotThrow(() => setNeon(page.byId("no-such-element"), "x"));

  setNeon(el, 42);
  assert.equal(pattern(el), "cc");
  setNeon(el, undefined);
  assert.equal(el.childNodes.length, 0);
});

test("at start every neon element is rendered from its data-neon", async (t) => {
  const page = await loadPage(t, { scripts: INTRO_ONLY });
  const neon = [...page.document.querySelectorAll(".neon[data-neon]")];
  assert.equal(neon.length, 10);
  for (const el of neon) {
    assert.equal(el.textContent, el.dataset.neon.replace("\u2665", "\u2665\uFE0E"));
    assert.equal(el.children.length, [...el.dataset.neon].length);
  }
  assert.equal(pattern(page.$("#introTitle > div:nth-child(3)")), "ssscccc" + "sssss" + "cccccc" + "sc" + "sssss");
});

test("gate: ready at 3400 ms, one intro-done however often it is clicked, removal 1300 ms later", async (t) => {
  const page = await loadPage(t, { scripts: INTRO_ONLY });
  const { window } = page;
  const button = page.byId("introContinue");
  const intro = page.byId("intro");
  const seen = [];
  window.addEventListener("intro-done", (e) => {
    // app.js reads introDone as soon as the event arrives.
    seen.push({ introDone: window.introDone, leaving: intro.classList.contains("intro-leaving"), type: e.type });
  });

  assert.equal(window.introDone, false);
  page.tick(3399);
  assert.equal(button.classList.contains("ready"), false);
  page.tick(1);
  assert.equal(button.classList.contains("ready"), true);

  page.click(button);
  page.click(button);
  assert.equal(window.introDone, true);
  assert.deepEqual(seen, [{ introDone: true, leaving: true, type: "intro-done" }]);

  page.tick(1299);
  assert.equal(page.byId("intro"), intro);
  page.click(button);
  page.tick(1);
  assert.equal(page.byId("intro"), null);
  assert.equal(intro.isConnected, false);

  page.click(button);
  page.tick(5000);
  assert.equal(seen.length, 1);
  assert.equal(window.introDone, true);
  assert.deepEqual(page.errors, []);
});

// Sizes chosen so the device-pixel backing store needs rounding.
const W = 803;
const H = 601;

// Draws for one particle, in the order x, y, speed, drift, r, purple, phase.
function particleDraws({ x, y, speed, drift, r, purple, phase }) {
  return [x, y, speed, drift, r, purple, phase];
}

function arcs(ctx) {
  return ctx.callsOf("arc");
}

// The background field draws on strips of its own, canvases laid over what
// no opaque box covers (jsdom lays nothing out: with no box given, one strip
// over the whole field). Their calls together, in the order of the strips.
function bgField(page) {
  const contexts = () => page.getContextCalls
    .filter((c) => c.canvas.classList.contains("bg-particles-strip"))
    .map((c) => page.contextOf(c.canvas));
  return {
    get calls() { return contexts().flatMap((ctx) => ctx.calls); },
    callsOf(name) { return this.calls.filter((c) => c[0] === name).map((c) => c.slice(1)); },
    reset() { for (const ctx of contexts()) ctx.reset(); }
  };
}

function strips(page) {
  return [...page.window.document.querySelectorAll(".bg-particles-strip")];
}

// A strip's place on the field: [left, top, width, height] in CSS px.
function stripRect(el) {
  return [el.style.left, el.style.top, el.style.width, el.style.height].map((v) => parseFloat(v));
}

test("particle fields: sizing, drawing and one frame's step", async (t) => {
  const first = particleDraws({ x: 0.5, y: 0.5, speed: 0.5, drift: 0.75, r: 0.5, purple: 0.3, phase: 0 });
  const second = particleDraws({ x: 0.25, y: 0.75, speed: 0, drift: 0, r: 0, purple: 0.4, phase: 0.5 });
  const random = scriptedRandom([...first, ...second], 0.5);
  const page = await loadPage(t, {
    scripts: INTRO_ONLY,
    random,
    canvasSize: { width: W, height: H },
    beforeParse(window) { window.devicePixelRatio = 1.25; }
  });
  const bgCanvas = page.byId("bgParticles");
  const bg = bgField(page);
  const introCanvas = page.byId("introParticles");
  const introCtx = page.contextOf(introCanvas);
  assert.ok(page.contextOf(bgCanvas) && introCtx);

  // Nothing is laid out, drawn or made before the first frame has been painted.
  assert.equal(page.pendingFrames(), 2, "each field asks for a frame");
  page.frame(0);
  assert.equal(random.count, 0);
  assert.deepEqual([introCanvas.width, introCanvas.height], [300, 150], "the canvas keeps its default size");
  assert.deepEqual(strips(page), []);
  assert.deepEqual(introCtx.calls, []);
  assert.equal(page.pendingFrames(), 2, "and then for the next");

  const now = page.frame(16);
  assert.equal(now, 16);
  assert.equal(random.count, (60 + 80) * 7, "seven draws per particle");
  assert.equal(introCanvas.width, 1004);   // 803 * 1.25 = 1003.75
  assert.equal(introCanvas.height, 751);   // 601 * 1.25 = 751.25
  assert.deepEqual(introCtx.callsOf("setTransform"), [[1.25, 0, 0, 1.25, 0, 0]]);
  // The background field's own canvas is never drawn on; nothing covers the
  // field here, so its one strip lies over all of it, right after the canvas.
  assert.deepEqual(page.contextOf(bgCanvas).calls, []);
  assert.deepEqual([bgCanvas.width, bgCanvas.height], [300, 150]);
  // So it is hidden (the engine would paint it under every change), its strips shown.
  assert.equal(page.window.getComputedStyle(bgCanvas).visibility, "hidden");
  const [strip] = strips(page);
  assert.equal(strips(page).length, 1);
  assert.equal(bgCanvas.nextSibling, strip);
  assert.equal(strip.getAttribute("aria-hidden"), "true");
  assert.equal(page.window.getComputedStyle(strip).visibility, "visible");
  assert.deepEqual(stripRect(strip), [0, 0, W, H]);
  assert.deepEqual([strip.width, strip.height], [1004, 751]);
  assert.deepEqual(bg.callsOf("setTransform"), [[1.25, 0, 0, 1.25, 0, 0]]);
  assert.deepEqual(bg.callsOf("clearRect"), [], "the first frame draws on a new canvas");
  assert.equal(arcs(bg).length, 60);
  assert.equal(arcs(introCtx).length, 80);
  assert.equal(page.pendingFrames(), 2, "each field asks for the next frame");

  const dt = 0.016;
  const t1 = 0.016;
  const [x0, y0, r0, a0, a1] = arcs(bg)[0];
  assert.ok(Math.abs(y0 - (300.5 - 22 * dt)) < 1e-9);
  assert.ok(Math.abs(x0 - (401.5 + 3.5 * dt * Math.sin(t1))) < 1e-9);
  assert.equal(r0, 2.1);
  assert.deepEqual([a0, a1], [0, Math.PI * 2]);

  // Property writes before the first arc: the purple particle's colour and glow.
  const firstArc = bg.calls.findIndex((c) => c[0] === "arc");
  const sets = Object.fromEntries(bg.calls.slice(0, firstArc).filter((c) => c[0] === "set").map((c) => [c[1], c[2]]));
  assert.equal(sets.shadowBlur, 4 * 2.1);
  assert.equal(sets.shadowColor, "rgba(176,108,255,1)");
  assert.equal(sets.fillStyle, "rgba(176,108,255," + (0.45 + 0.35 * Math.sin(1.6 * t1)) + ")");

  // The second particle: the slowest (8 px/s), drifting at -7, radius 1, and cyan (0.4 is not below 0.4).
  const [x1, y1, r1] = arcs(bg)[1];
  assert.ok(Math.abs(y1 - (0.75 * H - 8 * dt)) < 1e-9);
  assert.ok(Math.abs(x1 - (0.25 * W - 7 * dt * Math.sin(t1 + 3.14))) < 1e-9);
  assert.equal(r1, 1);
  const fills = bg.calls.filter((c) => c[0] === "set" && c[1] === "fillStyle").map((c) => c[2]);
  assert.equal(fills[1], "rgba(0,229,255," + (0.45 + 0.35 * Math.sin(1.6 * t1 + 3.14)) + ")");
  assert.deepEqual(page.errors, []);
});

test("particle fields: a long frame gap moves at most 0.1 s; a particle above -10 returns below with a new x", async (t) => {
  // Particle 0 starts at the top edge with speed 8 + 28 * 0.5 = 22 px/s and no drift.
  const first = particleDraws({ x: 0.5, y: 0, speed: 0.5, drift: 0.5, r: 0, purple: 0.9, phase: 0 });
  const random = scriptedRandom(first, 0.5);
  const page = await loadPage(t, { scripts: INTRO_ONLY, random, canvasSize: { width: W, height: H } });
  const bg = bgField(page);
  page.frame(0);

  const ys = [];
  const xs = [];
  for (let i = 0; i < 4; i++) {
    bg.reset();
    page.frame(5000);
    ys.push(arcs(bg)[0][1]);
    xs.push(arcs(bg)[0][0]);
  }
  // Each 5 s gap counts as 0.1 s: 2.2 px per frame.
  assert.ok(Math.abs(ys[0] - -2.2) < 1e-9, String(ys[0]));
  assert.ok(Math.abs(ys[1] - -4.4) < 1e-9);
  assert.ok(Math.abs(ys[2] - -6.6) < 1e-9);
  assert.deepEqual(xs, [401.5, 401.5, 401.5, 401.5]);
  // -8.8 is not yet above -10; the fifth frame takes it to -11, and it returns at h + 10.
  assert.ok(Math.abs(ys[3] - -8.8) < 1e-9);
  bg.reset();
  random.push(0.125);   // the respawn's x
  const before = random.count;
  page.frame(5000);
  assert.equal(random.count - before, 1, "only the respawn draws");
  // At h + 10 its glow lies wholly below the field, out of sight: no strip
  // draws it. A frame later it has risen into view.
  assert.equal(arcs(bg).length, 59);
  bg.reset();
  page.frame(5000);
  const [x, y] = arcs(bg)[0];
  assert.ok(Math.abs(y - (H + 10 - 2.2)) < 1e-9, String(y));
  assert.equal(x, 0.125 * W);
});

test("particle fields: a window resize makes a new set at the new size", async (t) => {
  const random = scriptedRandom([], 0.5);
  const page = await loadPage(t, { scripts: INTRO_ONLY, random, canvasSize: { width: W, height: H } });
  const bg = bgField(page);
  page.frame(0);
  page.frame(16);

  page.canvasSize.width = 400;
  page.canvasSize.height = 300;
  random.push(0.1, 0.2);
  const before = random.count;
  page.window.dispatchEvent(new page.window.Event("resize"));
  assert.equal(random.count - before, (60 + 80) * 7);
  const introCanvas = page.byId("introParticles");
  assert.deepEqual([introCanvas.width, introCanvas.height], [400, 300]);

  bg.reset();
  page.frame(0);
  // The strip takes the new size at the next frame.
  assert.equal(strips(page).length, 1);
  assert.deepEqual(stripRect(strips(page)[0]), [0, 0, 400, 300]);
  assert.deepEqual([strips(page)[0].width, strips(page)[0].height], [400, 300]);
  // Setting the size emptied the canvas: nothing of the old set is left to clear.
  assert.deepEqual(bg.callsOf("clearRect"), []);
  assert.equal(arcs(bg).length, 60);
  const [x, y] = arcs(bg)[0];
  assert.ok(Math.abs(x - 40) < 1e-9 && Math.abs(y - 60) < 1e-9, `${x},${y}`);
});

// The box a frame clears around a particle drawn at (x, y) with radius r.
function glowBox([x, y, r]) {
  const reach = 9 * r + 1;
  const x0 = Math.floor(x - reach), y0 = Math.floor(y - reach);
  return [x0, y0, Math.ceil(x + reach) - x0, Math.ceil(y + reach) - y0];
}

test("particle fields: a frame clears what the last one drew, draws nothing under an opaque box, and ends with its canvas", async (t) => {
  // Seeded: a field of real random draws can have as many draws as particles under the box.
  const page = await loadPage(t, { scripts: INTRO_ONLY, random: seededRandom(5), canvasSize: { width: W, height: H } });
  const bg = bgField(page);
  const introCtx = page.contextOf(page.byId("introParticles"));
  const intro = page.byId("intro");
  const box = (left, top, width, height) => () =>
    ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top });

  page.frame(0);
  bg.reset();
  page.frame(16);
  let before = arcs(bg);
  assert.equal(before.length, 60, "jsdom lays nothing out, so nothing covers the field");
  bg.reset();
  page.frame(16);
  // The one strip is wider than tall, a band: once drawn on, it is cleared
  // whole, in one call. A box holds its particle's glow (three blur sigmas,
  // sigma = 2r).
  assert.deepEqual(bg.callsOf("clearRect"), [[0, 0, W, H]]);
  for (const [x, y, r] of before) {
    const [x0, y0, w, h] = glowBox([x, y, r]);
    assert.ok(x0 <= x - 7 * r && y0 <= y - 7 * r && x0 + w >= x + 7 * r && y0 + h >= y + 7 * r);
  }
  assert.ok(bg.calls.findIndex((c) => c[0] === "arc") > bg.calls.findLastIndex((c) => c[0] === "clearRect"),
    "all clears come before the first particle");

  // The intro's opaque overlay covers the whole field: the background field
  // takes its strip away, then draws nothing; the intro's own field draws on.
  intro.getBoundingClientRect = box(0, 0, W, H);
  bg.reset();
  introCtx.reset();
  page.frame(16);
  assert.equal(arcs(bg).length, 0);
  assert.deepEqual(strips(page), []);
  assert.equal(arcs(introCtx).length, 80);
  bg.reset();
  page.frame(16);
  assert.deepEqual(bg.calls, [], "nothing to clear, nothing to draw");

  // A box covering part of the field: a particle is left out only when its whole glow lies inside.
  intro.getBoundingClientRect = box(0, 0, 0, 0);
  page.byId("viewerPanel").getBoundingClientRect = box(100, 100, 500, 400);
  page.frame(16);
  bg.reset();
  page.frame(16);
  // The box is inset by its border and corner radius, once jsdom has applied the style sheet.
  const style = page.window.getComputedStyle(page.byId("viewerPanel"));
  const inset = (parseFloat(style.borderTopWidth) || 0) + (parseFloat(style.borderTopLeftRadius) || 0);
  const inside = ([x0, y0, w, h]) =>
    x0 >= 100 + inset && y0 >= 100 + inset && x0 + w <= 600 - inset && y0 + h <= 500 - inset;
  const drawn = arcs(bg);
  assert.ok(drawn.length > 0 && drawn.length < 60, String(drawn.length));
  assert.ok(drawn.every((a) => !inside(glowBox(a))));
  // Strips around what the box surely covers, apart and together the rest
  // of the field: the band above, the two sides (taller than wide, so in
  // pieces of at most 128 px), the band below.
  const a = 100 + inset, b = 600 - inset, c = 500 - inset;
  const pieces = ([left, top, width, height]) => Array.from({ length: Math.ceil(height / 128) },
    (_, i) => [left, top + 128 * i, width, Math.min(128, height - 128 * i)]);
  assert.deepEqual(strips(page).map(stripRect),
    [[0, 0, W, a], ...pieces([0, a, a, c - a]), ...pieces([b, a, W - b, c - a]), [0, c, W, H - c]]);
  assert.equal(strips(page).length, 2 + 2 * Math.ceil((c - a) / 128));
  // A particle is drawn on each strip its glow reaches, never elsewhere.
  for (const el of strips(page)) {
    const [left, top, width, height] = stripRect(el);
    for (const arc of arcs(page.contextOf(el))) {
      const [x0, y0, w, h] = glowBox(arc);
      assert.ok(x0 < left + width && x0 + w > left && y0 < top + height && y0 + h > top);
    }
  }

  // The leaving overlay is see-through, so it hides nothing.
  page.byId("viewerPanel").getBoundingClientRect = box(0, 0, 0, 0);
  intro.getBoundingClientRect = box(0, 0, W, H);
  page.tick(3400);
  page.click(page.byId("introContinue"));
  bg.reset();
  page.frame(16);
  assert.equal(arcs(bg).length, 60);

  // Once the intro is removed, its field stops asking for frames.
  page.tick(1300);
  assert.equal(intro.isConnected, false);
  introCtx.reset();
  page.frame(16);
  page.frame(16);
  assert.deepEqual(introCtx.calls, []);
  assert.equal(page.pendingFrames(), 1, "only the background field runs on");
  assert.deepEqual(page.errors, []);
});

// Row intervals [top, bottom) merged where they touch.
function mergeRows(spans) {
  const runs = [];
  for (const [top, bottom] of [...spans].sort((a, b) => a[0] - b[0])) {
    const last = runs.at(-1);
    if (last && top <= last[1]) last[1] = Math.max(last[1], bottom);
    else runs.push([top, bottom]);
  }
  return runs;
}

test("particle fields: the strips beside a box are cleared row for row, alike on both sides, in at most three runs", async (t) => {
  const page = await loadPage(t, { scripts: INTRO_ONLY, random: seededRandom(3), canvasSize: { width: W, height: H } });
  const box = (left, top, width, height) => () =>
    ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top });
  page.byId("intro").getBoundingClientRect = box(0, 0, 0, 0);
  page.byId("viewerPanel").getBoundingClientRect = box(100, 100, 500, 400);
  page.frame(0);
  page.frame(16);
  const all = () => strips(page).map((el) => ({ el, rect: stripRect(el), ctx: page.contextOf(el) }));
  // The bands above and below span the field; the rest are the pieces of the two sides.
  const band = (s) => s.rect[2] === W;
  const lefts = new Set(all().filter((s) => !band(s)).map((s) => s.rect[0]));
  assert.equal(lefts.size, 2, "a column of pieces on each side");
  const rowsOf = (s, [, y0, , h]) => [Math.max(y0, s.rect[1]), Math.min(y0 + h, s.rect[1] + s.rect[3])];
  let drawnBefore = new Map(all().map((s) => [s.el, s.ctx.callsOf("arc").map(glowBox)]));
  let capped = 0;
  for (let frame = 0; frame < 120; frame++) {
    const blurAtStart = new Map(all().map((s) => [s.el, s.ctx.state.shadowBlur]));
    for (const s of all()) s.ctx.reset();
    page.frame(16);
    const cleared = new Map();   // column's left -> row spans
    const edges = new Set();
    for (const s of all()) {
      const drawn = s.ctx.callsOf("arc").map(glowBox);
      const clears = s.ctx.callsOf("clearRect");
      // The engine counts a clear as drawn with the shadow set then: none is.
      let blur = blurAtStart.get(s.el);
      for (const c of s.ctx.calls) {
        if (c[0] === "set" && c[1] === "shadowBlur") blur = c[2];
        if (c[0] === "clearRect") assert.ok(!blur, `a clear with shadowBlur ${blur}`);
      }
      const before = drawnBefore.get(s.el) || [];
      if (band(s)) {
        assert.deepEqual(clears, before.length ? [s.rect] : [], "a band: whole, once it was drawn on");
        continue;
      }
      for (const c of clears) {
        assert.deepEqual([c[0], c[2]], [s.rect[0], s.rect[2]], "a tall strip's clear spans its width");
        assert.ok(c[1] >= s.rect[1] && c[1] + c[3] <= s.rect[1] + s.rect[3]);
        if (!cleared.has(s.rect[0])) cleared.set(s.rect[0], []);
        cleared.get(s.rect[0]).push([c[1], c[1] + c[3]]);
      }
      for (const b of [...before, ...drawn]) {
        const [top, bottom] = rowsOf(s, b);
        if (top >= bottom) continue;
        edges.add(top).add(bottom);
        // What was drawn last frame, and what is drawn now, lies in cleared rows.
        const runs = mergeRows(cleared.get(s.rect[0]) || []);
        assert.ok(runs.some(([a, z]) => a <= top && bottom <= z), `rows ${top}-${bottom} not cleared`);
      }
    }
    const [left, right] = [...lefts].map((x) => mergeRows(cleared.get(x) || []));
    assert.deepEqual(left, right, "the same rows on both sides");
    assert.ok(left.length <= 3, `${left.length} runs`);
    // A run starts and ends where a glow does: no rows cleared for nothing past them.
    for (const [a, z] of left) assert.ok(edges.has(a) && edges.has(z), `run ${a}-${z}`);
    if (left.length === 3) capped++;
    drawnBefore = new Map(all().map((s) => [s.el, s.ctx.callsOf("arc").map(glowBox)]));
  }
  assert.ok(capped > 0, "the field had runs to join");
  assert.deepEqual(page.errors, []);
});

test("missing elements or no drawing context: nothing throws, the rest still works", async (t) => {
  await t.test("no canvases, no intro", async (t) => {
    const page = await loadPage(t, {
      scripts: INTRO_ONLY,
      html: (text) => text
        .replace(/<canvas id="bgParticles"[^>]*><\/canvas>/, "")
        .replace(/<canvas id="introParticles"[^>]*><\/canvas>/, "")
        .replace('<div id="intro" class="intro">', '<div class="intro">')
    });
    assert.equal(page.pendingFrames(), 0);
    page.tick(3400);
    page.click(page.byId("introContinue"));
    page.tick(1300);
    assert.equal(page.window.introDone, true);
    assert.deepEqual(page.errors, []);
  });
  await t.test("canvas without a 2D context", async (t) => {
    const page = await loadPage(t, {
      scripts: INTRO_ONLY,
      beforeParse(window) { window.HTMLCanvasElement.prototype.getContext = () => null; }
    });
    assert.equal(page.pendingFrames(), 0);
    assert.equal(page.$(".brand-top").children.length, 6);
    assert.deepEqual(page.errors, []);
  });
  await t.test("no continue button", async (t) => {
    const page = await loadPage(t, {
      scripts: INTRO_ONLY,
      html: (text) => text.replace(/<button id="introContinue"[^>]*><\/button>/, "")
    });
    page.tick(5000);
    assert.equal(page.window.introDone, false);
    assert.deepEqual(page.errors, []);
  });
});
