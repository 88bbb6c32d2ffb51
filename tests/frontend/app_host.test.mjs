// app.js, first half: the host facade, failure reports, the switch and
// refresh buttons, the status line and its poll, the stage rectangle, and
// the plain-browser preview.

import { test } from "node:test";
import assert from "node:assert/strict";
import { loadApp, rejectWith, SITE0_NAME, SITE1_NAME } from "./helpers/app_page.mjs";

const collapse = (text) => text.replace(/\s+/g, " ").trim();

function spanTexts(el) {
  return [...el.childNodes].map((n) => {
    assert.equal(n.nodeName, "SPAN");
    assert.equal(n.children.length, 0);
    return n.textContent;
  });
}

test("facade: each method calls its command with exactly these arguments and passes the answer on", async (t) => {
  const app = await loadApp(t);
  const api = app.window.portalHost;
  assert.equal(typeof api, "object");

  const bounds = { x: -3, y: 4, width: 640, height: 360 };
  // [method, call, command, argument object (undefined: none), host answer, resolved value]
  const rows = [
    ["setViewBounds", () => api.setViewBounds(bounds), "portal_set_bounds", bounds, null, undefined],
    ["refresh", () => api.refresh(), "portal_refresh", undefined, null, undefined],
    ["switchSite", () => api.switchSite(), "portal_switch_site", undefined,
      { activeSite: SITE1_NAME, nextSite: SITE0_NAME }, { activeSite: SITE1_NAME, nextSite: SITE0_NAME }],
    ["getStatus", () => api.getStatus(), "portal_get_status", undefined,
      { phase: "loaded", message: "Loaded https://kelo.example/" }, { phase: "loaded", message: "Loaded https://kelo.example/" }],
    ["toggleFullscreen", () => api.toggleFullscreen(), "portal_toggle_fullscreen", undefined, true, true],
    ["setFullscreen", () => api.setFullscreen(true), "portal_set_fullscreen", { full: true }, true, true],
    ["setFullscreen(false)", () => api.setFullscreen(false), "portal_set_fullscreen", { full: false }, false, false],
    ["checkForUpdate", () => api.checkForUpdate(), "check_for_update", undefined, "3.2.0", "3.2.0"],
    ["checkForUpdate (none)", () => api.checkForUpdate(), "check_for_update", undefined, null, null],
    ["installUpdate", () => api.installUpdate("3.2.0"), "install_update", { version: "3.2.0" }, "Installing.", "Installing."]
  ];
  for (const [name, call, cmd, args, answer, resolved] of rows) {
    app.clearRecords();
    app.host.answers[cmd] = answer;
    const value = await call();
    assert.deepEqual(value, resolved, name);
    assert.equal(app.host.calls.length, 1, name);
    const sent = app.host.calls[0];
    assert.equal(sent.cmd, cmd, name);
    if (args === undefined) {
      assert.equal(sent.argc, 1, name + ": no argument object");
    } else {
      assert.equal(sent.argc, 2, name);
      assert.deepEqual({ ...sent.args }, args, name);
    }
  }
  // The rectangle goes to the host as the very object given.
  app.clearRecords();
  await api.setViewBounds(bounds);
  assert.equal(app.host.calls[0].args, bounds);
});

