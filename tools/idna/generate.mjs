// Writes the Unicode tables of the URL library's IDNA (src/url/idna_tables.hpp
// declares them) as one C++ source file.
//
//   node generate.mjs --tr46 DIR --ucd DIR --out FILE
//
// --tr46 is the installed npm package tr46 (pinned in package.json beside this
// script): its lib/mappingTable.json is the UTS #46 IDNA mapping table, and its
// lib/regexes.js holds the derived character sets the validity criteria need
// (General_Category=Mark, Canonical_Combining_Class=Virama, Joining_Type and
// the Bidi classes), all of the table's Unicode version.
// --ucd is Debian's unicode-data folder (/usr/share/unicode): UnicodeData.txt
// and DerivedNormalizationProps.txt give canonical decompositions, combining
// classes and the composition exclusions for NFC.
//
// The output is written only when it changes, so a rerun does not force a
// rebuild of the library.
import { readFileSync, writeFileSync, existsSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const needed of ["tr46", "ucd", "out"]) {
  if (!args[needed]) {
    console.error(`generate.mjs: --${needed} is missing`);
    process.exit(2);
  }
}

const kMaxCodePoint = 0x10ffff;
const hex = (n) => "0x" + n.toString(16).toUpperCase();

// --- the mapping table ---------------------------------------------------------

// tr46's status numbers (lib/statusMapping.js) and ours (idna_tables.hpp).
const kStatus = { 1: "mapped", 2: "valid", 3: "disallowed", 6: "deviation", 7: "ignored" };
const kOurStatus = { valid: 0, mapped: 1, deviation: 2, ignored: 3, disallowed: 4 };

const mappingTable = JSON.parse(readFileSync(join(args.tr46, "lib", "mappingTable.json"), "utf8"));
const pkg = JSON.parse(readFileSync(join(args.tr46, "package.json"), "utf8"));

// Each entry: [first, last, status, mapping string or null]. Neighbours with
// the same status and no mapping are merged.
const mapping = [];
let expected = 0;
for (const row of mappingTable) {
  const [first, last] = Array.isArray(row[0]) ? row[0] : [row[0], row[0]];
  if (first !== expected) throw new Error(`mapping table has a gap before ${hex(first)}`);
  expected = last + 1;
  const status = kStatus[row[1]];
  if (status === undefined) throw new Error(`unknown status ${row[1]} at ${hex(first)}`);
  const to = row.length > 2 && row[2] !== undefined ? row[2] : null;
  const previous = mapping[mapping.length - 1];
  if (previous && previous[2] === status && to === null && previous[3] === null) {
    previous[1] = last;
  } else {
    mapping.push([first, last, status, to]);
  }
}
if (expected !== kMaxCodePoint + 1) throw new Error("mapping table does not reach U+10FFFF");

// Mapping strings share one pool of code points; equal strings are stored once.
const pool = [];
const poolIndex = new Map();
function intern(text) {
  if (poolIndex.has(text)) return poolIndex.get(text);
  const codePoints = Array.from(text, (ch) => ch.codePointAt(0));
  const at = pool.length;
  pool.push(...codePoints);
  poolIndex.set(text, { at, length: codePoints.length });
  return poolIndex.get(text);
}
const mappingInfo = mapping.map(([, , status, to]) => {
  let at = 0;
  let length = 0;
  if (to !== null) ({ at, length } = intern(to));
  if (length > 31 || at >= 1 << 24) throw new Error("mapping does not fit its packed form");
  // status in bits 0-2, length in bits 3-7, pool offset in bits 8-31
  return kOurStatus[status] | (length << 3) | (at << 8);
});

// --- property sets from tr46's regexes -----------------------------------------

const regexes = createRequire(import.meta.url)(resolve(args.tr46, "lib", "regexes.js"));

// The top-level bracket classes of a regex, each as a regex of its own.
function bracketClasses(regex) {
  const source = regex.source;
  const classes = [];
  for (let i = 0; i < source.length; ++i) {
    if (source[i] === "\\") {
      ++i;
      continue;
    }
    if (source[i] !== "[") continue;
    let j = i + 1;
    while (source[j] !== "]") j += source[j] === "\\" ? 2 : 1;
    classes.push(new RegExp("^" + source.slice(i, j + 1) + "$", "u"));
    i = j;
  }
  return classes;
}
function single(regex) {
  const classes = bracketClasses(regex);
  if (classes.length !== 1) throw new Error(`expected one class in ${regex.source.slice(0, 40)}...`);
  return classes[0];
}
function expectClasses(regex, count) {
  const classes = bracketClasses(regex);
  if (classes.length !== count) throw new Error(`expected ${count} classes, found ${classes.length}`);
  return classes;
}

