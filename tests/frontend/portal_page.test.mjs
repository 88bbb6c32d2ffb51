// The portal page script: shortcut keys, load report, playback reports and the
// media-capability probe, run in jsdom the way the portal web view runs it.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM, VirtualConsole } from 'jsdom';
import { PAGE_SCRIPT, SCROLLBAR_SCRIPT, install, portalPage, settle, callsOf } from './helpers/portal_dom.mjs';

const media = (calls) => callsOf(calls, 'portal_media_state').map((a) => a.playing);

// Each step acts on the page; then the observer and listeners get to run.
async function runSteps(page, steps) {
  const { win, doc } = page;
  const byId = (id) => doc.getElementById(id);
  for (const step of steps) {
    const [what, id, arg] = step.split(' ');
    if (what === 'remove') byId(id).remove();
    else if (what === 'move') byId(arg).appendChild(byId(id));
    else if (what === 'insert') {
      const v = doc.createElement('video');
      v.id = id;
      doc.body.appendChild(v);
    } else if (what === 'clone') {
      const c = byId(id).cloneNode(true);
      c.id = arg;
      doc.body.appendChild(c);
    } else byId(id).dispatchEvent(new win.Event(what));
    await settle();
  }
}

describe('playback reports', () => {
  const cases = [
    { name: 'one video: play, pause, play', html: '<video id=a></video>',
      steps: ['playing a', 'pause a', 'playing a'], expect: [true, false, true] },
    { name: 'one video: a flood of playing events sends one report', html: '<video id=a></video>',
      steps: Array(200).fill('playing a'), expect: [true] },
    { name: 'ended and emptied stop playback', html: '<video id=a></video>',
      steps: ['playing a', 'ended a', 'playing a', 'emptied a'], expect: [true, false, true, false] },
    { name: 'two videos: pausing one sends nothing, pausing the second sends false',
      html: '<video id=a></video><video id=b></video>',
      steps: ['playing a', 'playing b', 'pause a', 'pause b'], expect: [true, false] },
    { name: 'a stalled video reports false, then true when it resumes', html: '<video id=a></video>',
      steps: ['playing a', 'waiting a', 'playing a'], expect: [true, false, true] },
    { name: 'a removed playing video reports false', html: '<video id=a></video>',
      steps: ['playing a', 'remove a'], expect: [true, false] },
    { name: 'a removed video does not count while another still plays',
      html: '<video id=a></video><video id=b></video>',
      steps: ['playing a', 'playing b', 'remove a', 'pause b'], expect: [true, false] },
    { name: 'a moved playing video stays counted', html: '<video id=a></video><div id=box></div>',
      steps: ['playing a', 'move a box'], expect: [true] },
    { name: 'a video inserted after load is observed', html: '',
      steps: ['insert n', 'playing n', 'pause n'], expect: [true, false] },
    { name: 'a copy of an observed video carries the marker and is never observed',
      html: '<video id=a></video>', steps: ['clone a c', 'playing c', 'pause c'], expect: [] },
    { name: 'events on a video that never played change nothing', html: '<video id=a></video>',
      steps: ['pause a', 'waiting a', 'ended a'], expect: [] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const page = await portalPage(c.html);
      await runSteps(page, c.steps);
      assert.deepEqual(media(page.calls), c.expect);
    });
  }

  test('videos in the parsed page are observed and carry the marker', async () => {
    const page = await portalPage('<p><video id=deep></video></p>');
    assert.equal(page.doc.getElementById('deep').dataset.lanternParlourObserved, 'true');
    await runSteps(page, ['playing deep', 'pause deep']);
    assert.deepEqual(media(page.calls), [true, false]);
  });

  test('a refused report is logged and the state it tried to send is kept', async () => {
    let refuse = true;
    const page = await portalPage('<video id=a></video>', {
      answer(cmd) {
        if (cmd === 'portal_media_state' && refuse) throw 'The portal is not on an approved host.';
        return null;
      },
    });
    await runSteps(page, ['playing a']);
    refuse = false;
    // No retry: a second playing sends nothing; the pause is a change from the kept true.
    await runSteps(page, ['playing a', 'pause a']);
    assert.deepEqual(media(page.calls), [true, false]);
    assert.deepEqual(page.errors, [['The portal is not on an approved host.']]);
  });
});