test("facade: failures reject with the host's string, except layout and refresh, which report and resolve", async (t) => {
  const app = await loadApp(t);
  const api = app.window.portalHost;

  const rejecting = [
    ["switchSite", () => api.switchSite(), "portal_switch_site"],
    ["getStatus", () => api.getStatus(), "portal_get_status"],
    ["toggleFullscreen", () => api.toggleFullscreen(), "portal_toggle_fullscreen"],
    ["setFullscreen", () => api.setFullscreen(true), "portal_set_fullscreen"],
    ["checkForUpdate", () => api.checkForUpdate(), "check_for_update"],
    ["installUpdate", () => api.installUpdate("1.0.0"), "install_update"]
  ];
  for (const [name, call, cmd] of rejecting) {
    app.clearRecords();
    const before = app.statusLine();
    app.host.answers[cmd] = rejectWith("Command " + cmd + " not allowed by ACL");
    await assert.rejects(call(), (e) => e === "Command " + cmd + " not allowed by ACL", name);
    assert.deepEqual(app.statusLine(), before, name + " reports nothing itself");
    assert.deepEqual(app.errorLines(), [], name);
  }

  const reporting = [
    ["setViewBounds", () => api.setViewBounds({ x: 0, y: 0, width: 0, height: 0 }), "portal_set_bounds", "Portal layout",
      "Portal bounds must be finite and have positive dimensions."],
    ["refresh", () => api.refresh(), "portal_refresh", "Portal refresh", "Portal WebView is unavailable."]
  ];
  for (const [name, call, cmd, operation, text] of reporting) {
    app.clearRecords();
    app.host.answers[cmd] = rejectWith(text);
    assert.equal(await call(), undefined, name);
    assert.deepEqual(app.statusLine(), [operation + " failed: " + text, true], name);
    assert.deepEqual(app.errorLines(), [[operation + " failed:", text]], name);
  }
});

test("failure texts: strings, messages, undefined, null and odd values are shown as text", async (t) => {
  const app = await loadApp(t);
  const api = app.window.portalHost;
  const noProto = Object.create(null);
  const markup = '<img src=x onerror="window.pwned=1"><b>bold</b>';
  // [rejection value, its text]
  const rows = [
    ["boom", "boom"],
    [{ message: "m" }, "m"],
    [new Error("thrown"), "thrown"],
    [undefined, "undefined"],
    [null, "null"],
    [{ message: "" }, ""],
    [{ message: null }, "[object Object]"],
    [{ message: 7 }, "7"],
    [42, "42"],
    [{}, "[object Object]"],
    [noProto, "[object Object]"],
    [markup, markup]
  ];
  for (const [value, text] of rows) {
    app.clearRecords();
    app.host.answers.portal_set_bounds = rejectWith(value);
    await api.setViewBounds({ x: 0, y: 0, width: 1, height: 1 });
    assert.deepEqual(app.statusLine(), ["Portal layout failed: " + text, true], text);
    assert.equal(app.status.children.length, 0, "text only: " + text);
    assert.equal(app.errorLines().length, 1);
    assert.equal(app.errorLines()[0][0], "Portal layout failed:");
    assert.equal(app.errorLines()[0][1], value);
  }
  await app.flush();
  assert.equal(app.window.pwned, undefined);
});

test("listeners: payloads reach the callbacks, refused registrations are reported by name", async (t) => {
  const app = await loadApp(t, {
    failListen: {
      "media-playback-state": "Command listen not allowed by ACL",
      "fullscreen-shortcut": { message: "shortcut refused" },
      "fullscreen-changed": undefined
    },
    // Keeps the first poll answer from overwriting the reports.
    defer: ["portal_get_status"]
  });
  // The page registers the shortcut listener, then the full-screen listener.
  assert.deepEqual(app.errorLines().map((l) => l[0]), ["Fullscreen shortcut listener failed:", "Fullscreen listener failed:"]);
  assert.deepEqual(app.errorLines()[1], ["Fullscreen listener failed:", undefined]);
  assert.deepEqual(app.statusLine(), ["Fullscreen listener failed: undefined", true]);

  app.clearRecords();
  app.window.portalHost.onMediaPlaybackState(() => {});
  await app.flush();
  assert.deepEqual(app.host.calls, [{ cmd: "listen", event: "media-playback-state", argc: 2 }]);
  assert.deepEqual(app.statusLine(), ["Media playback listener failed: Command listen not allowed by ACL", true]);

});

