// app.js over the shell's own hostBridge script, with a stand-in for the
// relay on the other side of its DOM events: what the host receives, and
// what the page shows of the host's answers and events.

import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { loadApp } from "./helpers/app_page.mjs";

const BRIDGE_JS = path.resolve(path.dirname(fileURLToPath(import.meta.url)),
  "..", "..", "app", "src", "shell", "js", "host_bridge.js");

// The relay's side: every call as { cmd, args } (args parsed from its JSON
// text), answered by `answer(cmd, args)`, which returns { ok, value | error }.
function installRelay(window, answer, received) {
  window.eval(fs.readFileSync(BRIDGE_JS, "utf8"));
  window.addEventListener("parlour-bridge:call", (e) => {
    const message = JSON.parse(e.detail);
    const call = { cmd: message.cmd, args: JSON.parse(message.args) };
    received.push(call);
    const reply = { id: message.id, ...answer(call.cmd, call.args) };
    window.dispatchEvent(new window.CustomEvent("parlour-bridge:reply", { detail: JSON.stringify(reply) }));
  });
}

function emit(window, event, payload) {
  window.dispatchEvent(new window.CustomEvent("parlour-bridge:event", { detail: JSON.stringify({ event, payload }) }));
}

test("through the real hostBridge: arguments as the host reads them, bare-string refusals, event payloads", async (t) => {
  const received = [];
  const refused = new Set(["portal_set_fullscreen"]);
  const answer = (cmd, args) => {
    if (refused.has(cmd)) return { ok: false, error: "Command " + cmd + " not allowed by ACL" };
    if (cmd === "portal_get_status") return { ok: true, value: { phase: "loaded", message: "Loaded https://kelo.example/<b>x</b>" } };
    if (cmd === "check_for_update") return { ok: true, value: null };
    return { ok: true, value: null };
  };
  const app = await loadApp(t, { bridge: false, beforeParse: (w) => installRelay(w, answer, received) });
  await app.flush();

  assert.equal(typeof app.window.portalHost, "object", "the facade is built over the shell's bridge");
  assert.deepEqual(received.filter((c) => c.cmd !== "portal_get_status"), [
    { cmd: "listen", args: { event: "fullscreen-shortcut" } },
    { cmd: "listen", args: { event: "fullscreen-changed" } },
    { cmd: "check_for_update", args: {} }
  ]);
  assert.deepEqual(received.find((c) => c.cmd === "portal_get_status"), { cmd: "portal_get_status", args: {} });
  assert.deepEqual(app.statusLine(), ["Loaded https://kelo.example/<b>x</b>", false]);
  assert.equal(app.status.children.length, 0);
  // The first dialog waits for a drawn frame.
  app.page.frame();
  app.page.frame();
  await app.flush();
  assert.deepEqual(app.page.dialogs, [["alert", "Lookin' foxy, rawr."]]);

  // Events arrive as { event, payload }; the page acts on the payload.
  emit(app.window, "fullscreen-changed", true);
  assert.equal(app.body.classList.contains("parlour-fullscreen"), true);
  received.length = 0;
  emit(app.window, "fullscreen-shortcut", "Escape");
  await app.flush();
  assert.deepEqual(received, [{ cmd: "portal_set_fullscreen", args: { full: false } }]);
  // The refusal arrives as a bare string and is shown unchanged.
  assert.deepEqual(app.statusLine(), ["Fullscreen change failed: Command portal_set_fullscreen not allowed by ACL", true]);
  assert.equal(app.body.classList.contains("parlour-fullscreen"), true);

  app.setStage({ left: 12.5, top: 130.4, width: 1703.4, height: 1000 });
  app.dismissIntro();
  received.length = 0;
  app.page.tick(900);
  await app.flush();
  assert.deepEqual(received.filter((c) => c.cmd === "portal_set_bounds"),
    [{ cmd: "portal_set_bounds", args: { x: 13, y: 130, width: 1703, height: 1000 } }]);
  assert.deepEqual(app.page.errors, []);
});