describe('shortcut keys', () => {
  async function press(page, init, target) {
    const ev = new page.win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    (target ?? page.doc.body).dispatchEvent(ev);
    await settle();
    return ev;
  }
  const shortcut = (calls) => callsOf(calls, 'portal_fullscreen_shortcut').map((a) => a.key);

  test('F11 sends "F11" and its default is prevented, while the page still sees the key', async () => {
    const page = await portalPage();
    const seen = [];
    page.doc.body.addEventListener('keydown', (e) => seen.push(e.key));
    const ev = await press(page, { key: 'F11' });
    assert.equal(ev.defaultPrevented, true);
    assert.deepEqual(seen, ['F11']);
    assert.deepEqual(shortcut(page.calls), ['F11']);
  });

  test('Escape sends "Escape" and keeps its default', async () => {
    const page = await portalPage();
    const ev = await press(page, { key: 'Escape' });
    assert.equal(ev.defaultPrevented, false);
    assert.deepEqual(shortcut(page.calls), ['Escape']);
  });

  test('modifiers are not looked at and every repeat sends a call', async () => {
    const page = await portalPage();
    await press(page, { key: 'F11', ctrlKey: true });
    await press(page, { key: 'F11', repeat: true });
    await press(page, { key: 'F11', repeat: true });
    await press(page, { key: 'Escape', shiftKey: true });
    assert.deepEqual(shortcut(page.calls), ['F11', 'F11', 'F11', 'Escape']);
  });

  test('other keys send nothing', async () => {
    const page = await portalPage();
    for (const key of ['f11', 'escape', 'Esc', 'F12', 'Enter', 'F', '']) {
      const ev = await press(page, { key });
      assert.equal(ev.defaultPrevented, false, key);
    }
    assert.deepEqual(shortcut(page.calls), []);
  });

  test('the key is seen before page handlers that stop it', async () => {
    const page = await portalPage();
    page.doc.addEventListener('keydown', (e) => e.stopImmediatePropagation(), true);
    page.win.addEventListener('keydown', (e) => e.stopImmediatePropagation(), true);
    await press(page, { key: 'F11' });
    assert.deepEqual(shortcut(page.calls), ['F11']);
  });
});

describe('load report', () => {
  test('sent once on the window load event with the document address', async () => {
    const page = await portalPage('', { url: 'https://kelo.example/watch?v=Zq#t=3' });
    assert.deepEqual(callsOf(page.calls, 'portal_page_loaded'), [{ url: 'https://kelo.example/watch?v=Zq#t=3' }]);
    page.win.dispatchEvent(new page.win.Event('load'));
    await settle();
    assert.equal(callsOf(page.calls, 'portal_page_loaded').length, 1);
  });

  test('reports location.href at the moment of the load event', async () => {
    const page = await portalPage('', { waitForLoad: false, url: 'https://kelo.example/a' });
    page.win.history.replaceState(null, '', '/b?x=1');
    await new Promise((r) => page.win.addEventListener('load', r, { once: true }));
    await settle();
    assert.deepEqual(callsOf(page.calls, 'portal_page_loaded'), [{ url: 'https://kelo.example/b?x=1' }]);
  });

  test('a refused load report goes to the page console', async () => {
    const page = await portalPage('', {
      answer(cmd) {
        if (cmd === 'portal_page_loaded') throw 'Portal load report does not match the current page.';
        return null;
      },
    });
    assert.deepEqual(page.errors, [['Portal load report does not match the current page.']]);
  });
});

