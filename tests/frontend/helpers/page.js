"use strict";
// Loads frontend/index.html into jsdom the way the main web view does: the
// page's own style sheets and its classic scripts, fetched from frontend/
// and run in page order. Timers and Date are faked with @sinonjs/fake-timers
// on the test process's globals (jsdom's window timers call Node's, so they
// follow the fake clock; node:test's own mock timers cannot fake Date before
// Node 20.4); animation frames run only when the test asks for them.
//
//   const page = await loadPage(t, { scripts: { "app.js": null } });
//   page.tick(3400); page.frame(16);
//
// Options:
//   now            epoch ms of the fake clock at load (default 2024-01-01 12:00 local)
//   random         stand-in for the page's Math.random (see random.js)
//   scripts        { "app.js": null | "source text" }: null serves an empty script,
//                  text replaces the file; unnamed scripts come from frontend/
//   html           function(text) -> text, to edit index.html before parsing
//   hostBridge     object installed as window.hostBridge before the page's scripts
//                  (absent: the plain-browser preview)
//   reducedMotion  answer of "(prefers-reduced-motion: reduce)" (default false)
//   canvasSize     { width, height } of every canvas in CSS px (default 1024 x 768)
//   confirm        answer of window.confirm: boolean or function(message)
//   beforeParse    function(window), run after the stubs are installed

const fs = require("node:fs");
const path = require("node:path");
const FakeTimers = require("@sinonjs/fake-timers");
const { JSDOM, ResourceLoader, VirtualConsole } = require("jsdom");
const { installCanvasStub } = require("./canvas");

const FRONTEND_DIR = path.resolve(__dirname, "..", "..", "..", "frontend");
const PAGE_URL = "http://localhost/index.html";

function frontendFile(name) {
  return path.join(FRONTEND_DIR, name);
}

function readFrontend(name) {
  return fs.readFileSync(frontendFile(name), "utf8");
}

class FrontendLoader extends ResourceLoader {
  constructor(overrides) {
    super();
    this.overrides = overrides;
    this.requests = [];
  }
  fetch(url) {
    const name = decodeURIComponent(new URL(url).pathname).replace(/^\/+/, "");
    this.requests.push(name);
    if (Object.prototype.hasOwnProperty.call(this.overrides, name)) {
      const text = this.overrides[name];
      return Promise.resolve(Buffer.from(text == null ? "" : text, "utf8"));
    }
    if (name.includes("/") || name.includes("\\") || name.startsWith(".")) {
      return Promise.reject(new Error("not a front-end file: " + name));
    }
    return fs.promises.readFile(frontendFile(name));
  }
}

function makeMatchMedia(window, reducedMotion) {
  return function matchMedia(query) {
    const q = String(query);
    const matches = typeof reducedMotion === "function"
      ? Boolean(reducedMotion(q))
      : Boolean(reducedMotion) && /prefers-reduced-motion\s*:\s*reduce/.test(q);
    return {
      matches,
      media: q,
      onchange: null,
      addListener() {},
      removeListener() {},
      addEventListener() {},
      removeEventListener() {},
      dispatchEvent() { return false; }
    };
  };
}

function installResizeObserver(window, observers) {
  window.ResizeObserver = class ResizeObserver {
    constructor(callback) {
      this.callback = callback;
      this.targets = [];
      observers.push(this);
    }
    observe(target) { this.targets.push(target); }
    unobserve(target) { this.targets = this.targets.filter((t) => t !== target); }
    disconnect() { this.targets = []; }
    // Test side: deliver one notification for every observed target.
    trigger() {
      if (!this.targets.length) return;
      const entries = this.targets.map((target) => ({ target, contentRect: target.getBoundingClientRect() }));
      this.callback(entries, this);
    }
  };
}

