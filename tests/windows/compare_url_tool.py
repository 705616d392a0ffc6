#!/usr/bin/env python3
"""velquinor-url.exe under Wine and velquinor-url on Linux, on the same inputs:
the answers must be identical byte for byte, line for line, but for one
thing: each build serves its own pages from its own local origin
(velquinor://localhost on Linux, http://velquinor.localhost on Windows), so
the navigation verdict of an address on either may differ, and nothing else.

The inputs are every case of the given JSON files (objects with "input" and an
optional "base"), run once per base, plus hostile lines of our own: invalid
UTF-8, controls, a carriage return, NUL bytes, very long lines.
"""
import argparse
import json
import os
import subprocess
import sys
from collections import defaultdict

HOSTILE = [
    b"https://app.velquinor.test/\xff\xfe",
    b"https://\xc3\x28.example/",
    b"https://example.com/\x00/nul",
    b"https://example.com/cr\r",
    b"\t https://example.com/ \x0b\x0c",
    b"https://" + b"a" * 70000 + b".example/",
    b"https://example.com/" + b"%" * 50000,
    b"https://xn--ls8h.example/\xf0\x9f\x92\xa9",
    b"https://\xef\xbc\xa1\xef\xbc\x8eexample/",
    b"javascript:alert(1)",
    b"",
]


def cases(paths):
    by_base = defaultdict(list)
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for entry in json.load(f):
                if not isinstance(entry, dict) or "input" not in entry:
                    continue
                text = entry["input"]
                if "\n" in text:
                    continue  # the tools read one URL per line
                by_base[entry.get("base")].append(text.encode("utf-8", "surrogatepass"))
    by_base[None].extend(HOSTILE)
    return by_base


# (protocol, hostname) of the two builds' local origins.
LOCAL_ORIGINS = {("velquinor:", "localhost"), ("http:", "velquinor.localhost")}


def same_but_local_verdict(a, b):
    try:
        ours, theirs = json.loads(a), json.loads(b)
    except ValueError:
        return False
    if not isinstance(ours, dict) or not isinstance(theirs, dict):
        return False
    ours_rest = {k: v for k, v in ours.items() if k != "verdict"}
    theirs_rest = {k: v for k, v in theirs.items() if k != "verdict"}
    return ours_rest == theirs_rest and (ours.get("protocol"), ours.get("hostname")) in LOCAL_ORIGINS


def run(command, base, lines):
    args = list(command) + (["--base", base] if base is not None else [])
    data = b"".join(line + b"\n" for line in lines)
    done = subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    if done.returncode != 0:
        sys.exit(f"{args[:3]} ended with {done.returncode}: {done.stderr.decode(errors='replace')[:2000]}")
    return done.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--linux", required=True)
    parser.add_argument("--windows", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    wine = [args.wine, "--prefix", args.prefix]
    # One Wine server for all the runs.
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all")
    subprocess.run(wine + ["cmd", "/c", "exit"], check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    server = subprocess.Popen(["wineserver", "-p", "-f"], env=env)
    differences = 0
    total = 0
    try:
        for base, lines in cases(args.files).items():
            ours = run([args.linux], base, lines).split(b"\n")
            theirs = run(wine + [args.windows], base, lines).split(b"\n")
            total += len(lines)
            if len(ours) != len(theirs):
                print(f"base {base!r}: {len(ours)} lines on Linux, {len(theirs)} on Windows")
                differences += 1
            for a, b in zip(ours, theirs):
                if a != b and not same_but_local_verdict(a, b):
                    differences += 1
                    if differences <= 20:
                        print(f"base {base!r}:\n  linux:   {a[:300]!r}\n  windows: {b[:300]!r}")
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False)
        server.wait(timeout=30)
    print(f"{total} inputs compared, {differences} differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
