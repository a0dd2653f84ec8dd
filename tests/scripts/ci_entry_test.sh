#!/usr/bin/env bash
# .ci/run and scripts/test.sh with the build, the tests and the fuzzing
# replaced by stand-ins: .ci/run hands the tests CI=true whatever CI it
# found, and scripts/test.sh fails when its fuzz stage cannot run instead of
# passing without it.
set -uo pipefail
SRC="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail=0
check() {
  local what="$1" expected="$2" got="$3"
  if [ "$got" = "$expected" ]; then
    echo "ok: $what"
  else
    echo "FAIL: $what: expected '$expected', got '$got'"
    fail=1
  fi
}

# .ci/run in a tree whose scripts/test.sh only says what CI it was given.
tree="$work/ci"
mkdir -p "$tree/.ci" "$tree/scripts"
cp "$SRC/.ci/run" "$tree/.ci/run"
printf '#!/usr/bin/env bash\necho "CI=${CI-unset}"\n' > "$tree/scripts/test.sh"
for given in 1 yes false true; do
  check "CI=$given becomes CI=true" "CI=true" "$(CI="$given" bash "$tree/.ci/run" 2>&1)"
done
check "no CI becomes CI=true" "CI=true" "$(env -u CI bash "$tree/.ci/run" 2>&1)"

# scripts/test.sh with a "cmake", "ctest" and "xvfb-run" that do nothing and
# an install step that installs nothing.
tree="$work/test"
mkdir -p "$tree/scripts" "$work/path"
cp "$SRC/scripts/test.sh" "$tree/scripts/test.sh"
printf '#!/usr/bin/env bash\nexit 0\n' > "$tree/scripts/install-deps.sh"
for tool in cmake ctest xvfb-run; do
  printf '#!/bin/sh\nexit 0\n' > "$work/path/$tool"
  chmod +x "$work/path/$tool"
done
run_test_sh() {
  PATH="$work/path:$PATH" PA_TEST_BUILD_DIR="$work/build" bash "$tree/scripts/test.sh" > "$work/out" 2>&1
  echo $?
}
fuzz="$tree/scripts/fuzz.sh"
# fuzz.sh as found | exit status expected
rm -f "$fuzz"
check "no fuzz.sh fails the run" 1 "$(run_test_sh)"
grep -q "scripts/fuzz.sh is missing or cannot be run" "$work/out" || { echo "FAIL: no reason given"; cat "$work/out"; fail=1; }
printf 'if then fi (\n' > "$fuzz"
check "a fuzz.sh bash cannot parse fails the run" 1 "$(run_test_sh)"
printf '#!/usr/bin/env bash\nexit 0\n' > "$fuzz"
chmod 000 "$fuzz"
if [ "$(id -u)" -ne 0 ]; then
  check "an unreadable fuzz.sh fails the run" 1 "$(run_test_sh)"
fi
# Without its executable bit it still runs: bash reads it.
chmod 644 "$fuzz"
printf '#!/usr/bin/env bash\necho fuzzed > "%s"\nexit 0\n' "$work/fuzzed" > "$fuzz"
check "a fuzz.sh that runs and passes passes the run" 0 "$(run_test_sh)"
check "the fuzz stage ran" fuzzed "$(cat "$work/fuzzed" 2>/dev/null)"
printf '#!/usr/bin/env bash\nexit 1\n' > "$fuzz"
check "a finding of fuzz.sh fails the run" 1 "$(run_test_sh)"
exit $fail