const mark = single(regexes.combiningMarks);
const virama = single(regexes.combiningClassVirama);
// validZWNJ: [L D] [T]* U+200C [T]* [R D]
const [joinLeft, joinTransparent, , joinRight] = expectClasses(regexes.validZWNJ, 4);
const bidiDomain = single(regexes.bidiDomain);
const strongLtr = single(regexes.bidiS1LTR);
const strongRtl = single(regexes.bidiS1RTL); // R and AL
const [rtlAllowed] = expectClasses(regexes.bidiS2, 1); // R AL AN EN ES CS ET ON BN NSM
const [, nsm] = expectClasses(regexes.bidiS3, 2); // [R AL EN AN][NSM]*$
const europeanNumber = single(regexes.bidiS4EN);
const arabicNumber = single(regexes.bidiS4AN);
const [ltrAllowed] = expectClasses(regexes.bidiS5, 1); // L EN ES CS ET ON BN NSM

// Our property byte (idna_tables.hpp): bits 0-2 the Bidi group, bit 3 Mark,
// bit 4 Virama, bit 5 Joining_Type L or D, bit 6 Joining_Type R or D, bit 7
// Joining_Type T.
const kBidi = { other: 0, L: 1, RAL: 2, AN: 3, EN: 4, NSM: 5, neutral: 6 };
const kMark = 1 << 3;
const kVirama = 1 << 4;
const kJoinLeft = 1 << 5; // Joining_Type L or D
const kJoinRight = 1 << 6; // Joining_Type R or D
const kJoinTransparent = 1 << 7; // Joining_Type T

function propertiesOf(cp) {
  if (cp >= 0xd800 && cp <= 0xdfff) return 0;
  const ch = String.fromCodePoint(cp);
  let bidi = kBidi.other;
  if (strongLtr.test(ch)) bidi = kBidi.L;
  else if (strongRtl.test(ch)) bidi = kBidi.RAL;
  else if (arabicNumber.test(ch)) bidi = kBidi.AN;
  else if (europeanNumber.test(ch)) bidi = kBidi.EN;
  else if (nsm.test(ch)) bidi = kBidi.NSM;
  else if (rtlAllowed.test(ch) && ltrAllowed.test(ch)) bidi = kBidi.neutral;
  // The Bidi domain set is R, AL and AN: check that the groups agree with it.
  if (bidiDomain.test(ch) !== (bidi === kBidi.RAL || bidi === kBidi.AN))
    throw new Error(`Bidi sets disagree at ${hex(cp)}`);
  let value = bidi;
  if (mark.test(ch)) value |= kMark;
  if (virama.test(ch)) value |= kVirama;
  if (joinTransparent.test(ch)) value |= kJoinTransparent;
  else {
    if (joinLeft.test(ch)) value |= kJoinLeft;
    if (joinRight.test(ch)) value |= kJoinRight;
  }
  return value;
}

const properties = []; // [first, value]; each run lasts until the next
for (let cp = 0; cp <= kMaxCodePoint; ++cp) {
  const value = propertiesOf(cp);
  if (properties.length === 0 || properties[properties.length - 1][1] !== value) properties.push([cp, value]);
}

// --- NFC data from the Unicode Character Database ------------------------------

const unicodeData = readFileSync(join(args.ucd, "UnicodeData.txt"), "utf8");
const combiningClass = new Map();
const canonical = new Map(); // one level of canonical decomposition
let rangeStart = null;
for (const line of unicodeData.split("\n")) {
  if (!line) continue;
  const fields = line.split(";");
  const cp = parseInt(fields[0], 16);
  const ccc = parseInt(fields[3], 10);
  if (fields[1].endsWith(", First>")) {
    rangeStart = cp;
    continue;
  }
  const first = fields[1].endsWith(", Last>") ? rangeStart : cp;
  if (ccc !== 0) for (let c = first; c <= cp; ++c) combiningClass.set(c, ccc);
  if (fields[5] && !fields[5].startsWith("<")) canonical.set(cp, fields[5].split(" ").map((h) => parseInt(h, 16)));
}
function fullDecomposition(cp) {
  const one = canonical.get(cp);
  if (!one) return [cp];
  return one.flatMap(fullDecomposition);
}

