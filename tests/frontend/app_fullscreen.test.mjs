// app.js, second half: full screen from the button, the keys and the
// portal's forwarded keys, and parlour mode with its HUD.

import { test } from "node:test";
import assert from "node:assert/strict";
import { loadApp, rejectWith } from "./helpers/app_page.mjs";

const FULL = "// full screen ::";
const EXIT = "// exit full screen ::";

function requests(app) {
  return app.host.callsOf("portal_set_fullscreen").map((c) => ({ ...c.args }));
}

// Body classes and the button as one comparable record.
function look(app) {
  const body = app.body.classList;
  return {
    playback: body.contains("parlour-playback-active"),
    fullscreen: body.contains("parlour-fullscreen"),
    neon: app.fullscreenButton.getAttribute("data-neon"),
    text: app.fullscreenButton.textContent
  };
}

const windowed = { playback: false, fullscreen: false, neon: FULL, text: FULL };
const parlour = { playback: true, fullscreen: true, neon: EXIT, text: EXIT };

async function enterFullscreen(app) {
  app.host.emit("fullscreen-changed", true);
  assert.deepEqual(look(app), parlour);
  app.clearRecords();
}

test("keys in this page: F11 always, Escape only in full screen; the rest pass untouched", async (t) => {
  // [key, extra event fields, in full screen, default prevented, request sent]
  const rows = [
    ["F11", {}, false, true, [{ full: true }]],
    ["F11", {}, true, true, [{ full: false }]],
    ["F11", { ctrlKey: true }, false, true, [{ full: true }]],
    // A held key repeats; each repeat counts as a press.
    ["F11", { repeat: true }, false, true, [{ full: true }]],
    ["Escape", {}, false, false, []],
    ["Escape", {}, true, true, [{ full: false }]],
    ["Escape", { repeat: true }, true, true, [{ full: false }]],
    ["Esc", {}, true, false, []],
    ["f11", {}, false, false, []],
    ["F12", {}, true, false, []],
    ["Enter", {}, true, false, []]
  ];
  for (const [key, init, inFullscreen, prevented, sent] of rows) {
    const name = `${key} ${JSON.stringify(init)} ${inFullscreen ? "in" : "out of"} full screen`;
    await t.test(name, async (t) => {
      const app = await loadApp(t, { defer: ["portal_set_fullscreen"] });
      if (inFullscreen) await enterFullscreen(app);
      else app.clearRecords();
      const event = app.key(key, init);
      assert.equal(event.defaultPrevented, prevented);
      assert.deepEqual(requests(app), sent);
      // Nothing changes before the host answers.
      assert.deepEqual(look(app), inFullscreen ? parlour : windowed);
    });
  }
});

test("keys forwarded from the portal: F11 toggles, Escape leaves only in full screen", async (t) => {
  const rows = [
    ["F11", false, [{ full: true }]],
    ["F11", true, [{ full: false }]],
    ["Escape", false, []],
    ["Escape", true, [{ full: false }]],
    ["Enter", true, []],
    [undefined, true, []],
    [{ key: "F11" }, false, []]
  ];
  for (const [key, inFullscreen, sent] of rows) {
    await t.test(`${JSON.stringify(key)} ${inFullscreen ? "in" : "out of"} full screen`, async (t) => {
      const app = await loadApp(t);
      if (inFullscreen) await enterFullscreen(app);
      else app.clearRecords();
      app.host.emit("fullscreen-shortcut", key);
      assert.deepEqual(requests(app), sent);
      await app.flush();
      assert.deepEqual(app.page.errors, []);
    });
  }
});

test("button: asks for the opposite state; only the host's answer switches parlour mode", async (t) => {
  const app = await loadApp(t, { defer: ["portal_set_fullscreen"] });
  const pending = app.deferred.portal_set_fullscreen;
  assert.deepEqual(look(app), windowed);

  app.page.click(app.fullscreenButton);
  // Not serialised: a second click before the answer asks for the same state.
  app.page.click(app.fullscreenButton);
  assert.deepEqual(requests(app), [{ full: true }, { full: true }]);
  await app.flush();
  assert.deepEqual(look(app), windowed, "nothing changes when the request is sent");

  pending.resolve(true);
  await app.flush();
  assert.deepEqual(look(app), parlour);
  assert.deepEqual([...app.fullscreenButton.children].map((s) => s.tagName), [...EXIT].map(() => "SPAN"));
  pending.resolve(true);
  await app.flush();
  assert.deepEqual(look(app), parlour);

  app.page.click(app.fullscreenButton);
  assert.deepEqual(requests(app).at(-1), { full: false });
  // The answer is the state in force, whatever was asked.
  pending.resolve(true);
  await app.flush();
  assert.deepEqual(look(app), parlour);
  app.page.click(app.fullscreenButton);
  pending.resolve(0);
  await app.flush();
  assert.deepEqual(look(app), windowed, "the answer is read as a boolean");
  assert.deepEqual(app.errorLines(), []);
});

