// A jsdom page set up the way the portal web view runs its injected scripts:
// hostBridge first, then the page script and the scroll-bar script, all at
// document creation (before the page is parsed).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { JSDOM, VirtualConsole } from 'jsdom';

const scriptsDir = fileURLToPath(new URL('../../../app/src/portal/scripts/', import.meta.url));

export const PAGE_SCRIPT = readFileSync(scriptsDir + 'portal_page.js', 'utf8');
export const SCROLLBAR_SCRIPT = readFileSync(scriptsDir + 'portal_scrollbar.js', 'utf8');

// Lets pending microtasks, mutation observer callbacks and jsdom's own
// queued work run.
export function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

// Installs the recording bridge and the stubs into `win`, then runs the scripts.
// Options:
//   bridge: false for no hostBridge at all, 'no-invoke' for one without invoke
//   answer(cmd, args): value to resolve with, or throws to reject (default null)
//   keySystems: { 'com.widevine.alpha': 'yes' | 'no' | 'throw' }; null removes the query
//   canPlay: { codec: answer } for canPlayType
export function install(win, opts = {}, calls = [], errors = [], keyRequests = []) {
  const { bridge = true, answer = () => null, keySystems = {}, canPlay = {}, scripts = [PAGE_SCRIPT, SCROLLBAR_SCRIPT] } = opts;
  if (bridge === true) {
    win.hostBridge = {
      invoke(cmd, args) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        return new win.Promise((resolve, reject) => {
          try {
            resolve(answer(cmd, args));
          } catch (e) {
            reject(e);
          }
        });
      },
    };
  } else if (bridge === 'no-invoke') {
    win.hostBridge = {};
  }
  win.console.error = (...args) => errors.push(args);

  if (keySystems === null) {
    delete win.navigator.requestMediaKeySystemAccess;
  } else {
    Object.defineProperty(win.navigator, 'requestMediaKeySystemAccess', {
      configurable: true,
      value(keySystem, config) {
        keyRequests.push({ keySystem, config: JSON.parse(JSON.stringify(config)) });
        const mode = keySystems[keySystem] ?? 'no';
        if (mode === 'throw') throw new win.TypeError('unsupported');
        return mode === 'yes' ? win.Promise.resolve({ keySystem }) : win.Promise.reject(new win.DOMException('no', 'NotSupportedError'));
      },
    });
  }
  const types = [];
  win.HTMLMediaElement.prototype.canPlayType = function (type) {
    types.push(type);
    const m = /codecs="([^"]*)"/.exec(type);
    return (m && canPlay[m[1]]) || '';
  };
  for (const s of scripts) win.eval(s);
  return { types };
}

// Builds a portal page. Returns the window, the document, the recorded bridge
// calls, the page's console errors, the key-system requests and the
// canPlayType queries.
export async function portalPage(html = '', opts = {}) {
  const calls = [];
  const errors = [];
  const keyRequests = [];
  let probes = { types: [] };
  const dom = new JSDOM(`<!doctype html><html><head><title>p</title></head><body>${html}</body></html>`, {
    url: opts.url ?? 'https://kelo.example/watch',
    runScripts: 'outside-only',
    virtualConsole: new VirtualConsole(),
    beforeParse(win) {
      probes = install(win, opts, calls, errors, keyRequests);
    },
  });
  const win = dom.window;
  if (opts.waitForLoad !== false) {
    if (win.document.readyState !== 'complete') {
      await new Promise((resolve) => win.addEventListener('load', resolve, { once: true }));
    }
    await settle();
  }
  return { dom, win, doc: win.document, calls, errors, keyRequests, canPlayTypes: probes.types };
}

// Only the calls of one command, by their argument values.
export function callsOf(calls, cmd) {
  return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}
