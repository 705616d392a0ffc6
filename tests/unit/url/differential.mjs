// Differential test: our parser (through velquinor-url) against Node's
// built-in URL class, on the web-platform-tests inputs, our hostile cases and
// a generated corpus. Every difference must be listed in the exception file
// with the reason the reference data gives for it.
//
//   node differential.mjs <velquinor-url> <urltestdata.json> <hostile_urls.json> <node_exceptions.json>
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const [tool, wptPath, hostilePath, exceptionsPath] = process.argv.slice(2);
const FIELDS = ['href', 'protocol', 'username', 'password', 'hostname', 'port', 'pathname', 'search', 'hash', 'origin'];

function cases(path) {
  return JSON.parse(readFileSync(path, 'utf8'))
    .filter((c) => typeof c === 'object')
    .map((c) => ({ input: c.input, base: c.base ?? null }));
}

// A deterministic corpus of URL-ish text built from pieces that exercise
// the parser's states: schemes, slashes, user info, hosts of every kind,
// ports, dot segments, percent-encoding and non-ASCII text.
function generated(count) {
  let seed = 0x5eed;
  const next = () => (seed = (seed * 1103515245 + 12345) & 0x7fffffff);
  const pick = (list) => list[next() % list.length];
  const schemes = ['http:', 'https:', 'HTTP:', 'ws:', 'ftp:', 'file:', 'velquinor:', 'javascript:', 'data:',
    'mailto:', 'blob:https:', 'a+b.c-d:', '', 'about:'];
  const slashes = ['', '/', '//', '///', '\\\\', '/\\', '\\', '////'];
  const userinfo = ['', 'u@', 'u:p@', ':@', '@', 'a@b@', 'a:b:c@', '%40@', 'ü:ş@', 'a\\b@', '[::1]@'];
  const hosts = ['example.com', 'EXAMPLE.com.', 'app.velquinor.test', 'localhost', '127.1', '0x7f.1', '0300.0250.1.1',
    '4294967296', '1.2.3.4.5', '[::1]', '[1:2::3:4]', '[::ffff:1.2.3.4]', '[1::2::3]', 'xn--nxasmq6b', 'bücher.de',
    'ｆｕｌｌ．ｗｉｄｔｈ', 'a%2eb', '%41.com', 'a b', 'a<b', 'ex%00ample', 'é', '', 'C:', 'c|', '..', 'a..b',
    '\u0130stanbul.tr', 'ı.tr', 'ß.de', 'a\u200db', '\u05d0\u05d1.com', '1.2.3.0x10', '09.1.1.1', 'foo.09', 'foo.0x'];
  const ports = ['', ':', ':0', ':80', ':443', ':8080', ':65535', ':65536', ':00080', ':8a', ':-1'];
  const paths = ['', '/', '/a/b', '/a/../b', '/./a', '/a/%2e%2E/b', '/..', '/a b', '/a^b', '/%zz', '/ü', '/a\\b',
    '/C:/x', '/c|/x', '/{}`', '/a;b=c', '//x', '/.//x'];
  const queries = ['', '?', '?a=b', "?'q'", '?a b', '?ü', '?#', '?%'];
  const fragments = ['', '#', '#f', '#a b', '#ü', '#`', '#<>'];
  const out = [];
  for (let i = 0; i < count; i++) {
    out.push({
      input: pick(schemes) + pick(slashes) + pick(userinfo) + pick(hosts) + pick(ports) + pick(paths) +
        pick(queries) + pick(fragments),
      base: next() % 4 === 0 ? 'https://app.velquinor.test/dir/page?x#y' : null,
    });
  }
  return out;
}

function nodeResult(input, base) {
  try {
    const url = base === null ? new URL(input) : new URL(input, base);
    return Object.fromEntries(FIELDS.map((f) => [f, url[f]]));
  } catch {
    return { failure: true };
  }
}

// Runs velquinor-url once per base, with one input per line.
function ourResults(all) {
  const byBase = new Map();
  all.forEach((c, i) => {
    const key = c.base ?? '';
    if (!byBase.has(key)) byBase.set(key, []);
    byBase.get(key).push(i);
  });
  const results = new Array(all.length);
  for (const [base, indexes] of byBase) {
    const args = base === '' ? [] : ['--base', base];
    const run = spawnSync(tool, args, { input: indexes.map((i) => all[i].input).join('\n') + '\n',
      maxBuffer: 1 << 28 });
    if (run.status !== 0) throw new Error(`velquinor-url failed for base ${base}: ${run.stderr}`);
    const lines = run.stdout.toString('utf8').trimEnd().split('\n');
    if (lines.length !== indexes.length) throw new Error(`expected ${indexes.length} lines, got ${lines.length}`);
    indexes.forEach((i, k) => {
      const { input, verdict, ...rest } = JSON.parse(lines[k]);
      results[i] = rest;
    });
  }
  return results;
}