describe('media-capability probe', () => {
  const grantWidevine = {
    keySystems: { 'com.widevine.alpha': 'yes', 'com.microsoft.playready': 'no' },
    canPlay: { 'avc1.42E01E': 'probably', 'vp09.00.10.08': 'maybe' },
  };

  test('sends the exact probe text once, key systems first, codecs in fixed order', async () => {
    const page = await portalPage('', { url: 'https://kelo.example:8443/x', ...grantWidevine });
    assert.deepEqual(callsOf(page.calls, 'portal_diag'), [{
      msg: 'probe kelo.example:8443 | com.widevine.alpha=yes com.microsoft.playready=no | avc1=probably hev1=no vp09=maybe av01=no',
    }]);
  });

  test('asks with the cenc / avc1 software-decode configuration and the four codec types', async () => {
    const page = await portalPage('', grantWidevine);
    const config = [{
      initDataTypes: ['cenc'],
      videoCapabilities: [{ contentType: 'video/mp4; codecs="avc1.42E01E"', robustness: 'SW_SECURE_DECODE' }],
    }];
    assert.deepEqual(page.keyRequests, [
      { keySystem: 'com.widevine.alpha', config },
      { keySystem: 'com.microsoft.playready', config },
    ]);
    assert.deepEqual(page.canPlayTypes, [
      'video/mp4; codecs="avc1.42E01E"',
      'video/mp4; codecs="hev1.1.6.L93.B0"',
      'video/mp4; codecs="vp09.00.10.08"',
      'video/mp4; codecs="av01.0.05M.08"',
    ]);
  });

  test('nothing granted and nothing playable; a throwing request counts as no; no port gives the bare host', async () => {
    const page = await portalPage('', {
      url: 'https://orvex.example/',
      keySystems: { 'com.widevine.alpha': 'throw', 'com.microsoft.playready': 'no' },
    });
    const [{ msg }] = callsOf(page.calls, 'portal_diag');
    assert.equal(msg, 'probe orvex.example | com.widevine.alpha=no com.microsoft.playready=no | avc1=no hev1=no vp09=no av01=no');
    assert.equal(msg.split(' | ').length, 3);
  });

  test('without the encrypted-media query there is no probe, and everything else still works', async () => {
    const page = await portalPage('<video id=a></video>', { keySystems: null });
    await runSteps(page, ['playing a']);
    page.doc.body.dispatchEvent(new page.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    assert.deepEqual(page.calls.map((c) => c.cmd), ['portal_page_loaded', 'portal_media_state', 'portal_fullscreen_shortcut']);
    assert.deepEqual(page.canPlayTypes, []);
  });
});

describe('frames', () => {
  test('a frame document reports its own load and playback, but sends no probe', async () => {
    const page = await portalPage('<iframe id=f></iframe>', { keySystems: { 'com.widevine.alpha': 'yes' } });
    const frameWin = page.doc.getElementById('f').contentWindow;
    const frameCalls = [];
    install(frameWin, { keySystems: { 'com.widevine.alpha': 'yes' } }, frameCalls);
    frameWin.document.body.innerHTML = '<video id=v></video>';
    await settle();
    frameWin.document.getElementById('v').dispatchEvent(new frameWin.Event('playing'));
    frameWin.dispatchEvent(new frameWin.Event('load'));
    await settle();
    assert.deepEqual(frameCalls, [
      { cmd: 'portal_media_state', args: { playing: true } },
      { cmd: 'portal_page_loaded', args: { url: 'about:blank' } },
    ]);
    // The top-level copy keeps its own state: the frame's playback is not combined with it.
    assert.deepEqual(media(page.calls), []);
    assert.equal(callsOf(page.calls, 'portal_diag').length, 1);
  });
});

describe('without hostBridge', () => {
  for (const bridge of [false, 'no-invoke']) {
    test(`${bridge === false ? 'no hostBridge' : 'a hostBridge without invoke'}: no call, no marker, style still added`, async () => {
      const page = await portalPage('<video id=a></video>', { bridge, keySystems: { 'com.widevine.alpha': 'yes' } });
      // A bridge that appears later is never used: the script read it at document creation.
      const late = [];
      Object.defineProperty(page.win, 'hostBridge', {
        configurable: true,
        value: { invoke: (cmd, args) => { late.push(cmd, args); return Promise.resolve(null); } },
      });
      page.doc.getElementById('a').dispatchEvent(new page.win.Event('playing'));
      page.doc.body.dispatchEvent(new page.win.KeyboardEvent('keydown', { key: 'F11', bubbles: true }));
      page.win.dispatchEvent(new page.win.Event('load'));
      await settle();
      assert.deepEqual(late, []);
      assert.deepEqual(page.keyRequests, []);
      assert.equal(page.doc.getElementById('a').dataset.lanternParlourObserved, undefined);
      assert.equal(page.doc.head.lastElementChild.tagName, 'STYLE');
    });
  }
});

test('the scripts leave no globals behind', () => {
  const dom = new JSDOM('<!doctype html><html><head></head><body></body></html>', {
    url: 'https://kelo.example/', runScripts: 'outside-only', virtualConsole: new VirtualConsole(),
  });
  const win = dom.window;
  win.hostBridge = { invoke: () => Promise.resolve(null) };
  const before = new Set(Object.getOwnPropertyNames(win));
  win.eval(PAGE_SCRIPT);
  win.eval(SCROLLBAR_SCRIPT);
  assert.deepEqual(Object.getOwnPropertyNames(win).filter((n) => !before.has(n)), []);
});