test("fullscreen-changed events switch parlour mode whoever asked, with the payload as a boolean", async (t) => {
  const app = await loadApp(t);
  for (const [payload, expected] of [[true, parlour], [false, windowed], [1, parlour], [null, windowed], [true, parlour], [true, parlour]]) {
    app.host.emit("fullscreen-changed", payload);
    assert.deepEqual(look(app), expected, JSON.stringify(payload));
  }
  // The page's copy follows the events: F11 now asks to leave.
  app.key("F11");
  assert.deepEqual(requests(app), [{ full: false }]);
  assert.deepEqual(app.host.callsOf("portal_toggle_fullscreen"), [], "the page never toggles");
});

test("a refused request changes only the status line", async (t) => {
  for (const [rejection, text] of [
    ["Window is unavailable.", "Window is unavailable."],
    [{ message: "denied" }, "denied"],
    [undefined, "undefined"]
  ]) {
    await t.test(text, async (t) => {
      const app = await loadApp(t, { answers: { portal_set_fullscreen: rejectWith(rejection) } });
      await app.flush();
      app.page.click(app.fullscreenButton);
      await app.flush();
      assert.deepEqual(look(app), windowed);
      assert.deepEqual(app.statusLine(), ["Fullscreen change failed: " + text, true]);
      assert.deepEqual(app.errorLines(), [["Fullscreen change failed:", rejection]]);
      // Still out of full screen: the next F11 asks to enter again.
      app.key("F11");
      assert.deepEqual(requests(app), [{ full: true }, { full: true }]);
      await app.flush();
      // The next poll answer replaces the text.
      app.page.tick(1000);
      await app.flush();
      assert.equal(app.statusLine()[1], false);
    });
  }
});

test("HUD: pointer above 140 px in parlour mode or the top strip shows it for 3500 ms after the last trigger", async (t) => {
  const app = await loadApp(t);
  const hud = () => app.body.classList.contains("parlour-hud-visible");
  const move = (clientY) => app.window.dispatchEvent(new app.window.MouseEvent("mousemove", { clientY, bubbles: true }));

  move(0);
  assert.equal(hud(), false, "outside parlour mode the pointer does nothing");

  app.host.emit("fullscreen-changed", true);
  move(140);
  assert.equal(hud(), false);
  move(139);
  assert.equal(hud(), true);

  const start = app.page.elapsed();
  app.page.tick(3000);
  move(20);
  app.page.tick(3499);
  assert.equal(hud(), true, "restarted by the second trigger");
  app.page.tick(1);
  assert.equal(hud(), false);
  assert.equal(app.page.elapsed() - start, 6500);

  // The strip works by itself, also restarting the period.
  app.page.byId("hudTrigger").dispatchEvent(new app.window.MouseEvent("mouseenter"));
  assert.equal(hud(), true);
  app.page.tick(2000);
  app.page.byId("hudTrigger").dispatchEvent(new app.window.MouseEvent("mouseenter"));
  // Leaving parlour mode does not cut the period short.
  app.host.emit("fullscreen-changed", false);
  app.page.tick(3499);
  assert.equal(hud(), true);
  app.page.tick(1);
  assert.equal(hud(), false);
  move(10);
  assert.equal(hud(), false);
});

test("preview: the button and the keys change nothing, F11 is still prevented", async (t) => {
  const app = await loadApp(t, { bridge: false });
  app.page.click(app.fullscreenButton);
  assert.equal(app.key("F11").defaultPrevented, true);
  assert.equal(app.key("Escape").defaultPrevented, false);
  app.window.dispatchEvent(new app.window.MouseEvent("mousemove", { clientY: 1 }));
  await app.flush();
  assert.deepEqual(look(app), windowed);
  assert.equal(app.body.classList.contains("parlour-hud-visible"), false);
  assert.deepEqual(app.page.dialogs, []);
  assert.deepEqual(app.page.errors, []);
});
