// app.js: the header's and the panel's blurred shadows held as an image while
// the boxes are steady, and the real CSS shadows back before anything changes
// the boxes (parlour mode, a size change), so transitions run on the real ones.

import { test } from "node:test";
import assert from "node:assert/strict";
import { loadApp } from "./helpers/app_page.mjs";

// The engine's image making, which jsdom lacks: a canvas's blob, its URL and
// the image's decoding, each answered on a later microtask as the engine does.
function imageMaking(window) {
  let made = 0;
  window.HTMLCanvasElement.prototype.toBlob = function (callback) {
    Promise.resolve().then(() => callback(new window.Blob(["png"], { type: "image/png" })));
  };
  window.URL.createObjectURL = () => "blob:shadows-" + ++made;
  window.URL.revokeObjectURL = () => {};
  window.HTMLImageElement.prototype.decode = () => Promise.resolve();
}

async function loadWatched(t) {
  const app = await loadApp(t, { beforeParse: imageMaking });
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
  return app;
}

test("the shadows are drawn once, in the page's order, and shown while the boxes hold still", async (t) => {
  const app = await loadWatched(t);
  const doc = app.page.document;
  const image = doc.querySelector("#portalShell > img.static-shadows");
  assert.ok(image, "the image sits first in the column");
  assert.equal(app.baked(), false, "the real shadows until the boxes are steady");
  await app.settle();
  assert.equal(app.baked(), true);
  assert.equal(image.getAttribute("src"), "blob:shadows-1");
  const header = doc.getElementById("portalHeader");
  assert.equal(header.style.getPropertyValue("--static-shadows"), "url(blob:shadows-1)");
  const drawn = app.page.getContextCalls.map((c) => c.canvas).find((c) => !c.isConnected);
  const ctx = app.page.contextOf(drawn);
  const set = (name) => ctx.calls.filter((c) => c[0] === "set" && c[1] === name).map((c) => c[2]);
  // The header's 24 px, then the panel's last-listed 24 px and its 35 px.
  assert.deepEqual(set("shadowBlur"), [24, 24, 35]);
  assert.deepEqual(set("shadowColor"), ["rgba(0, 0, 0, 0.3)", "rgba(0, 0, 0, 0.7)", "rgba(157, 108, 255, 0.16)"]);
  // Nothing more is drawn while nothing changes.
  const calls = ctx.calls.length;
  app.page.tick(5000);
  await app.flush();
  assert.equal(ctx.calls.length, calls);
  assert.equal(app.baked(), true);
});

test("the real shadows come back before parlour mode and on a resize, and the image after", async (t) => {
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
  app.page.tick(5000);
  await app.flush();
  assert.equal(app.baked(), false, "not made again while in parlour mode");

  app.host.emit("fullscreen-changed", false);
  await app.flush();
  assert.equal(app.baked(), false, "the way back runs on the real shadows");
  await app.settle();
  assert.equal(app.baked(), true);
  assert.equal(app.page.document.querySelector("img.static-shadows").getAttribute("src"), "blob:shadows-2");

  app.window.dispatchEvent(new app.window.Event("resize"));
  assert.equal(app.baked(), false, "a size change shows the real shadows at once");
  await app.settle();
  assert.equal(app.baked(), true);
  assert.equal(app.page.document.querySelector("img.static-shadows").getAttribute("src"), "blob:shadows-3");
});
