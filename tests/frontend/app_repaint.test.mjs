// What the running page changes between frames: the status line only when
// the host's answer changed (set anew, the same text lays the panel out
// again and the engine repaints all of it).

import { test } from "node:test";
import assert from "node:assert/strict";
import { loadApp } from "./helpers/app_page.mjs";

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