test("listeners: one bridge listener serves every full-screen callback, in order; a refused one is tried again", async (t) => {
  const failListen = { "fullscreen-changed": "later" };
  const fresh = await loadApp(t, { failListen });
  delete failListen["fullscreen-changed"];
  fresh.clearRecords();
  const seen = [];
  fresh.window.portalHost.onFullscreenChanged((v) => seen.push(["a", v]));
  fresh.window.portalHost.onFullscreenChanged((v) => seen.push(["b", v]));
  await fresh.flush();
  assert.deepEqual(fresh.host.calls, [{ cmd: "listen", event: "fullscreen-changed", argc: 2 }]);
  assert.equal(fresh.host.listenerCount("fullscreen-changed"), 1);
  fresh.host.emit("fullscreen-changed", true);
  assert.deepEqual(seen, [["a", true], ["b", true]]);
  // The page's own callback, added first, got it too.
  assert.equal(fresh.body.classList.contains("parlour-fullscreen"), true);

  // A callback that throws does not keep the event from the others.
  fresh.window.portalHost.onFullscreenChanged(() => { throw new Error("bad callback"); });
  fresh.window.portalHost.onFullscreenChanged((v) => seen.push(["c", v]));
  fresh.host.emit("fullscreen-changed", false);
  assert.deepEqual(seen.slice(2), [["a", false], ["b", false], ["c", false]]);
  assert.equal(fresh.body.classList.contains("parlour-fullscreen"), false);

  // Handlers of the other two events get the payload, not the event record.
  const payloads = [];
  fresh.window.portalHost.onMediaPlaybackState((v) => payloads.push(["media", v]));
  fresh.window.portalHost.onFullscreenShortcut((v) => payloads.push(["key", v]));
  await fresh.flush();
  fresh.host.emit("media-playback-state", true);
  fresh.host.emit("fullscreen-shortcut", "Enter");
  assert.deepEqual(payloads, [["media", true], ["key", "Enter"]]);
});

test("status line: the host's message as text, is-error only for the page's own failures", async (t) => {
  const hostile = 'Loaded https://kelo.example/#<img src=x onerror="window.pwned=1"><script>window.pwned=2</script>';
  const app = await loadApp(t, { answers: { portal_get_status: { phase: "loaded", message: hostile } } });
  // First poll at start replaced the page's first text.
  assert.deepEqual(app.statusLine(), [hostile, false]);
  assert.equal(app.status.children.length, 0);
  await app.flush();
  assert.equal(app.window.pwned, undefined);

  // A failure shows until the next answer of the poll.
  app.host.answers.portal_get_status = rejectWith("Portal status is unavailable.");
  app.page.tick(1000);
  await app.flush();
  assert.deepEqual(app.statusLine(), ["Unable to read portal status: Portal status is unavailable.", true]);
  assert.deepEqual(app.errorLines().at(-1), ["Unable to read portal status:", "Portal status is unavailable."]);

  for (const phase of ["loading", "loaded"]) {
    app.host.answers.portal_get_status = rejectWith("again");
    app.page.tick(1000);
    await app.flush();
    assert.equal(app.statusLine()[1], true);
    app.host.answers.portal_get_status = { phase, message: "Loaded https://orvex.example/" };
    app.page.tick(1000);
    await app.flush();
    assert.deepEqual(app.statusLine(), ["Loaded https://orvex.example/", false], phase);
  }

  // Odd answers: nothing shown for null, text for the rest, no throw.
  for (const [answer, expected] of [
    [null, ["Loaded https://orvex.example/", false]],
    [{ phase: "error", message: "<i>host error</i>" }, ["<i>host error</i>", true]],
    [{ phase: "loaded" }, ["", false]],
    [{ phase: "loaded", message: 5 }, ["5", false]]
  ]) {
    app.host.answers.portal_get_status = answer;
    app.page.tick(1000);
    await app.flush();
    assert.deepEqual(app.statusLine(), expected, JSON.stringify(answer));
    assert.equal(app.status.children.length, 0);
  }
  assert.deepEqual(app.page.errors, []);
});

// Set anew, the same text lays the panel out again and the engine repaints all of it.
test("status line: the same answer again leaves the page untouched; a changed one shows", async (t) => {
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
  app.host.answers.portal_get_status = { phase: "error", message: "Loaded https://kelo.example/" };
  app.page.tick(1000);
  await app.flush();
  assert.deepEqual(app.statusLine(), ["Loaded https://kelo.example/", true], "the same text, now an error");
  app.host.answers.portal_get_status = { phase: "loaded", message: "Loaded https://orvex.example/" };
  app.page.tick(1000);
  await app.flush();
  assert.deepEqual(app.statusLine(), ["Loaded https://orvex.example/", false]);
  assert.deepEqual(app.page.errors, []);
});