// Known differences. "cases" lists the reference-data inputs on which Node 20
// disagrees with the data (and we agree with it, see url_data_test); "rules"
// say what each difference looks like, so that it is recognised in any input.
const { rules, cases: knownCases } = JSON.parse(readFileSync(exceptionsPath, 'utf8'));
const knownRule = new Map(knownCases.map((e) => [JSON.stringify([e.input, e.base ?? null]), e.rule]));

// Each rule either turns our result into what Node 20 gives (a difference is
// that rule's when the two then agree) or, for hosts one side refuses and the
// other accepts, recognises the accepted host.
const rtl = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/;
const weFailNodeHost = (test) => (ours, theirs, input) => ours.failure && !theirs.failure && test(theirs.hostname, input);
const nodeFailsOurHost = (test) => (ours, theirs) => !ours.failure && theirs.failure && test(ours.hostname);
const ruleToNode = {
  'caret-in-path': (ours) => withPath(ours, ours.pathname?.replaceAll('%5E', '^')),
  'space-ending-opaque-path': (ours) => withPath(ours, ours.pathname?.replace(/%20$/, ' ')),
  'dot-dot-first-segment': (ours) => (ours.pathname === '/' && ours.hostname === '' && !ours.href.includes('://')
    ? withPath(ours, '') : null),
};
const ruleAccepts = {
  'ace-label-decodes-to-ace': weFailNodeHost((host) => /(^|\.)xn--xn-/.test(host)),
  'ace-label-decodes-to-ascii': weFailNodeHost((host) => /(^|\.)xn--[a-z0-9-]*-(\.|$)/.test(host)),
  'ascii-domain-kept': nodeFailsOurHost((host) => /^[\x00-\x7f]*$/.test(host) && /(^|\.)xn--/.test(host)),
  'bidi-rule-every-label': weFailNodeHost((host, input) => rtl.test(input) && /(^|\.)[0-9]/.test(host)),
};
function withPath(ours, pathname) {
  if (ours.failure || pathname === undefined || pathname === ours.pathname) return null;
  const at = ours.href.indexOf(ours.pathname, ours.protocol.length);
  return { ...ours, pathname, href: ours.href.slice(0, at) + pathname + ours.href.slice(at + ours.pathname.length) };
}
for (const r of rules) if (!ruleToNode[r.rule] && !ruleAccepts[r.rule]) throw new Error(`no rule named ${r.rule}`);

function same(a, b) {
  if (a.failure || b.failure) return !!a.failure === !!b.failure;
  return FIELDS.every((f) => a[f] === b[f]);
}
// The rule that explains a difference, if any (also two rules together).
function explain(ours, theirs, input) {
  for (const r of rules) {
    if (ruleAccepts[r.rule]) {
      if (ruleAccepts[r.rule](ours, theirs, input)) return r.rule;
      continue;
    }
    const once = ruleToNode[r.rule](ours);
    if (once && same(once, theirs)) return r.rule;
    for (const r2 of rules) {
      const twice = once && ruleToNode[r2.rule] && ruleToNode[r2.rule](once);
      if (twice && same(twice, theirs)) return `${r.rule}+${r2.rule}`;
    }
  }
  return null;
}

// An input must fit on one line; a base must parse (both sides need it).
const all = [...cases(wptPath), ...cases(hostilePath), ...generated(3000)]
  .filter((c) => !c.input.includes('\n'))
  .filter((c) => c.base === null || nodeResult(c.base, null).failure === undefined);
const ours = ourResults(all);

let unexplained = 0;
const explained = new Map();
const seenCases = new Set();
all.forEach((c, i) => {
  const theirs = nodeResult(c.input, c.base);
  if (same(ours[i], theirs)) return;
  const key = JSON.stringify([c.input, c.base]);
  const rule = explain(ours[i], theirs, c.input);
  if (rule && (!knownRule.has(key) || rule.split('+').includes(knownRule.get(key)))) {
    explained.set(rule, (explained.get(rule) ?? 0) + 1);
    if (knownRule.has(key)) seenCases.add(key);
    return;
  }
  unexplained++;
  console.log(`DIFFERENT ${key}\n  ours: ${JSON.stringify(ours[i])}\n  node: ${JSON.stringify(theirs)}`);
});
for (const key of knownRule.keys())
  if (!seenCases.has(key)) console.log(`note: Node now agrees on ${key}`);
console.log(`${all.length} inputs compared; known differences: ${JSON.stringify(Object.fromEntries(explained))}; ` +
  `${unexplained} unexplained`);
process.exit(unexplained === 0 ? 0 : 1);
