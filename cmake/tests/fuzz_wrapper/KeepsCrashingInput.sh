#!/bin/sh
# Runs the brief fuzz run's wrapper on a target that fails on a known seed, and checks that the
# run fails, that its output names the kept input, that the named file holds exactly the input
# that failed, and that the temporary corpus is gone.
#   KeepsCrashingInput.sh <wrapper> <fuzzer> <scratch folder>
set -u
wrapper=$1
fuzzer=$2
work=$3
rm -rf "$work"
mkdir -p "$work/seeds" "$work/tmp"
known='the wrapper keeps this input'
printf '%s' "$known" >"$work/seeds/known"
printf '%s' 'harmless' >"$work/seeds/harmless"
fail() {
  echo "FAIL: $*"
  echo "--- the wrapper's output:"
  cat "$work/output"
  exit 1
}
TMPDIR="$work/tmp" "$wrapper" "$fuzzer" 30 "$work/found" "$work/seeds" "$work/missing" >"$work/output" 2>&1
status=$?
[ "$status" -ne 0 ] || fail "the run passed although a seed crashes the target"
kept=$(sed -n 's/^run-fuzzer-briefly: kept input: //p' "$work/output")
[ -n "$kept" ] || fail "the output names no kept input"
[ "$(printf '%s\n' "$kept" | wc -l)" -eq 1 ] || fail "the output names more than one kept input: $kept"
case "$kept" in
  "$work/found/"*) ;;
  *) fail "the kept input $kept is not under the found folder $work/found" ;;
esac
[ -f "$kept" ] || fail "the kept input $kept does not exist"
[ "$(cat "$kept")" = "$known" ] || fail "the kept input $kept does not hold the input that crashed"
grep -q "left what it found in $(dirname "$kept")" "$work/output" || fail "the output does not name the run's folder"
[ -z "$(ls -A "$work/tmp")" ] || fail "the temporary corpus was left: $(ls -A "$work/tmp")"
echo "kept $kept"
