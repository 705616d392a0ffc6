// Writes path_cases.json: what Node's path.posix answers for the page path
// functions' inputs. Run: node path_cases.mjs > path_cases.json
import path from "node:path";
const p = path.posix;
const samples = ["", ".", "..", "/", "//", "///", "a", "a/", "/a", "/a/", "a/b", "/a/b/c", "/a/b/c/", "a//b", "a/./b", "a/../b",
  "../a", "../../a/b", "/..", "/../a", "./", "./a", "a/..", "a/../..", "/a/../..", "foo/bar/baz/asdf/quux/..", "/foo/bar//baz/asdf/quux/..",
  ".profile", "a.txt", "a.b.c", "/x/y.tar.gz", "..x", "...", "a.", ".a.", "/x/.hidden", "dir.d/", "file.txt/", "ş/ğü.öç", "a/b/../../..", "//a//b//"];
const exts = ["", ".txt", "txt", ".c", "a", "b.c", "/"];
const cases = [];
for (const s of samples) {
  cases.push({ fn: "normalize", args: [s], out: p.normalize(s) });
  cases.push({ fn: "dirname", args: [s], out: p.dirname(s) });
  cases.push({ fn: "extname", args: [s], out: p.extname(s) });
  cases.push({ fn: "is_absolute", args: [s], out: p.isAbsolute(s) });
  for (const e of exts) cases.push({ fn: "basename", args: [s, e], out: e === "" ? p.basename(s) : p.basename(s, e) });
}
const parts = [[], [""], ["a"], ["a", "b"], ["/a", "b"], ["a", "/b"], ["a", "", "b"], ["a", ".."], ["a", "..", ".."], ["/", "a"], ["", "/x"], ["a/", "b/"], ["..", "a"], ["/a", "../../.."]];
for (const ps of parts) {
  cases.push({ fn: "join", args: ps, out: p.join(...ps) });
  cases.push({ fn: "resolve", args: ps, cwd: "/work/cwd", out: p.resolve("/work/cwd", ...ps) });
}
console.log(JSON.stringify({ origin: "Node " + process.version + " path.posix", cases }, null, 0));
