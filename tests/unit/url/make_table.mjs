// Builds url_table.json from inputs.json with Node's URL, the reference the
// C++ parser is held to. Each row carries Node's result ("node"); a row Node
// refuses carries our failure text ("error"); the few rows where Node departs
// from the URL Standard carry the Standard's result ("ours") and the reason.
// `node make_table.mjs` rewrites the table; `node make_table.mjs --check`
// fails when the committed table no longer matches what this Node produces.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const inputsPath = join(here, 'inputs.json');
const tablePath = join(here, 'url_table.json');

function parse(input, base) {
  try {
    return base === undefined ? new URL(input) : new URL(input, base);
  } catch {
    return null;
  }
}

// The record fields, with null and empty told apart from the serialization.
function describe(u) {
  const href = u.href;
  const scheme = u.protocol.slice(0, -1);
  let fragment = null;
  let rest = href;
  if (u.hash !== '') fragment = u.hash.slice(1);
  else if (href.endsWith('#')) fragment = '';
  if (fragment !== null) rest = href.slice(0, href.length - fragment.length - 1);
  let query = null;
  if (u.search !== '') query = u.search.slice(1);
  else if (rest.endsWith('?')) query = '';
  return {
    href,
    scheme,
    username: u.username,
    password: u.password,
    host: href.startsWith(`${scheme}://`) ? u.hostname : null,
    port: u.port === '' ? null : Number(u.port),
    path: u.pathname,
    query,
    fragment,
    origin: u.origin,
  };
}

function build() {
  const { groups } = JSON.parse(readFileSync(inputsPath, 'utf8'));
  const rows = [];
  for (const group of groups) {
    for (const row of group.rows) {
      const where = `${group.name}: ${JSON.stringify(row.input)}`;
      if (row.base !== undefined && parse(row.base) === null) throw new Error(`${where}: base does not parse`);
      const u = parse(row.input, row.base);
      const node = u === null ? { failure: true } : describe(u);
      if (u === null && row.error === undefined && row.ours === undefined)
        throw new Error(`${where}: Node refuses it; give the expected "error" text`);
      if (u !== null && row.error !== undefined) throw new Error(`${where}: Node accepts it; "error" does not apply`);
      if (row.ours !== undefined && row.reason === undefined) throw new Error(`${where}: "ours" needs a "reason"`);
      const out = { group: group.name, input: row.input };
      if (row.base !== undefined) out.base = row.base;
      out.node = node;
      if (row.error !== undefined) out.error = row.error;
      if (row.ours !== undefined) {
        out.ours = row.ours;
        out.reason = row.reason;
      }
      rows.push(out);
    }
  }
  return `${JSON.stringify({ generator: 'make_table.mjs', node: process.version, ada: process.versions.ada, rows }, null, 1)}\n`;
}

const text = build();
if (process.argv.includes('--check')) {
  const strip = (s) => { const t = JSON.parse(s); delete t.node; delete t.ada; return JSON.stringify(t); };
  if (strip(readFileSync(tablePath, 'utf8')) !== strip(text)) {
    console.error('url_table.json differs from what Node produces now; run node make_table.mjs and review the diff');
    process.exit(1);
  }
  console.log('url_table.json matches Node', process.version);
} else {
  writeFileSync(tablePath, text);
  console.log('wrote', tablePath);
}
