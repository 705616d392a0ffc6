// Runs the URL benchmark inputs through Node's URL and through one or more
// builds of url_bench, alternating, and prints the times side by side with
// each build's ratio to Node (lower is better; 1.00 is Node's speed).
//
//   node bench/url_compare.mjs [--rounds N] [--only REGEX] <url_bench> [<another url_bench> ...]
//
// Each time is the best of N rounds (default 3), so that a busy machine
// inflates it as little as possible. --only keeps the inputs whose name
// matches the regular expression (wpt_all is one of the names).
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
let rounds = 3;
let only = null;
while (args[0] === '--rounds' || args[0] === '--only') {
  if (args[0] === '--rounds') rounds = Number(args[1]);
  else only = new RegExp(args[1]);
  args.splice(0, 2);
}
const wanted = (name) => only === null || only.test(name);
if (args.length === 0) {
  console.error('usage: node url_compare.mjs [--rounds N] <url_bench> [<url_bench> ...]');
  process.exit(2);
}

const inputs = JSON.parse(readFileSync(join(here, 'url_inputs.json'), 'utf8'))
  .filter((e) => typeof e === 'object')
  .filter((e) => wanted(e.name))
  .map((e) => ({ name: e.name, input: e.parts.map(([text, times]) => text.repeat(times)).join('') }));
const data = JSON.parse(readFileSync(join(here, '../tests/data/wpt/urltestdata.json'), 'utf8'))
  .filter((c) => typeof c === 'object')
  .map((c) => ({ input: c.input, base: c.base ?? undefined }));

let sink = 0;
function parseOne(input, base) {
  try {
    sink += new URL(input, base).href.length;
  } catch {
    sink += 1;
  }
}
// Nanoseconds per call of fn, timed over at least minMs after a warm-up.
function timeNs(fn, minMs = 200) {
  for (let i = 0; i < 3; i++) fn();
  let calls = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  do {
    for (let i = 0; i < 16; i++) fn();
    calls += 16;
    elapsed = process.hrtime.bigint() - start;
  } while (elapsed < BigInt(minMs) * 1000000n);
  return Number(elapsed) / calls;
}
function nodeTimes() {
  const out = new Map();
  for (const { name, input } of inputs) out.set(name, timeNs(() => parseOne(input)));
  if (wanted('wpt_all')) out.set('wpt_all', timeNs(() => { for (const c of data) parseOne(c.input, c.base); }));
  return out;
}
const UNIT_NS = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };
function benchTimes(binary) {
  const filter = only === null ? 'BM_Parse/' : `BM_Parse/.*(${only.source})`;
  const run = spawnSync(binary, [`--benchmark_filter=${filter}`, '--benchmark_format=json',
    '--benchmark_min_time=0.2'], { maxBuffer: 1 << 26 });
  if (run.status !== 0) throw new Error(`${binary} failed: ${run.stderr}`);
  const out = new Map();
  for (const b of JSON.parse(run.stdout.toString()).benchmarks)
    out.set(b.name.replace('BM_Parse/', ''), b.real_time * UNIT_NS[b.time_unit]);
  return out;
}

const columns = [{ label: 'node', run: nodeTimes }, ...args.map((b) => ({ label: b, run: () => benchTimes(b) }))];
const best = columns.map(() => new Map());
for (let r = 0; r < rounds; r++) {
  columns.forEach((col, i) => {
    for (const [name, ns] of col.run()) best[i].set(name, Math.min(ns, best[i].get(name) ?? Infinity));
  });
}

const fmt = (ns) => (ns >= 1e6 ? `${(ns / 1e6).toFixed(2)} ms` : ns >= 1e3 ? `${(ns / 1e3).toFixed(1)} µs` : `${ns.toFixed(0)} ns`);
const names = [...inputs.map((i) => i.name), ...(wanted('wpt_all') ? ['wpt_all'] : [])];
console.log(`best of ${rounds} rounds; columns: node, then per build its time and its ratio to node`);
args.forEach((b, i) => console.log(`  build ${i + 1}: ${b}`));
const header = ['input'.padEnd(22), 'node'.padStart(10), ...args.flatMap((_, i) => [`build ${i + 1}`.padStart(10), 'ratio'.padStart(7)])];
console.log(header.join(' '));
for (const name of names) {
  const node = best[0].get(name);
  const row = [name.padEnd(22), fmt(node).padStart(10)];
  for (let i = 1; i < columns.length; i++) {
    const ns = best[i].get(name);
    row.push((ns === undefined ? '-' : fmt(ns)).padStart(10), (ns === undefined ? '-' : (ns / node).toFixed(2)).padStart(7));
  }
  console.log(row.join(' '));
}
if (sink === 0) console.log('');