test("status poll: at once, then every 1000 ms, overlapping calls shown as they answer, ended by beforeunload", async (t) => {
  const app = await loadApp(t, { defer: ["portal_get_status"] });
  const polls = () => app.host.callsOf("portal_get_status").length;
  const pending = app.deferred.portal_get_status;
  assert.equal(polls(), 1, "one call at start");
  assert.equal(app.host.callsOf("portal_get_status")[0].argc, 1);
  app.page.tick(999);
  assert.equal(polls(), 1);
  app.page.tick(1);
  assert.equal(polls(), 2);
  app.page.tick(2000);
  assert.equal(polls(), 4, "no tick waits for an earlier answer");
  assert.equal(pending.waiting, 4);

  // Answers arrive in any order; each is shown when it comes.
  pending.resolve({ phase: "loading", message: "first" });
  await app.flush();
  assert.deepEqual(app.statusLine(), ["first", false]);
  pending.reject("second failed");
  await app.flush();
  assert.deepEqual(app.statusLine(), ["Unable to read portal status: second failed", true]);
  pending.resolve({ phase: "loaded", message: "third" });
  await app.flush();
  assert.deepEqual(app.statusLine(), ["third", false]);

  app.window.dispatchEvent(new app.window.Event("beforeunload"));
  app.window.dispatchEvent(new app.window.Event("beforeunload"));
  app.page.tick(5000);
  assert.equal(polls(), 4, "no poll after beforeunload");
  pending.resolve({ phase: "loaded", message: "late" });
  await app.flush();
  assert.deepEqual(app.statusLine(), ["late", false], "an answer already on its way is still shown");
});

test("bounds: nothing before the intro ends, then the rounded stage 900 ms after intro-done and on every resize", async (t) => {
  const app = await loadApp(t);
  const sent = () => app.host.callsOf("portal_set_bounds").map((c) => ({ ...c.args }));
  app.setStage({ left: 12.5, top: -12.5, width: 1703.4, height: 900.5 });

  // Every trigger fires before the intro is dismissed: nothing is sent.
  const watching = (page) => page.resizeObservers.filter((o) => o.targets.includes(app.stage));
  assert.equal(watching(app.page).length, 1);
  assert.deepEqual(watching(app.page)[0].targets, [app.stage]);
  const stageObserver = watching(app.page)[0];
  stageObserver.trigger();
  app.window.dispatchEvent(new app.window.Event("resize"));
  app.page.frame(16);
  app.window.dispatchEvent(new app.window.Event("intro-done"));
  app.page.tick(1000);
  assert.deepEqual(sent(), [], "intro-done without introDone sends nothing");

  app.dismissIntro();
  app.page.tick(899);
  assert.deepEqual(sent(), []);
  app.page.tick(1);
  assert.deepEqual(sent(), [{ x: 13, y: -12, width: 1703, height: 901 }]);
  app.page.tick(5000);
  assert.equal(sent().length, 1, "once");

  // Each resize and each stage size change sends the rectangle of that moment.
  app.setStage({ left: 0, top: 0, width: 1728.49, height: 1176.5 });
  app.window.dispatchEvent(new app.window.Event("resize"));
  app.setStage({ left: 12, top: 140.2, width: 1150, height: 600 });
  stageObserver.trigger();
  assert.deepEqual(sent().slice(1), [
    { x: 0, y: 0, width: 1728, height: 1177 },
    { x: 12, y: 140, width: 1150, height: 600 }
  ]);
  // Animation frames after the first send nothing.
  app.page.frame(16);
  app.page.frame(16);
  assert.equal(sent().length, 3);

  // A refused rectangle is shown under "Portal layout".
  await app.flush();
  app.host.answers.portal_set_bounds = rejectWith("Portal bounds must be finite and have positive dimensions.");
  app.setStage({ left: 0, top: 0, width: 0, height: 0 });
  app.window.dispatchEvent(new app.window.Event("resize"));
  await app.flush();
  assert.deepEqual(app.statusLine(),
    ["Portal layout failed: Portal bounds must be finite and have positive dimensions.", true]);
});

