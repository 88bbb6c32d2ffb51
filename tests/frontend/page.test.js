"use strict";
// The start page's structure, the front-end files' bytes, and the page with
// all of its scripts in the plain-browser preview.

const { test } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { JSDOM } = require("jsdom");
const { loadPage, readFrontend, frontendFile } = require("./helpers/page");

function describe(el) {
  return [el.tagName.toLowerCase(), el.id || null, el.getAttribute("class")];
}

function children(el) {
  return [...el.children].map(describe);
}

function collapsed(el) {
  return el.textContent.replace(/\s+/g, " ").trim();
}

test("index.html: head, body order, hooks and texts", () => {
  const { document } = new JSDOM(readFrontend("index.html")).window;

  assert.equal(document.documentElement.getAttribute("lang"), "en");
  assert.equal(document.querySelector("meta[charset]").getAttribute("charset"), "UTF-8");
  assert.equal(document.querySelector('meta[name="viewport"]').getAttribute("content"),
    "width=device-width, initial-scale=1.0");
  assert.equal(document.title, "// Vesk's Parlour ::");
  assert.deepEqual([...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.getAttribute("href")),
    ["alive.css", "styles.css"]);

  assert.deepEqual(children(document.body), [
    ["div", "crt-bg", "crt-bg"],
    ["div", null, "crt-glow"],
    ["div", "particles", "particles"],
    ["div", "portalShell", "portal-shell"],
    ["div", "parlourFade", "parlour-fade"],
    ["canvas", "bgParticles", "bg-particles"],
    ["div", "intro", "intro"],
    ["div", "hudTrigger", "parlour-hud-trigger"],
    ["script", null, null],
    ["script", null, null],
    ["script", null, null]
  ]);

  // Classic scripts, run in this order as the parser reaches them.
  const scripts = [...document.querySelectorAll("script")];
  assert.deepEqual(scripts.map((s) => s.getAttribute("src")), ["intro.js", "app.js", "alive.js"]);
  for (const s of scripts) {
    assert.equal(s.hasAttribute("async") || s.hasAttribute("defer") || s.hasAttribute("type"), false);
  }

  for (const sel of ["#crt-bg", ".crt-glow", "#particles", "#parlourFade", "#bgParticles", "#introParticles"]) {
    assert.equal(document.querySelector(sel).getAttribute("aria-hidden"), "true", sel);
  }

  assert.deepEqual(children(document.querySelector("#crt-bg")), [["div", null, "crt-bg-content"]]);
  assert.deepEqual(children(document.querySelector(".crt-bg-content")), [
    ["div", null, "grid-overlay"],
    ["div", null, "crt-roll"],
    ["div", null, "crt-grain"],
    ["div", null, "scanlines"],
    ["canvas", "crt-bg-noise", "crt-noise"],
    ["div", null, "crt-glass"]
  ]);

  assert.deepEqual(children(document.querySelector("#portalShell")), [
    ["header", "portalHeader", "portal-header"],
    ["main", "viewerWrap", "viewer-wrap"]
  ]);
  assert.deepEqual(children(document.querySelector("#portalHeader")), [
    ["div", "brandBlock", "brand-block"],
    ["div", null, "header-clock"]
  ]);
  assert.deepEqual([...document.querySelectorAll("#brandBlock > div")].map((d) => [d.className, d.dataset.neon]), [
    ["brand-top neon", "Vesk's"],
    ["brand-main neon", "{ lanternParlour }"],
    ["brand-sub neon", "// fr0m :: { sorrel w/ ♥ }"]
  ]);
  assert.deepEqual(children(document.querySelector(".header-clock")), [
    ["span", null, "clock-label"],
    ["time", "clock", null]
  ]);
  assert.equal(document.querySelector(".clock-label").textContent, "LOCAL TIME");
  assert.equal(document.querySelector("#clock").getAttribute("aria-label"), "Local time");
  assert.equal(document.querySelector("#clock").childNodes.length, 0);

  assert.deepEqual(children(document.querySelector("#viewerWrap")), [["div", "viewerPanel", "viewer-panel"]]);
  assert.deepEqual(children(document.querySelector("#viewerPanel")), [
    ["div", "activePortalLabel", "panel-topline"],
    ["div", "portalActions", "portal-actions"],
    ["div", "portalLoadStatus", "portal-load-status"],
    ["div", "portalStage", "portal-stage"]
  ]);
  for (const id of ["activePortalLabel", "portalLoadStatus"]) {
    const el = document.getElementById(id);
    assert.equal(el.getAttribute("role"), "status", id);
    assert.equal(el.getAttribute("aria-live"), "polite", id);
  }
  assert.equal(collapsed(document.querySelector("#activePortalLabel")), "[ portal : // kelo ]");
  assert.equal(collapsed(document.querySelector("#portalLoadStatus")), "Connecting to portal...");
  assert.equal(document.querySelector("#portalStage").childNodes.length, 0);

  assert.deepEqual([...document.querySelectorAll("#portalActions > *")].map((b) =>
    [b.tagName, b.id, b.type, b.className, b.dataset.neon, b.getAttribute("title")]), [
    ["BUTTON", "switchPortalButton", "button", "neon", "// switch to orVEX ::", null],
    ["BUTTON", "refreshPortalButton", "button", "neon", "// ↻ refresh ::", null],
    ["BUTTON", "fullscreenButton", "button", "neon", "// full screen ::", "Toggle Fullscreen (F11)"]
  ]);

  assert.deepEqual(children(document.querySelector("#intro")), [
    ["canvas", "introParticles", "intro-particles"],
    ["div", null, "intro-center"]
  ]);
  assert.deepEqual(children(document.querySelector(".intro-center")), [
    ["div", "introTitle", "intro-title"],
    ["button", "introContinue", "intro-continue neon"]
  ]);
  assert.deepEqual([...document.querySelectorAll("#introTitle > div")].map((d) => [d.className, d.dataset.neon]), [
    ["neon", "Vesk's"],
    ["neon", "{ lanternParlour }"],
    ["neon", "// fr0m :: {sorrel w/ ♥ }"]
  ]);
  const cont = document.querySelector("#introContinue");
  assert.equal(cont.type, "button");
  assert.equal(cont.dataset.neon, "// click to continue... ::");

  const hud = document.querySelector("#hudTrigger");
  assert.equal(hud.getAttribute("title"), "Hover to show controls");
  assert.equal(hud.childNodes.length, 0);

  // Neon text lives only in data-neon until intro.js renders it.
  const neon = [...document.querySelectorAll(".neon")];
  assert.equal(neon.length, 10);
  for (const el of neon) {
    assert.ok(el.hasAttribute("data-neon"));
    assert.equal(el.childNodes.length, 0, el.dataset.neon);
  }
});

