#!/usr/bin/env bash
# A fuzz target's seeds run once, without fuzzing: they must reach the
# internal profile's routing and dialplan, past the registrar's digest
# check, on each of its three ways. The switch logs a zone call's script
# ("script ran ... internal"), the intercom bridge to device 6002 (not
# signed in here, so the bridge ends the call saying so) and a number the
# dialplan has no route for.
set -uo pipefail
TARGET="$1"
SEEDS="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp -r "$SEEDS/." "$work/corpus/"

"$TARGET" -runs=0 "$work/corpus" > "$work/log" 2>&1
code=$?
fail=0
if [ "$code" -ne 0 ]; then
  echo "FAIL: $(basename "$TARGET") exited $code on its seeds"
  fail=1
fi
for expected in 'script ran .*"internal"' 'to "6002" refused: "user 6002 not registered"' \
                'no route for 9999 in context default'; do
  if ! grep -q "$expected" "$work/log"; then
    echo "FAIL: the seeds never reached \"$expected\""
    fail=1
  fi
done
[ "$fail" -eq 0 ] && echo "ok: the seeds reach the internal profile's dialplan" || tail -n 40 "$work/log"
exit $fail