test("bounds: the first animation frame after the intro sends once", async (t) => {
  const app = await loadApp(t);
  app.setStage({ left: 12, top: 100, width: 800, height: 600 });
  app.dismissIntro();
  // intro.js keeps requesting frames for its particles; app.js asked for one.
  app.page.frame(16);
  assert.deepEqual(app.host.callsOf("portal_set_bounds").map((c) => ({ ...c.args })),
    [{ x: 12, y: 100, width: 800, height: 600 }]);
  app.page.frame(16);
  assert.equal(app.host.callsOf("portal_set_bounds").length, 1);
  app.page.tick(900);
  assert.equal(app.host.callsOf("portal_set_bounds").length, 2);
});

test("bounds: without intro.js the portal is never placed", async (t) => {
  const bare = await loadApp(t, { intro: false });
  bare.setStage({ left: 12, top: 100, width: 800, height: 600 });
  bare.page.frame(16);
  bare.page.resizeObservers.find((o) => o.targets.includes(bare.stage)).trigger();
  bare.window.dispatchEvent(new bare.window.Event("resize"));
  bare.window.dispatchEvent(new bare.window.Event("intro-done"));
  bare.page.tick(2000);
  assert.deepEqual(bare.host.callsOf("portal_set_bounds"), []);
  assert.deepEqual(bare.page.errors, []);
});

test("switch: label, button and status follow the host's answer in both directions", async (t) => {
  const app = await loadApp(t);
  const state = () => [collapse(app.label.textContent), app.switchButton.textContent, app.statusLine()];
  assert.deepEqual(state().slice(0, 2), ["[ portal : // kelo ]", "// switch to orVEX ::"]);

  app.page.click(app.switchButton);
  assert.equal(app.switchButton.disabled, true, "disabled at once");
  await app.flush();
  assert.deepEqual(state(), ["[ portal : // orvex ]", "// switch to kelo ::", ["Loading " + SITE1_NAME + "...", false]]);
  assert.equal(app.switchButton.disabled, false);
  // Rendered as neon spans, one per character.
  assert.deepEqual(spanTexts(app.switchButton), [..."// switch to kelo ::"]);
  assert.equal(app.label.children.length, 0);

  app.page.click(app.switchButton);
  await app.flush();
  assert.deepEqual(state(), ["[ portal : // kelo ]", "// switch to orVEX ::", ["Loading " + SITE0_NAME + "...", false]]);
  assert.deepEqual(app.host.callsOf("portal_switch_site").map((c) => c.argc), [1, 1]);
  assert.deepEqual(app.errorLines(), []);
});

test("switch: names outside the table are shown unchanged, as text", async (t) => {
  const rows = [
    [{ activeSite: "elsewhere.example", nextSite: "other.example" },
      "[ portal : // elsewhere.example ]", "// switch to other.example ::", "Loading elsewhere.example..."],
    [{ activeSite: SITE1_NAME, nextSite: "other.example" },
      "[ portal : // orvex ]", "// switch to other.example ::", "Loading " + SITE1_NAME + "..."],
    // Case matters: "kelo.example" is not the display name "Kelo.example".
    [{ activeSite: "kelo.example", nextSite: SITE1_NAME },
      "[ portal : // kelo.example ]", "// switch to orVEX ::", "Loading kelo.example..."],
    [{ activeSite: "<b>x</b>", nextSite: '<img src=x onerror="window.pwned=1">', extra: 1 },
      "[ portal : // <b>x</b> ]", '// switch to <img src=x onerror="window.pwned=1"> ::', "Loading <b>x</b>..."]
  ];
  const answers = rows.map((r) => r[0]);
  const app = await loadApp(t, { answers: { portal_switch_site: () => answers.shift() } });
  for (const [answer, label, button, status] of rows) {
    app.page.click(app.switchButton);
    await app.flush();
    assert.equal(app.label.textContent, label, JSON.stringify(answer));
    assert.equal(app.switchButton.textContent, button);
    assert.deepEqual(app.statusLine(), [status, false]);
    assert.equal(app.label.children.length, 0);
    assert.equal(app.switchButton.querySelectorAll(":not(span)").length, 0);
  }
  assert.equal(app.window.pwned, undefined);
});