// Line ends are part of the embedded bytes; git must not normalise them.
const FILES = [
  ["index.html", "\n"],
  ["styles.css", "\n"],
  ["app.js", "\n"],
  ["alive.css", "\r\n"],
  ["intro.js", "\r\n"],
  ["alive.js", "\r\n"]
];

test("front-end files: UTF-8 without BOM, one line end throughout, last line ended", async (t) => {
  for (const [name, eol] of FILES) {
    await t.test(name, { skip: !fs.existsSync(frontendFile(name)) && "not written yet" }, () => {
      const bytes = fs.readFileSync(frontendFile(name));
      assert.ok(bytes.length > 0);
      assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], "byte-order mark");
      const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
      assert.ok(text.endsWith(eol), "last line ends with the line end");
      if (eol === "\n") {
        assert.equal(text.includes("\r"), false, "no CR in an LF file");
      } else {
        assert.equal(/[^\r]\n|^\n/.test(text), false, "an LF without CR");
        assert.equal(/\r(?!\n)/.test(text), false, "a CR without LF");
      }
    });
  }
});

test("the whole page in the browser preview: scripts run in order, nothing throws", {
  skip: !fs.existsSync(frontendFile("app.js")) && "app.js not written yet"
}, async (t) => {
  const page = await loadPage(t);
  assert.deepEqual(page.requests, ["alive.css", "styles.css", "intro.js", "app.js", "alive.js"]);
  assert.equal(page.window.introDone, false);
  assert.equal(typeof page.window.setNeon, "function");
  assert.equal(typeof page.window.TOLVA.initAlive, "function");
  assert.equal(page.byId("particles").children.length, 110);
  assert.match(page.byId("clock").textContent, /^\d\d:\d\d:\d\d$/);

  page.tick(3400);
  page.click(page.byId("introContinue"));
  page.tick(1300);
  page.frame(16);
  await page.flushMicrotasks();
  assert.equal(page.byId("intro"), null);
  assert.deepEqual(page.errors, []);
});
