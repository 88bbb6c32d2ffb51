// Loads the page for app.js tests: app.js with the site names filled in as
// the asset generator does, a fake hostBridge that behaves like the host
// (it flips the site on a switch, answers full-screen requests with the
// requested state), and shortcuts for the intro and the stage rectangle.
// An unhandled rejection anywhere in the page fails the running test
// (node:test reports it), so every failure path below is covered for that.

import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { loadPage, readFrontend, flushMicrotasks } = require("./page.js");
const { createFakeBridge, rejectWith } = require("./bridge.js");

// The generator's defaults for the two display names.
export const SITE0_NAME = "Kelo.example";
export const SITE1_NAME = "orvex.example";

export { rejectWith, flushMicrotasks };

export function appSource() {
  const text = readFrontend("app.js");
  if (!text.includes("@PARLOUR_SITE0_NAME@") || !text.includes("@PARLOUR_SITE1_NAME@")) {
    throw new Error("app.js lacks the site-name tokens");
  }
  return text.replaceAll("@PARLOUR_SITE0_NAME@", SITE0_NAME).replaceAll("@PARLOUR_SITE1_NAME@", SITE1_NAME);
}

// Answers of a host that works: index 0 shown at start, as after start-up.
export function hostAnswers() {
  const names = [SITE0_NAME, SITE1_NAME];
  let active = 0;
  return {
    portal_get_status: () => ({ phase: "loading", message: "Loading " + names[active] + "..." }),
    portal_switch_site: () => {
      active = 1 - active;
      return { activeSite: names[active], nextSite: names[1 - active] };
    },
    portal_refresh: null,
    portal_set_bounds: null,
    portal_set_fullscreen: (args) => args.full,
    portal_toggle_fullscreen: true,
    check_for_update: null,
    install_update: "Installing update."
  };
}

// options:
//   answers      overrides of hostAnswers() (values or functions of args; rejectWith(v))
//   failListen   { event: rejection } for listen calls that fail
//   defer        command names whose calls wait from the start
//   bridge       false: no hostBridge (plain-browser preview); or an object to use as is
//   portalHost   object placed on window.portalHost before the scripts run
//   confirm      answer of window.confirm
//   alive        true: run alive.js too (default: served empty)
//   intro        false: serve intro.js empty
//   beforeParse  function(window), run before the page's scripts
export async function loadApp(t, options = {}) {
  const host = createFakeBridge({
    answers: { ...hostAnswers(), ...(options.answers || {}) },
    failListen: options.failListen || {}
  });
  const deferred = {};
  for (const cmd of options.defer || []) deferred[cmd] = host.defer(cmd);

  const scripts = { "app.js": appSource() };
  if (!options.alive) scripts["alive.js"] = null;
  if (options.intro === false) scripts["intro.js"] = null;

  let bridge = host.bridge;
  if (options.bridge === false) bridge = undefined;
  else if (options.bridge) bridge = options.bridge;

  const page = await loadPage(t, {
    scripts,
    hostBridge: bridge,
    confirm: options.confirm,
    beforeParse(window) {
      if (options.portalHost) window.portalHost = options.portalHost;
      if (options.beforeParse) options.beforeParse(window);
    }
  });

  let rect = { left: 0, top: 0, width: 0, height: 0 };
  const stage = page.byId("portalStage");
  stage.getBoundingClientRect = () => ({
    x: rect.left, y: rect.top, left: rect.left, top: rect.top,
    width: rect.width, height: rect.height,
    right: rect.left + rect.width, bottom: rect.top + rect.height
  });

  const app = {
    page,
    host,
    deferred,
    window: page.window,
    body: page.document.body,
    status: page.byId("portalLoadStatus"),
    label: page.byId("activePortalLabel"),
    switchButton: page.byId("switchPortalButton"),
    refreshButton: page.byId("refreshPortalButton"),
    fullscreenButton: page.byId("fullscreenButton"),
    stage,
    setStage(next) {
      rect = { ...next };
    },
    // The user dismisses the intro once its button is clickable.
    dismissIntro() {
      if (page.elapsed() < 3400) page.tick(3400 - page.elapsed());
      page.click(page.byId("introContinue"));
    },
    // Console error lines of the page as [first argument, second argument].
    errorLines() {
      return page.console.filter((c) => c.level === "error").map((c) => c.args);
    },
    clearRecords() {
      host.calls.length = 0;
      page.console.length = 0;
      page.dialogs.length = 0;
    },
    key(key, init = {}) {
      const event = new page.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
      page.document.body.dispatchEvent(event);
      return event;
    },
    // Status line as [text, is-error].
    statusLine() {
      return [app.status.textContent, app.status.classList.contains("is-error")];
    },
    flush: (rounds = 20) => flushMicrotasks(rounds)
  };
  return app;
}
