#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The qrbmp developers
#
# SPDX-License-Identifier: MIT

# Times whole runs of qrbmp side by side with a bare baseline (bench/
# baseline.cpp), the qrencode tool and zint, for a 5-letter text (version 1)
# and 1273 lower-case letters (version 40), and builds the picture in
# process with Google Benchmark. Prints the results as Markdown.
#
#   bench/compare.sh [RUNS [QRBMP]]
#
# RUNS timed runs a command and text (200). QRBMP is the executable timed as
# qrbmp, such as the release's static binary (build-linux-x86_64/qrbmp, from
# scripts/build-release.sh); by default the one built here.
#
# Builds into build-bench/; extra files go to a temporary folder.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/lib.sh"

runs="${1:-200}"
root=$ROOT
build="$root/build-bench"
qrbmp="$(realpath -m "${2:-$build/qrbmp}")"

need_packages "${BUILD_PACKAGES[@]}" ninja-build hyperfine qrencode zint python3 time \
  libbenchmark-dev

take_turns "$build" "$@"
configure bench
build bench

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# qrbmp writes beside itself, so it runs from a folder of its own.
mkdir -p "$work/qrbmp" "$work/out"
cp "$qrbmp" "$work/qrbmp/qrbmp"

short="Hello"
long="$(printf 'a%.0s' $(seq 1273))"

# quote WORD: WORD in single quotes, as both bash and hyperfine read them, so
# that a path with spaces stays one word.
quote() {
  local squote="'"
  printf "'%s'" "${1//$squote/$squote\\$squote$squote}"
}

# name, then the command line with TEXT where the text goes.
commands=(
  "baseline|$(quote "$build/bench/qrbmp_baseline") TEXT $(quote "$work/out/baseline.bmp")"
  "qrbmp|$(quote "$work/qrbmp/qrbmp") TEXT"
  "qrencode|qrencode -l H -s 8 -m 0 -o $(quote "$work/out/qrencode.png") TEXT"
  "zint|zint -b QRCODE --secure=4 --scale=4 --filetype=BMP -o $(quote "$work/out/zint.bmp") -d TEXT"
)

# Peak resident memory in KiB, the median of 11 runs. The line is read back
# into its words as bash reads it: only its own quoted words are in it.
peak_kib() {
  local text="$1" line="$2" i words
  eval "words=(${line/TEXT/$(quote "$text")})"
  for i in $(seq 11); do
    /usr/bin/time -f '%M' -o "$work/rss" "${words[@]}" >/dev/null
    cat "$work/rss"
  done | sort -n | sed -n 6p
}

for label in short long; do
  text="${!label}"
  args=()
  : >"$work/$label.rss"
  for entry in "${commands[@]}"; do
    name="${entry%%|*}"
    line="${entry#*|}"
    args+=(-n "$name" "${line/TEXT/$(quote "$text")}")
    echo "$name $(peak_kib "$text" "$line")" >>"$work/$label.rss"
  done
  # Five rounds, the order reversed every other round, so that a machine
  # that slows down or speeds up during the run favours no one.
  for round in 1 2 3 4 5; do
    hyperfine -N --warmup 10 --runs $(((runs + 4) / 5)) --export-json "$work/$label.$round.json" \
      "${args[@]}" >/dev/null 2>&1
    reversed=()
    for ((i = ${#args[@]} - 3; i >= 0; i -= 3)); do reversed+=("${args[@]:i:3}"); done
    args=("${reversed[@]}")
  done
done

"$build/bench/qrbmp_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/bench.json" 2>/dev/null

python3 - "$work" "$runs" "${qrbmp#"$root"/}" <<'PY'
import json, os, platform, statistics, subprocess, sys

work, runs, qrbmp = sys.argv[1], sys.argv[2], sys.argv[3]
cpu = "unknown"
for line in open("/proc/cpuinfo"):
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
print(f"Machine: {os.cpu_count()} CPUs (nproc {subprocess.check_output(['nproc'], text=True).strip()}), "
      f"{cpu}, Linux {platform.release()}; {runs} runs each, in 5 rounds of "
      f"alternating order after 10 warm-up runs a round; qrbmp is {qrbmp}.\n")
print("| Text | Program | Median wall time | Ratio to baseline | Peak RSS |")
print("|---|---|---:|---:|---:|")
for label, title in (("short", "5 letters, version 1"), ("long", "1273 letters, version 40")):
    times = {}
    for round in range(1, 6):
        for r in json.load(open(f"{work}/{label}.{round}.json"))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
    median = {name: statistics.median(t) for name, t in times.items()}
    rss = dict(line.split() for line in open(f"{work}/{label}.rss"))
    for name in ("baseline", "qrbmp", "qrencode", "zint"):
        print(f"| {title} | {name} | {median[name] * 1e3:.2f} ms | "
              f"{median[name] / median['baseline']:.2f} | {int(rss[name]) / 1024:.2f} MiB |")
print()
print("| SymbolBitmap_new | Median time | Pixel array |")
print("|---|---:|---:|")
for b in json.load(open(f"{work}/bench.json"))["benchmarks"]:
    if b.get("aggregate_name") != "median":
        continue
    width = int(b["run_name"].split("/")[1])
    print(f"| {width} modules | {b['real_time']:.1f} {b['time_unit']} | "
          f"{256 * width * width / 1024:.0f} KiB |")
PY
