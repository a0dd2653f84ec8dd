#!/usr/bin/env bash
# One deliberate break per benchmark family: each runs its smoke course with
# a set-up that cannot succeed and must exit non-zero, naming what failed.
# Temporary folders come from TMPDIR, here a file, which no folder can be
# made in (not even by root); bench_switch gets a switch package that is not
# there; bench_sip_media gets a port pool with no pair in it, which the port
# allocator refuses aloud. The expected text is a pattern of the output.
set -uo pipefail
BENCH_DIR="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
: > "$work/not-a-folder"

fail=0
# benchmark | environment | the benchmarks that use what is broken | expected text
while IFS='|' read -r bench env filter expected; do
  [ -n "$bench" ] || continue
  env $env PA_BENCH_SMOKE=1 "$BENCH_DIR/$bench" --benchmark_min_time=0.001 --benchmark_filter="$filter" \
    > "$work/out" 2>&1
  code=$?
  if [ "$code" -eq 0 ]; then
    echo "FAIL: $bench exited 0 with $env"
    tail -n 30 "$work/out"
    fail=1
  elif ! grep -q "$expected" "$work/out"; then
    echo "FAIL: $bench exited $code with $env, but not for \"$expected\":"
    tail -n 30 "$work/out"
    fail=1
  else
    echo "ok: $bench exited $code with $env ($expected)"
  fi
done <<ROWS
bench_event_log|TMPDIR=$work/not-a-folder|.|benchmark failed: .*no temporary folder
bench_event_log|TMPDIR=$work/not-a-folder|BM_EventLogStartCheck|benchmark failed: .*no temporary folder
DatabaseBench|TMPDIR=$work/not-a-folder|.|benchmark failed: .*no temporary folder
ConferencePassBench|TMPDIR=$work/not-a-folder|.|benchmark failed: .*no temporary folder
bench_fsmanager|TMPDIR=$work/not-a-folder|.|benchmark failed: .*cannot make the configuration folders
bench_foundation|TMPDIR=$work/not-a-folder|BM_LogLines|benchmark failed: .*no temporary folder for the log
bench_device_import|TMPDIR=$work/not-a-folder|.|benchmark failed: .*no temporary folder
bench_switch|PA_SWITCH_DIR=$work/no-switch|BM_Console|benchmark failed: .*switch not running
bench_sip_media|PA_TEST_PORT_POOL=39001-39001|BM_EncodeAndSend/0|TestPorts: no run of 2 ports
ROWS
exit $fail
