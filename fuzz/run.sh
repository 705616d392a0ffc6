#!/bin/sh
# Builds one fuzz target with clang's libFuzzer (and ASan + UBSan) and runs it
# for a fixed time:
#   fuzz/run.sh NAME [seconds=20] [work-dir=$TMPDIR/velquinor-fuzz-NAME]
# NAME is a folder beside this script: NAME/NAME_fuzz.cpp is the target,
# NAME/seeds/ its starting inputs (among them every input that once failed, so
# each run checks those first), NAME/NAME.dict its dictionary if there is one.
# Exits non-zero on a finding; the failing input is saved in the work dir.
set -eu
name=$1
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
work=${3:-${TMPDIR:-/tmp}/velquinor-fuzz-$name}
cxx=${CXX_FUZZ:-clang++-14}

src=$root/src
max_len=4096

# The URL library's sources, with its IDNA tables generated as the CMake build
# does (tools/idna: tr46 from npm, Debian's unicode-data).
url_sources() {
  tables=$work/idna/idna_tables.cpp
  if [ ! -f "$tables" ] || [ "$root/tools/idna/generate.mjs" -nt "$tables" ]; then
    mkdir -p "$work/idna"
    cp "$root/tools/idna/package.json" "$root/tools/idna/package-lock.json" "$work/idna/"
    (cd "$work/idna" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
    node "$root/tools/idna/generate.mjs" --tr46 "$work/idna/node_modules/tr46" --ucd /usr/share/unicode \
      --out "$tables"
  fi
  echo $src/url/*.cpp "$tables"
}

case $name in
  update_manifest)
    sources="$src/update/manifest.cpp $src/update/rfc3339.cpp $src/update/semver.cpp $src/update/url_text.cpp
             $(url_sources)"
    libs="-lfmt" ;;
  update_text)
    sources="$src/update/rfc3339.cpp $src/update/semver.cpp $(url_sources)"
    libs="-lfmt" ;;
  content_request)
    sources="$src/window/content.cpp $src/window/content_policy.cpp $src/window/request_path.cpp
             $src/window/unpack.cpp $src/platform/log.cpp $src/platform/posix/system.cpp $(url_sources)"
    libs="-lfmt" ;;
  log_line)
    sources="$src/core/log_line.cpp $src/platform/log.cpp"
    libs="-lfmt"
    # Past the 4096-byte message limit, so cut messages are tried too.
    max_len=9000 ;;
  *) echo "fuzz/run.sh: no target named $name" >&2; exit 2 ;;
esac

mkdir -p "$work/corpus"
binary=$work/${name}_fuzz
# Rebuilt only when a source is newer than the binary.
stale=1
if [ -x "$binary" ]; then
  stale=0
  for f in "$here/$name/${name}_fuzz.cpp" "$here/fuzz_check.hpp" $sources; do
    [ "$f" -nt "$binary" ] && stale=1
  done
  [ -n "$(find "$src" -name '*.hpp' -newer "$binary" | head -n 1)" ] && stale=1
fi
if [ "$stale" = 1 ]; then
  # shellcheck disable=SC2086
  "$cxx" -std=c++2b -g -O1 -Wall -Wextra \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src" -I"$here" "$here/$name/${name}_fuzz.cpp" $sources $libs -o "$binary"
fi

dict=
[ -f "$here/$name/$name.dict" ] && dict="-dict=$here/$name/$name.dict"
cd "$work"
# shellcheck disable=SC2086
exec "$binary" -max_total_time="$seconds" -max_len="$max_len" -timeout=5 -rss_limit_mb=1024 -malloc_limit_mb=256 \
  $dict -print_final_stats=1 corpus "$here/$name/seeds"
