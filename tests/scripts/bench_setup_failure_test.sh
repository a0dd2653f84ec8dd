#!/usr/bin/env bash
# A benchmark run that measured nothing must not pass: bench_sip_source's
# smoke run with an ffmpeg that fails (so its source file is never made) and
# a run whose filter matches no benchmark both exit non-zero.
set -uo pipefail
BENCH="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

printf '#!/bin/sh\nexit 1\n' > "$work/ffmpeg"
chmod +x "$work/ffmpeg"

fail=0
# expected text | extra arguments | PATH
run() {
  local expected="$1" args="$2" path="$3" code
  PATH="$path" PA_BENCH_SMOKE=1 "$BENCH" --benchmark_min_time=0.001 $args > "$work/out" 2>&1
  code=$?
  if [ "$code" -eq 0 ]; then
    echo "FAIL: exit 0 with $args"
    cat "$work/out"
    fail=1
  elif ! grep -q "$expected" "$work/out"; then
    echo "FAIL: exit $code with $args, but not for \"$expected\":"
    cat "$work/out"
    fail=1
  else
    echo "ok: exit $code with $args ($expected)"
  fi
}
run "no ffmpeg to make the source" "--benchmark_filter=BM_UrlLeg" "$work:$PATH"
run "no benchmark ran" "--benchmark_filter=NoSuchBenchmark" "$PATH"
exit $fail
