// app.js: the header's and the panel's blurred shadows drawn once into their
// border images while the boxes hold still, and the real CSS shadows back
// before parlour mode changes the boxes, so its transitions run on them.

import { test } from "node:test";
import assert from "node:assert/strict";
import { loadApp } from "./helpers/app_page.mjs";

// Layout, which jsdom lacks: the two boxes' sizes (changeable), the pixel
// ratio, and the engine's image making (a data address per drawing).
function engine(window, sizes, dpr) {
  Object.defineProperty(window, "devicePixelRatio", { configurable: true, get: () => dpr });
  const made = [];
  window.HTMLCanvasElement.prototype.toDataURL = function () {
    made.push({ width: this.width, height: this.height });
    return "data:image/png;base64,shadows-" + made.length;
  };
  window.HTMLImageElement.prototype.decode = () => Promise.resolve();
  const rectOf = window.HTMLElement.prototype.getBoundingClientRect;
  window.HTMLElement.prototype.getBoundingClientRect = function () {
    const size = sizes[this.id];
    if (!size) return rectOf.call(this);
    return { x: 0, y: 0, left: 0, top: 0, width: size[0], height: size[1], right: size[0], bottom: size[1] };
  };
  return made;
}

async function loadWatched(t, { header = [1728, 93], panel = [1704, 1064], dpr = 1 } = {}) {
  const sizes = { portalHeader: header, viewerPanel: panel };
  let made;
  const app = await loadApp(t, { beforeParse: (window) => { made = engine(window, sizes, dpr); } });
  app.sizes = sizes;
  app.made = made;
  // Every state the body's classes pass through, in order.
  const states = [];
  const observer = new app.window.MutationObserver((records) => {
    for (const r of records) states.push(r.oldValue || "");
  });
  observer.observe(app.body, { attributes: true, attributeFilter: ["class"], attributeOldValue: true });
  app.states = async () => {
    await app.flush();
    const all = [...states, app.body.className].map((s) => new Set(s.split(/\s+/).filter(Boolean)));
    states.length = 0;
    return all;
  };
  app.baked = () => app.body.classList.contains("shadows-baked");
  app.settle = async () => {
    app.page.tick(300);
    await app.flush();
  };
  app.image = (id) => {
    const style = app.page.byId(id).style;
    return ["--shadow-image", "--shadow-slice", "--shadow-width", "--shadow-outset"].map((n) => style.getPropertyValue(n));
  };
  app.resize = async (id, size) => {
    sizes[id] = size;
    app.window.dispatchEvent(new app.window.Event("resize"));
    await app.flush();
  };
  return app;
}

test("the shadows and borders are drawn once, as box-shadow and the border give them, and shown when steady", async (t) => {
  const app = await loadWatched(t);
  assert.equal(app.baked(), false, "the real shadows until the boxes are steady");
  await app.settle();
  assert.equal(app.baked(), true);
  const ctx = app.page.contextOf(app.page.getContextCalls.map((c) => c.canvas).find((c) => !c.isConnected));
  const set = (name) => ctx.calls.filter((c) => c[0] === "set" && c[1] === name).map((c) => c[2]);
  // The header's 24 px, then the panel's last-listed 24 px under its 35 px.
  assert.deepEqual(set("shadowBlur"), [24, 24, 35]);
  assert.deepEqual(set("shadowColor"), ["rgba(0, 0, 0, 0.3)", "rgba(0, 0, 0, 0.7)", "rgba(157, 108, 255, 0.16)"]);
  assert.deepEqual(set("fillStyle").filter((c) => c !== "#000"),
    ["rgba(157, 108, 255, 0.35)", "rgba(255, 255, 255, 0.03)", "rgba(157, 78, 221, 0.38)"],
    "each border over its shadows, the panel's ring between");
  assert.deepEqual(ctx.callsOf("clip"), [["evenodd"], [], ["evenodd"], ["evenodd"], ["evenodd"], []],
    "shadows and ring only outside the box, each border within the box's outer edge");
  assert.deepEqual(app.image("portalHeader"), ["url(data:image/png;base64,shadows-1)", "74 74 74 74",
    "74px 74px 74px 74px", "37px"]);
  assert.deepEqual(app.image("viewerPanel"), ["url(data:image/png;base64,shadows-2)", "114 114 114 114",
    "114px 114px 114px 114px", "54px"]);
  // Small images: the box's two ends and a band, and the blur's reach around.
  assert.deepEqual(app.made, [{ width: 156, height: 156 }, { width: 236, height: 236 }]);

  // A new size stretches the same images; nothing is drawn while nothing changes.
  await app.resize("viewerPanel", [1200, 700]);
  await app.resize("portalHeader", [1200, 88]);
  app.page.tick(5000);
  await app.flush();
  assert.equal(app.made.length, 2);
  assert.equal(app.baked(), true);
});

test("a box shorter than its image's two ends gets an image of its own length, made again as it changes", async (t) => {
  const cases = [
    { dpr: 1, header: [1000, 60], slice: "67 74 67 74", width: "67px 74px 67px 74px", made: { width: 156, height: 134 } },
    { dpr: 1, header: [1000, 61.4], slice: "67 74 68 74", width: "67px 74px 68px 74px", made: { width: 156, height: 135 } },
    { dpr: 2, header: [1000, 60], slice: "134 148 134 148", width: "67px 74px 67px 74px", made: { width: 312, height: 268 } }
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.header) + " at " + c.dpr, async (st) => {
      const app = await loadWatched(st, { header: c.header, dpr: c.dpr });
      await app.settle();
      const [, slice, width] = app.image("portalHeader");
      assert.deepEqual([slice, width, app.made[0]], [c.slice, c.width, c.made]);
      assert.equal(app.baked(), true);
    });
  }
  await t.test("a new height", async (st) => {
    const app = await loadWatched(st, { header: [1000, 60] });
    await app.settle();
    await app.resize("portalHeader", [1000, 70]);
    assert.equal(app.image("portalHeader")[1], "72 74 72 74");
    assert.equal(app.image("portalHeader")[0], "url(data:image/png;base64,shadows-3)");
    assert.equal(app.made.length, 3, "only the header's image is made again");
  });
});

test("the real shadows come back before parlour mode, and the images once its way back has ended", async (t) => {
  const app = await loadWatched(t);
  await app.settle();
  await app.states();

  app.host.emit("fullscreen-changed", true);
  const entering = await app.states();
  const first = entering.findIndex((s) => s.has("parlour-playback-active"));
  assert.ok(first > 0, "parlour mode was entered");
  for (const s of entering.slice(first)) assert.equal(s.has("shadows-baked"), false, "never baked in parlour mode");
  // Given back without a transition between the two, before the change.
  assert.ok(entering.slice(0, first).some((s) => s.has("shadows-switching") && !s.has("shadows-baked")));
  await app.resize("viewerPanel", [1728, 1176]);
  app.page.tick(5000);
  await app.flush();
  assert.equal(app.baked(), false, "not baked while in parlour mode");

  app.host.emit("fullscreen-changed", false);
  await app.flush();
  assert.equal(app.baked(), false, "the way back runs on the real shadows");
  await app.settle();
  assert.equal(app.baked(), true);
  assert.equal(app.made.length, 2, "the same images again");
});
