// The portal scroll-bar style script in jsdom.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM, VirtualConsole } from 'jsdom';
import { SCROLLBAR_SCRIPT, settle } from './helpers/portal_dom.mjs';

const CSS = '*{scrollbar-width:thin;scrollbar-color:#9d6cff #000}::-webkit-scrollbar{width:8px;height:8px;background:#000}' +
  '::-webkit-scrollbar-thumb{background:#9d6cff;border-radius:4px}::-webkit-scrollbar-track,::-webkit-scrollbar-corner{background:#000}';

function page(markup, opts = {}) {
  let atCreation;
  const dom = new JSDOM(markup, {
    url: 'https://kelo.example/', runScripts: 'outside-only', virtualConsole: new VirtualConsole(), ...opts,
    beforeParse(win) {
      if (opts.atCreation !== false) {
        atCreation = win.document.head;
        win.eval(SCROLLBAR_SCRIPT);
      }
    },
  });
  return { win: dom.window, doc: dom.window.document, atCreation };
}

const styles = (doc) => [...doc.querySelectorAll('style')].map((s) => [s.parentNode.nodeName.toLowerCase(), s.textContent]);

test('at document creation the style waits for the parsed head and ends up as its last child', async () => {
  const p = page('<!doctype html><html><head><style>p{}</style></head><body><p>x</p></body></html>');
  assert.equal(p.atCreation, null);
  await settle();
  assert.deepEqual(styles(p.doc), [['head', 'p{}'], ['head', CSS]]);
  assert.equal(p.doc.head.lastElementChild.textContent, CSS);
});

test('with a head already there the style is added at once, and only once', async () => {
  const p = page('<!doctype html><html><head></head><body></body></html>', { atCreation: false });
  p.win.eval(SCROLLBAR_SCRIPT);
  assert.deepEqual(styles(p.doc), [['head', CSS]]);
  p.doc.dispatchEvent(new p.win.Event('DOMContentLoaded'));
  await settle();
  assert.equal(styles(p.doc).length, 1);
});

test('a document without a head gets the style on its document element', async () => {
  const p = page('<root><item/></root>', { contentType: 'application/xml' });
  await settle();
  assert.equal(p.doc.head, null);
  assert.deepEqual(styles(p.doc), [['root', CSS]]);
});