test("switch: a refused or malformed answer keeps label and button and re-enables the button", async (t) => {
  const rows = [
    [rejectWith("Portal WebView is unavailable."), "Portal WebView is unavailable."],
    [rejectWith({ message: "Portal selection is unavailable." }), "Portal selection is unavailable."],
    [rejectWith(undefined), "undefined"],
    [null, "The host answered the switch without both site names."],
    [{ activeSite: SITE1_NAME }, "The host answered the switch without both site names."],
    [{ activeSite: 1, nextSite: 0 }, "The host answered the switch without both site names."],
    ["orvex.example", "The host answered the switch without both site names."]
  ];
  const answers = rows.map((r) => r[0]);
  const app = await loadApp(t, { answers: { portal_switch_site: () => answers.shift() } });
  for (const [answer, text] of rows) {
    app.page.console.length = 0;
    app.page.click(app.switchButton);
    await app.flush();
    assert.deepEqual(app.statusLine(), ["Unable to switch portal: " + text, true], text);
    assert.equal(collapse(app.label.textContent), "[ portal : // kelo ]");
    assert.equal(app.switchButton.textContent, "// switch to orVEX ::");
    assert.equal(app.switchButton.disabled, false);
    const lines = app.errorLines();
    assert.equal(lines.length, 1);
    assert.equal(lines[0][0], "Unable to switch portal site:");
    if (answer && answer.__reject) assert.equal(lines[0][1], answer.value);
  }
  // The next answer of the poll replaces the failure.
  app.page.tick(1000);
  await app.flush();
  assert.deepEqual(app.statusLine(), ["Loading " + SITE0_NAME + "...", false]);
});

test("switch: a click while the call is pending sends nothing more", async (t) => {
  const app = await loadApp(t, { defer: ["portal_switch_site"] });
  const pending = app.deferred.portal_switch_site;
  app.page.click(app.switchButton);
  app.page.click(app.switchButton);
  app.switchButton.click();
  await app.flush();
  assert.equal(app.host.callsOf("portal_switch_site").length, 1);
  assert.equal(app.switchButton.disabled, true);

  pending.resolve({ activeSite: SITE1_NAME, nextSite: SITE0_NAME });
  await app.flush();
  assert.equal(app.switchButton.disabled, false);
  assert.equal(app.switchButton.textContent, "// switch to kelo ::");

  // A rejection also ends the wait.
  app.page.click(app.switchButton);
  await app.flush();
  assert.equal(app.switchButton.disabled, true);
  pending.reject("Portal WebView is unavailable.");
  await app.flush();
  assert.equal(app.switchButton.disabled, false);
  assert.equal(app.switchButton.textContent, "// switch to kelo ::");
  assert.equal(app.host.callsOf("portal_switch_site").length, 2);
});

test("refresh: every click sends portal_refresh without waiting; a refusal is shown", async (t) => {
  const app = await loadApp(t, { defer: ["portal_refresh"] });
  app.page.click(app.refreshButton);
  app.page.click(app.refreshButton);
  assert.equal(app.refreshButton.disabled, false);
  assert.deepEqual(app.host.callsOf("portal_refresh"), [{ cmd: "portal_refresh", argc: 1 }, { cmd: "portal_refresh", argc: 1 }]);
  app.deferred.portal_refresh.resolve(null);
  app.deferred.portal_refresh.reject("Portal WebView is unavailable.");
  await app.flush();
  assert.deepEqual(app.statusLine(), ["Portal refresh failed: Portal WebView is unavailable.", true]);
  assert.deepEqual(app.errorLines(), [["Portal refresh failed:", "Portal WebView is unavailable."]]);
});

