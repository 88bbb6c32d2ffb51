// What the running page changes between frames: the status line only when
// the host's answer changed, and the breaths' band, an element that paints
// nothing but changes with the breaths' every step over the header and the
// pill row (so each step is one rectangle for the engine).

import { test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { loadApp } from "./helpers/app_page.mjs";

const require = createRequire(import.meta.url);
const { readFrontend } = require("./helpers/page.js");

test("status line: the same answer again leaves the page untouched; a new one shows", async (t) => {
  const app = await loadApp(t, { answers: { portal_get_status: { phase: "loaded", message: "Loaded https://kelo.example/" } } });
  await app.flush();
  assert.deepEqual(app.statusLine(), ["Loaded https://kelo.example/", false]);
  const records = [];
  const observer = new app.window.MutationObserver((r) => records.push(...r));
  observer.observe(app.status, { childList: true, characterData: true, attributes: true, subtree: true });
  for (let i = 0; i < 3; i++) {
    app.page.tick(1000);
    await app.flush();
  }
  assert.equal(app.host.callsOf("portal_get_status").length, 4);
  assert.equal(records.length, 0, "three polls with the same answer changed nothing");

  // A changed answer, an error and a missing message each show at once.
  for (const [answer, shown] of [
    [{ phase: "loaded", message: "Loaded https://orvex.example/" }, ["Loaded https://orvex.example/", false]],
    [{ phase: "error", message: "Loaded https://orvex.example/" }, ["Loaded https://orvex.example/", true]],
    [{ phase: "loaded" }, ["", false]],
    [{ phase: "loaded", message: 5 }, ["5", false]]
  ]) {
    app.host.answers.portal_get_status = answer;
    app.page.tick(1000);
    await app.flush();
    assert.deepEqual(app.statusLine(), shown, JSON.stringify(answer));
  }
  assert.deepEqual(app.page.errors, []);
});

// A sheet's @keyframes block: its stops in order, each [offset, declarations].
function keyframes(css, name) {
  const start = css.indexOf("@keyframes " + name + " {");
  assert.ok(start >= 0, name);
  const end = css.indexOf("\n}\n", start);
  return [...css.slice(start, end).matchAll(/^\s*([\d.]+%)\s*\{([^}]*)\}/gm)].map((m) => [m[1], m[2].trim()]);
}

// A rule's `animation` value, as written.
function animation(css, selector) {
  const m = css.match(new RegExp("^" + selector.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + " \\{([^}]*)\\}", "m"));
  assert.ok(m, selector);
  const a = m[1].match(/animation:\s*([^;]+);/);
  assert.ok(a, selector + " animation");
  return { body: m[1], value: a[1].trim() };
}

test("breaths' band: it steps when both breaths step, and paints nothing", () => {
  const css = readFrontend("styles.css");
  const band = keyframes(css, "breathBand");
  const offsets = (frames) => frames.map((f) => f[0]);
  assert.equal(band.length, 25);
  assert.deepEqual(offsets(band), offsets(keyframes(css, "neonBreath")));
  assert.deepEqual(offsets(band), offsets(keyframes(css, "borderBreath")));
  for (let i = 1; i < band.length; i++) assert.notEqual(band[i][1], band[i - 1][1], "a change at every stop");
  for (const [, declarations] of band) assert.match(declarations, /^opacity: 0\.\d+;$/);

  // The same timing as the two breaths: only the name differs.
  const timing = (value, name) => value.replace(name, "NAME");
  const own = animation(css, ".breath-band");
  assert.equal(timing(own.value, "breathBand"), timing(animation(css, ".brand-block .neon").value, "neonBreath"));
  assert.equal(timing(own.value, "breathBand"), timing(animation(css, ".portal-actions button").value, "borderBreath"));
  assert.doesNotMatch(own.body, /background|border|shadow|outline|content/);
  assert.match(own.body, /pointer-events: none;/);
});

test("breaths' band: from the window's top to 24 px below the header and the pill row, kept on resize", async (t) => {
  const bottoms = { portalHeader: 94, portalActions: 172 };
  const app = await loadApp(t, {
    beforeParse(window) {
      const rectOf = window.HTMLElement.prototype.getBoundingClientRect;
      window.HTMLElement.prototype.getBoundingClientRect = function () {
        if (!(this.id in bottoms)) return rectOf.call(this);
        const bottom = bottoms[this.id];
        return { x: 0, y: 0, left: 0, top: 0, width: 100, height: bottom, right: 100, bottom };
      };
    }
  });
  const band = app.page.byId("breathBand");
  assert.equal(band.getAttribute("aria-hidden"), "true");
  assert.equal(band.childNodes.length, 0);
  assert.equal(band.style.height, "196px");
  bottoms.portalHeader = 230.4;
  app.window.dispatchEvent(new app.window.Event("resize"));
  assert.equal(band.style.height, "255px", "the header below the pills");
  assert.deepEqual(app.page.errors, []);
});
