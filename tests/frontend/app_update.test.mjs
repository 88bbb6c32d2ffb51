// app.js: the update prompt that runs once after the page has loaded.

import { test } from "node:test";
import assert from "node:assert/strict";
import { loadApp, rejectWith } from "./helpers/app_page.mjs";

const CONFIRM = "Alright, boo... There've been some changes...";

// The answers settle, and two frames are drawn: the first dialog waits for that.
async function settle(app) {
  await app.flush();
  app.page.frame();
  app.page.frame();
  await app.flush();
}

test("update prompt after load: the dialogs and the install call for each answer", async (t) => {
  // [name, check answer, confirm answer, install answer, dialogs, install arguments, console line]
  const rows = [
    ["no update (null)", null, true, "unused", [["alert", "Lookin' foxy, rawr."]], [], null],
    ["no update (empty)", "", true, "unused", [["alert", "Lookin' foxy, rawr."]], [], null],
    ["declined", "3.2.0", false, "unused", [["confirm", CONFIRM]], [], null],
    ["accepted", "3.2.0", true, "Installing 3.2.0.",
      [["confirm", CONFIRM], ["alert", "Installing 3.2.0."]], [{ version: "3.2.0" }], null],
    ["version passed exactly", " v3.2.0-beta+1 ", true, "ok",
      [["confirm", CONFIRM], ["alert", "ok"]], [{ version: " v3.2.0-beta+1 " }], null],
    ["check fails", rejectWith("Could not fetch a valid release JSON from the remote"), true, "unused",
      [["alert", "Unable to check for updates: Could not fetch a valid release JSON from the remote"]], [],
      ["Update check failed:", "Could not fetch a valid release JSON from the remote"]],
    ["check fails with a message", rejectWith({ message: "m" }), true, "unused",
      [["alert", "Unable to check for updates: m"]], [], ["Update check failed:", { message: "m" }]],
    ["check fails with undefined", rejectWith(undefined), true, "unused",
      [["alert", "Unable to check for updates: undefined"]], [], ["Update check failed:", undefined]],
    ["refused by the access table", rejectWith("Command check_for_update not allowed by ACL"), true, "unused",
      [["alert", "Unable to check for updates: Command check_for_update not allowed by ACL"]], [],
      ["Update check failed:", "Command check_for_update not allowed by ACL"]],
    ["install fails", "3.2.0", true, rejectWith("The signature verification failed"),
      [["confirm", CONFIRM], ["alert", "Unable to install updates: The signature verification failed"]],
      [{ version: "3.2.0" }], ["Update install failed:", "The signature verification failed"]],
    ["install fails with a message", "3.2.0", true, rejectWith(new Error("gone")),
      [["confirm", CONFIRM], ["alert", "Unable to install updates: gone"]], [{ version: "3.2.0" }], null]
  ];
  for (const [name, check, confirm, install, dialogs, installArgs, consoleLine] of rows) {
    await t.test(name, async (t) => {
      const app = await loadApp(t, { answers: { check_for_update: check, install_update: install }, confirm });
      await settle(app);
      assert.deepEqual(app.page.dialogs, dialogs);
      assert.equal(app.host.callsOf("check_for_update").length, 1);
      assert.equal(app.host.callsOf("check_for_update")[0].argc, 1);
      assert.deepEqual(app.host.callsOf("install_update").map((c) => ({ ...c.args })), installArgs);
      if (consoleLine) assert.deepEqual(app.errorLines().filter((l) => /^Update /.test(l[0])), [consoleLine]);
      // It ran on load, before the intro was dismissed, and runs only once.
      assert.equal(app.window.introDone, false);
      app.window.dispatchEvent(new app.window.Event("load"));
      app.dismissIntro();
      app.page.tick(2000);
      await app.flush();
      assert.equal(app.host.callsOf("check_for_update").length, 1);
      assert.deepEqual(app.page.dialogs, dialogs);
    });
  }
});

test("update prompt: waits for the check's answer", async (t) => {
  const app = await loadApp(t, { defer: ["check_for_update"], confirm: true });
  await settle(app);
  assert.deepEqual(app.page.dialogs, []);
  app.deferred.check_for_update.resolve("9.9.9");
  await app.flush();
  assert.deepEqual(app.page.dialogs, [["confirm", CONFIRM], ["alert", "Installing update."]]);

});

test("update prompt: the first dialog waits until the page has drawn a frame", async (t) => {
  // An alert holds the page's process, its painting too: one shown before
  // the first frame leaves the window unpainted behind it.
  const rows = [
    ["no update", null, [["alert", "Lookin' foxy, rawr."]]],
    ["check fails", rejectWith("error sending request"), [["alert", "Unable to check for updates: error sending request"]]],
    ["an update", "3.2.0", [["confirm", CONFIRM], ["alert", "Installing update."]]]
  ];
  for (const [name, check, dialogs] of rows) {
    await t.test(name, async (t) => {
      const app = await loadApp(t, { answers: { check_for_update: check }, confirm: true });
      await app.flush();
      assert.equal(app.host.callsOf("check_for_update").length, 1, "the check starts on load");
      assert.deepEqual(app.page.dialogs, [], "a dialog before any frame");
      app.page.frame();
      await app.flush();
      assert.deepEqual(app.page.dialogs, [], "a dialog before the first frame was drawn");
      app.page.frame();
      await app.flush();
      assert.deepEqual(app.page.dialogs, dialogs);
    });
  }
});

test("update prompt: a host without both update methods is not asked", async (t) => {
  const calls = [];
  const partial = await loadApp(t, {
    portalHost: { checkForUpdate: () => { calls.push("check"); return Promise.resolve("9.9.9"); } }
  });
  await partial.flush();
  assert.deepEqual(calls, []);
  assert.deepEqual(partial.page.dialogs, []);
});
