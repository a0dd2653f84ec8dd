#!/usr/bin/env bash
# The full-disk end-to-end test where the kernel refuses it the user and
# mount namespace its full disk needs ("unshare" fails here as such a kernel
# makes it fail): without CI it is skipped with the reason and its binary
# ends with 77, which ctest shows as skipped; with CI=true it fails, since
# CI must run it.
set -uo pipefail
BINARY="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/path"
printf '#!/bin/sh\necho "unshare: unshare failed: Operation not permitted" >&2\nexit 1\n' > "$work/path/unshare"
chmod +x "$work/path/unshare"
filter="FullDiskEndToEnd.ZonesPageWhileTheDiskIsFullAndAfterItHasRoomAgain"

fail=0
# CI | exit code expected
for row in "unset|77" "true|1"; do
  IFS='|' read -r ci expected <<< "$row"
  if [ "$ci" = unset ]; then
    env -u CI PATH="$work/path:$PATH" "$BINARY" --gtest_filter="$filter" > "$work/out" 2>&1
  else
    CI="$ci" PATH="$work/path:$PATH" "$BINARY" --gtest_filter="$filter" > "$work/out" 2>&1
  fi
  code=$?
  if [ "$code" -ne "$expected" ]; then
    echo "FAIL: CI $ci: the refused namespace ended the test binary with $code, not $expected"
    tail -n 30 "$work/out"
    fail=1
  elif ! grep -q "no tmpfs in a user and mount namespace: unshare: unshare failed" "$work/out"; then
    echo "FAIL: CI $ci: no reason given"
    tail -n 30 "$work/out"
    fail=1
  else
    echo "ok: CI $ci: a refused namespace ends the test binary with $expected"
  fi
done
exit $fail