test("preview: without a host bridge the stage shows the notice and nothing is called", async (t) => {
  for (const bridge of [false, {}, { listen: () => Promise.resolve() }]) {
    await t.test(bridge === false ? "no hostBridge" : "hostBridge without invoke " + Object.keys(bridge), async (t) => {
      const app = await loadApp(t, { bridge });
      assert.equal(app.window.portalHost, undefined);
      assert.deepEqual([...app.stage.children].map((c) => [c.tagName, c.className, c.textContent]),
        [["DIV", "preview-notice", "Portal host is unavailable in browser preview."]]);
      assert.equal(collapse(app.status.textContent), "Connecting to portal...");

      app.page.click(app.refreshButton);
      const disabled = [];
      app.switchButton.addEventListener("click", () => disabled.push(app.switchButton.disabled));
      app.page.click(app.switchButton);
      assert.deepEqual(disabled, [false], "enabled again before the click ends");
      app.setStage({ left: 0, top: 0, width: 100, height: 100 });
      app.dismissIntro();
      app.page.frame(16);
      app.window.dispatchEvent(new app.window.Event("resize"));
      app.page.tick(5000);
      await app.flush();

      assert.equal(collapse(app.label.textContent), "[ portal : // kelo ]");
      assert.equal(app.switchButton.textContent, "// switch to orVEX ::");
      assert.equal(collapse(app.status.textContent), "Connecting to portal...");
      assert.deepEqual(app.host.calls, []);
      assert.equal(app.page.resizeObservers.filter((o) => o.targets.includes(app.stage)).length, 0);
      assert.deepEqual(app.page.dialogs, []);
      assert.deepEqual(app.page.errors, []);
    });
  }
});

test("a portalHost that is already there is used unchanged and no facade is built", async (t) => {
  const used = [];
  const portalHost = {
    getStatus: () => { used.push("getStatus"); return Promise.resolve({ phase: "loaded", message: "from the page's own host" }); },
    switchSite: () => { used.push("switchSite"); return Promise.resolve({ activeSite: SITE1_NAME, nextSite: SITE0_NAME }); },
    refresh: () => { used.push("refresh"); }
  };
  const app = await loadApp(t, { portalHost });
  assert.equal(app.window.portalHost, portalHost);
  assert.deepEqual(app.statusLine(), ["from the page's own host", false]);
  app.page.click(app.refreshButton);
  app.page.click(app.switchButton);
  await app.flush();
  assert.equal(app.label.textContent, "[ portal : // orvex ]");
  // It has no setViewBounds, update or full-screen methods: those parts stay idle.
  app.setStage({ left: 0, top: 0, width: 100, height: 100 });
  app.dismissIntro();
  app.page.tick(900);
  app.key("F11");
  await app.flush();
  assert.deepEqual(used.filter((u) => u !== "getStatus"), ["refresh", "switchSite"]);
  assert.equal(used.filter((u) => u === "getStatus").length, 1 + Math.floor(app.page.elapsed() / 1000), "polled");
  assert.deepEqual(app.host.calls, [], "the shell's bridge is not touched");
  assert.equal(app.stage.children.length, 0, "no preview notice");
  assert.deepEqual(app.page.dialogs, []);
  assert.deepEqual(app.page.errors, []);
});

test("the whole page inside the shell: all three scripts, no errors, no stray calls", async (t) => {
  const app = await loadApp(t, { alive: true });
  assert.equal(app.page.byId("particles").children.length, 110);
  app.setStage({ left: 12, top: 131, width: 1704, height: 1035 });
  app.dismissIntro();
  app.page.tick(900);
  app.page.frame(16);
  await app.flush();
  assert.deepEqual(app.host.callsOf("portal_set_bounds").map((c) => ({ ...c.args })),
    [{ x: 12, y: 131, width: 1704, height: 1035 }, { x: 12, y: 131, width: 1704, height: 1035 }]);
  const commands = new Set(app.host.calls.map((c) => (c.cmd === "listen" ? "listen:" + c.event : c.cmd)));
  assert.deepEqual([...commands].sort(), [
    "check_for_update", "listen:fullscreen-changed", "listen:fullscreen-shortcut", "portal_get_status", "portal_set_bounds"
  ]);
  // The first dialog waits for a second frame: the first one is drawn by then.
  app.page.frame(16);
  await app.flush();
  assert.deepEqual(app.page.dialogs, [["alert", "Lookin' foxy, rawr."]]);
  assert.deepEqual(app.page.errors, []);
});