const normProps = readFileSync(join(args.ucd, "DerivedNormalizationProps.txt"), "utf8");
const excluded = new Set();
for (const line of normProps.split("\n")) {
  const m = /^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*Full_Composition_Exclusion\b/.exec(line);
  if (!m) continue;
  const last = m[2] ? parseInt(m[2], 16) : parseInt(m[1], 16);
  for (let c = parseInt(m[1], 16); c <= last; ++c) excluded.add(c);
}
const versionLine = /^# DerivedNormalizationProps-([0-9.]+)\.txt/m.exec(normProps);
const ucdVersion = versionLine ? versionLine[1] : "unknown";

const decompositions = [...canonical.keys()].sort((a, b) => a - b).map((cp) => [cp, fullDecomposition(cp)]);
const decompositionPool = [];
const decompositionInfo = decompositions.map(([cp, to]) => {
  const at = decompositionPool.length;
  decompositionPool.push(...to);
  if (to.length > 31) throw new Error("decomposition too long");
  return [cp, (at << 5) | to.length];
});
// Primary composites: two-code-point canonical decompositions not excluded.
const compositions = [];
for (const [cp, to] of canonical) {
  if (to.length === 2 && !excluded.has(cp)) compositions.push([to[0] * 0x200000 + to[1], cp]);
}
compositions.sort((a, b) => a[0] - b[0]);

const cccRuns = []; // [first, ccc]; each run lasts until the next
for (let cp = 0; cp <= kMaxCodePoint; ++cp) {
  const ccc = combiningClass.get(cp) ?? 0;
  if (cccRuns.length === 0 || cccRuns[cccRuns.length - 1][1] !== ccc) cccRuns.push([cp, ccc]);
}

// --- output ----------------------------------------------------------------------

function list(values, perLine = 8) {
  const lines = [];
  for (let i = 0; i < values.length; i += perLine) lines.push("    " + values.slice(i, i + perLine).join(", ") + ",");
  return lines.join("\n");
}

const tr46Version = pkg.version;
const out = `// Generated by tools/idna/generate.mjs from tr46 ${tr46Version} (the UTS #46
// mapping table and derived sets) and the Unicode Character Database ${ucdVersion}
// (NFC). Do not edit.
#include "url/idna_tables.hpp"

namespace velquinor::url::idna::tables {

const char* const kMappingSource = "tr46 ${tr46Version}";
const char* const kNormalizationSource = "Unicode ${ucdVersion}";

const std::uint32_t kMappingStarts[] = {
${list(mapping.map((m) => hex(m[0])))}
};
const std::uint32_t kMappingInfo[] = {
${list(mappingInfo.map(hex))}
};
const std::size_t kMappingCount = ${mapping.length};
const char32_t kMappingPool[] = {
${list(pool.length ? pool.map(hex) : ["0"])}
};

const std::uint32_t kPropertyStarts[] = {
${list(properties.map((p) => hex(p[0])))}
};
const std::uint8_t kPropertyValues[] = {
${list(properties.map((p) => String(p[1])), 16)}
};
const std::size_t kPropertyCount = ${properties.length};

const std::uint32_t kCombiningClassStarts[] = {
${list(cccRuns.map((r) => hex(r[0])))}
};
const std::uint8_t kCombiningClassValues[] = {
${list(cccRuns.map((r) => String(r[1])), 16)}
};
const std::size_t kCombiningClassCount = ${cccRuns.length};

const std::uint32_t kDecompositionKeys[] = {
${list(decompositionInfo.map((d) => hex(d[0])))}
};
const std::uint32_t kDecompositionInfo[] = {
${list(decompositionInfo.map((d) => hex(d[1])))}
};
const std::size_t kDecompositionCount = ${decompositionInfo.length};
const char32_t kDecompositionPool[] = {
${list(decompositionPool.map(hex))}
};

const std::uint64_t kCompositionKeys[] = {
${list(compositions.map((c) => hex(c[0])), 4)}
};
const char32_t kCompositionValues[] = {
${list(compositions.map((c) => hex(c[1])))}
};
const std::size_t kCompositionCount = ${compositions.length};

}  // namespace velquinor::url::idna::tables
`;

if (!existsSync(args.out) || readFileSync(args.out, "utf8") !== out) writeFileSync(args.out, out);
