#!/usr/bin/env bash
# Short fuzz regression for the test run: each target runs a fixed number of inputs over its seeds
# and kept regression cases (not timed). Exits non-zero on a crash.
# usage: fuzz/regression.sh [BUILD]   (BUILD defaults to build/fuzz, built by script/fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz}
runs=${KV_FUZZ_RUNS:-2000}
# Built (incrementally) every time, so that the targets are never older than the sources.
[ "$out" != build/fuzz ] || script/fuzz build
failed=0
for t in payload entryname cmdline signedimage; do
  work=$(mktemp -d)
  dirs=("$out/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  dict=()
  [ "$t" = payload ] && dict=(-dict=fuzz/payload.dict)
  # Each kept case is replayed once first, so a fixed crash that comes back is named.
  for f in fuzz/regressions/$t/*; do
    [ -f "$f" ] || continue
    "$out/${t}_fuzz" -runs=1 "$f" >"$work/replay.log" 2>&1 || { echo "fuzz regression: $t crashes on $f" >&2; cat "$work/replay.log" >&2; failed=1; }
  done
  if "$out/${t}_fuzz" "${dict[@]}" -runs="$runs" -seed=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$work/" "$work" "${dirs[@]}" >"$work/log" 2>&1; then
    echo "fuzz regression: $t ok ($(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -1 | sed 's/  */ /g'))"
  else
    echo "fuzz regression: $t CRASHED" >&2
    tail -40 "$work/log" >&2
    failed=1
  fi
  rm -rf "$work"
done
exit $failed
