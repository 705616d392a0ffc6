#!/bin/sh
# Builds the URL fuzz target with clang's libFuzzer and runs it for a fixed time.
#   fuzz/url/run.sh [seconds=20] [work-dir=$TMPDIR/velquinor-url-fuzz]
# Seeds come from the parse cases of the test data. Exits non-zero on a finding.
set -eu
seconds=${1:-20}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${2:-${TMPDIR:-/tmp}/velquinor-url-fuzz}
cxx=${CXX_FUZZ:-clang++-14}
mkdir -p "$work/seeds" "$work/corpus"

"$cxx" -std=c++2b -g -O1 -Wall -Wextra -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$here/url_fuzz.cpp" "$root"/src/url/*.cpp "$root/src/window/navigation_policy.cpp" "$root/src/platform/local_origin.cpp" \
  -licui18n -licuuc -o "$work/url_fuzz"

# One seed file per input of the test data.
node -e '
  const fs = require("fs"); const [out, ...files] = process.argv.slice(1); let n = 0;
  for (const f of files)
    for (const c of JSON.parse(fs.readFileSync(f, "utf8")))
      if (typeof c === "object") fs.writeFileSync(`${out}/seed-${n++}`, c.input);
' "$work/seeds" "$root/../shared/testdata/wpt/urltestdata.json" "$root/tests/unit/url/hostile_urls.json"

cd "$work"
exec ./url_fuzz -max_total_time="$seconds" -max_len=512 -timeout=5 -rss_limit_mb=1024 \
  -dict="$here/url.dict" -print_final_stats=1 corpus seeds
