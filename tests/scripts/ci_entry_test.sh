#!/usr/bin/env bash
# .ci/run and scripts/test.sh with the build, the tests and the fuzzing
# replaced by stand-ins: .ci/run hands the tests CI=true whatever CI it
# found; scripts/test.sh fails when ctest finds no test or its fuzz stage
# cannot run, instead of passing without them; and scripts/fuzz.sh fails on
# CI when it finds no fuzz target.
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

# scripts/test.sh with a "cmake" that does nothing, an "xvfb-run" that runs
# its command as it is, an install step that installs nothing, and the real
# ctest on a build folder holding one test that passes.
tree="$work/test"
mkdir -p "$tree/scripts" "$work/path" "$work/build"
cp "$SRC/scripts/test.sh" "$tree/scripts/test.sh"
printf '#!/usr/bin/env bash\nexit 0\n' > "$tree/scripts/install-deps.sh"
printf '#!/bin/sh\nexit 0\n' > "$work/path/cmake"
printf '#!/bin/sh\n[ "$1" = -a ] && shift\nexec "$@"\n' > "$work/path/xvfb-run"
chmod +x "$work/path/cmake" "$work/path/xvfb-run"
printf 'add_test(stand_in_test "sh" "-c" "exit 0")\n' > "$work/build/CTestTestfile.cmake"
build="$work/build"
# test.sh's exit status, run by `as` (empty: this shell's user).
run_test_sh() {
  local as="${1:-}"
  PATH="$work/path:$PATH" PA_TEST_BUILD_DIR="$build" $as bash "$tree/scripts/test.sh" > "$work/out" 2>&1
  echo $?
}
reason() {
  grep -q "scripts/fuzz.sh is missing or cannot be run" "$work/out" || { echo "FAIL: $1: no reason given"; cat "$work/out"; fail=1; }
}
fuzz="$tree/scripts/fuzz.sh"
printf '#!/usr/bin/env bash\necho fuzzed > "%s"\nexit 0\n' "$work/fuzzed" > "$fuzz"
# A build folder in which ctest finds no test: the run fails there, and the
# fuzz stage after it never runs.
build="$work/empty-build"
mkdir -p "$build"
check "a build with no tests fails the run" 8 "$(run_test_sh)"
grep -q "No tests were found" "$work/out" || { echo "FAIL: ctest said nothing of the missing tests"; cat "$work/out"; fail=1; }
[ -e "$work/fuzzed" ] && { echo "FAIL: the run went on to fuzz without tests"; fail=1; }
build="$work/build"
# fuzz.sh as found | exit status expected
rm -f "$fuzz"
check "no fuzz.sh fails the run" 1 "$(run_test_sh)"
reason "no fuzz.sh"
printf 'if then fi (\n' > "$fuzz"
check "a fuzz.sh bash cannot parse fails the run" 1 "$(run_test_sh)"
# A folder in its place is read by no one, root included.
rm -f "$fuzz"
mkdir "$fuzz"
check "a fuzz.sh that is a folder fails the run" 1 "$(run_test_sh)"
reason "a fuzz.sh that is a folder"
rmdir "$fuzz"
# A file without read permission. Root reads it all the same, except in a
# user namespace of its own, where root's files are no longer its own to
# override: CI runs as root, so the run is checked there.
printf '#!/usr/bin/env bash\nexit 0\n' > "$fuzz"
chmod 000 "$fuzz"
as=""
if [ "$(id -u)" -eq 0 ]; then
  as="unshare -U"
  if ! unshare -U true 2> "$work/unshare"; then
    as=""
    if [ "${CI:-}" = "true" ]; then
      echo "FAIL: an unreadable fuzz.sh could not be checked as root (CI=true): no user namespace: $(cat "$work/unshare")"
      fail=1
    else
      echo "skipped: an unreadable fuzz.sh, which root reads, and no user namespace here: $(cat "$work/unshare")"
    fi
  fi
fi
if [ "$(id -u)" -ne 0 ] || [ -n "$as" ]; then
  check "an unreadable fuzz.sh fails the run${as:+ (as root in a user namespace)}" 1 "$(run_test_sh "$as")"
  reason "an unreadable fuzz.sh"
fi
# Without its executable bit it still runs: bash reads it.
chmod 644 "$fuzz"
printf '#!/usr/bin/env bash\necho fuzzed > "%s"\nexit 0\n' "$work/fuzzed" > "$fuzz"
check "a fuzz.sh that runs and passes passes the run" 0 "$(run_test_sh)"
check "the fuzz stage ran" fuzzed "$(cat "$work/fuzzed" 2>/dev/null)"
printf '#!/usr/bin/env bash\nexit 1\n' > "$fuzz"
check "a finding of fuzz.sh fails the run" 1 "$(run_test_sh)"

# scripts/fuzz.sh itself in a tree whose fuzz/ holds no target: a stage that
# would fuzz nothing fails on CI, and says so elsewhere.
tree="$work/fuzz"
mkdir -p "$tree/scripts" "$tree/fuzz"
cp "$SRC/scripts/fuzz.sh" "$tree/scripts/fuzz.sh"
status=0
CI=true PATH="$work/path:$PATH" bash "$tree/scripts/fuzz.sh" > "$work/out" 2>&1 || status=$?
check "no fuzz target fails the fuzz stage with CI=true" 1 "$status"
grep -q "no fuzz targets" "$work/out" || { echo "FAIL: no reason given for the failed stage"; cat "$work/out"; fail=1; }
status=0
env -u CI PATH="$work/path:$PATH" bash "$tree/scripts/fuzz.sh" > "$work/out" 2>&1 || status=$?
check "no fuzz target ends the stage without CI" 0 "$status"
grep -q "nothing was fuzzed" "$work/out" || { echo "FAIL: the stage did not say it fuzzed nothing"; cat "$work/out"; fail=1; }
exit $fail