async function loadPage(t, options = {}) {
  const {
    now = new Date(2024, 0, 1, 12, 0, 0).getTime(),
    random,
    scripts = {},
    html,
    hostBridge,
    reducedMotion = false,
    canvasSize = { width: 1024, height: 768 },
    confirm = false,
    beforeParse
  } = options;

  const clock = FakeTimers.install({
    now,
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"]
  });
  let window;
  // Registered before anything can throw, so a failed load never leaves the
  // fake clock in place for the next test. The page goes first: closing it
  // clears its timers on the fake clock.
  t.after(() => {
    if (window) window.close();
    clock.uninstall();
  });
  const origin = Date.now();

  const errors = [];       // uncaught exceptions of page code (scripts, timers, listeners)
  const issues = [];       // other jsdom reports (CSS it cannot parse, unimplemented APIs)
  const consoleLog = [];   // { level, args } of the page's console
  const dialogs = [];      // ["alert" | "confirm", message]
  const resizeObservers = [];
  const frames = new Map();
  let nextFrame = 1;
  let canvas;

  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (e) => {
    if (e.type === "unhandled exception" || /^Uncaught/.test(e.message)) errors.push(e.detail || e);
    else issues.push(e);
  });
  for (const level of ["log", "info", "warn", "error", "debug"]) {
    virtualConsole.on(level, (...args) => consoleLog.push({ level, args }));
  }

  let text = readFrontend("index.html");
  if (html) text = html(text);
  const loader = new FrontendLoader(scripts);
  const size = { width: canvasSize.width, height: canvasSize.height };

  const dom = new JSDOM(text, {
    url: PAGE_URL,
    runScripts: "dangerously",
    resources: loader,
    virtualConsole,
    beforeParse(window) {
      window.Date = Date;
      Object.defineProperty(window.performance, "now", {
        configurable: true,
        value: () => Date.now() - origin
      });
      window.requestAnimationFrame = (callback) => {
        const id = nextFrame++;
        frames.set(id, callback);
        return id;
      };
      window.cancelAnimationFrame = (id) => { frames.delete(id); };
      if (random) window.Math.random = random;
      window.matchMedia = makeMatchMedia(window, reducedMotion);
      installResizeObserver(window, resizeObservers);
      window.alert = (message) => { dialogs.push(["alert", String(message)]); };
      window.confirm = (message) => {
        dialogs.push(["confirm", String(message)]);
        return typeof confirm === "function" ? Boolean(confirm(String(message))) : Boolean(confirm);
      };
      canvas = installCanvasStub(window, size);
      if (hostBridge !== undefined) window.hostBridge = hostBridge;
      if (beforeParse) beforeParse(window);
    }
  });
  window = dom.window;

  await new Promise((resolve) => {
    if (window.document.readyState === "complete") resolve();
    else window.addEventListener("load", () => resolve(), { once: true });
  });
  // Let promise chains started by the scripts settle.
  await flushMicrotasks();

  // Timers armed by a callback during the advance (jsdom re-arms an interval
  // from inside its callback) fire within the same advance when they fall due.
  function advance(ms) {
    clock.tick(ms);
  }

  const page = {
    dom,
    window,
    document: window.document,
    errors,
    issues,
    console: consoleLog,
    dialogs,
    resizeObservers,
    requests: loader.requests,
    canvasSize: size,
    contextOf: (el) => canvas.contextOf(el),
    getContextCalls: canvas.getContextCalls,
    $: (selector) => window.document.querySelector(selector),
    byId: (id) => window.document.getElementById(id),
    // Milliseconds since load on the fake clock.
    elapsed: () => Date.now() - origin,
    // Advances the fake clock, running due timers (not animation frames).
    tick(ms) {
      advance(ms);
    },
    // Advances the clock by `ms`, then runs the animation-frame callbacks
    // queued so far with the new performance.now() as their timestamp.
    frame(ms = 16) {
      advance(ms);
      const stamp = window.performance.now();
      const queued = [...frames.entries()];
      frames.clear();
      for (const [, callback] of queued) {
        try {
          callback(stamp);
        } catch (e) {
          errors.push(e);
        }
      }
      return stamp;
    },
    pendingFrames: () => frames.size,
    flushMicrotasks,
    click(el) {
      el.dispatchEvent(new window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0 }));
    }
  };
  return page;
}

// Runs queued promise reactions (several rounds, for chained awaits).
async function flushMicrotasks(rounds = 10) {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

module.exports = { loadPage, readFrontend, frontendFile, flushMicrotasks, FRONTEND_DIR };
