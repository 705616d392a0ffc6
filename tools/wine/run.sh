#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in a Wine prefix of its own.
#   tools/wine/run.sh [--prefix DIR] PROGRAM.exe [ARGS...]
# The prefix (default: $VELQUINOR_WINEPREFIX, else one per user under /tmp) is
# made on first use (wineboot, about half a minute) and shared by later runs;
# the exit status is the program's. Standard input and output pass through
# byte for byte for a console program.
set -euo pipefail

prefix="${VELQUINOR_WINEPREFIX:-${TMPDIR:-/tmp}/velquinor-wine-$(id -u)}"
if [[ "${1:-}" == "--prefix" ]]; then
  prefix="$2"
  shift 2
fi
[[ $# -ge 1 ]] || { echo "usage: $0 [--prefix DIR] PROGRAM.exe [ARGS...]" >&2; exit 2; }

export WINEPREFIX="$prefix" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [[ ! -f "$prefix/system.reg" ]]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
) 9>"$prefix.lock"

exec wine "$@"
