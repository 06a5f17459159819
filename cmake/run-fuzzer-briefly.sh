#!/bin/sh
# Runs one libFuzzer target for a few seconds, starting from its seed folders and its kept
# inputs, so that a fuzz target that no longer builds or fails at once on its own seeds is seen
# by every test run. The corpus it grows is a temporary folder: the seeds stay as committed.
# What the run finds (the input of a crash, a leak, a time-out or a slow unit) is written to a
# folder of its own under <found folder>, which outlives the run and which the last line of the
# output names: a failing run in CI leaves the input that made it fail.
#   run-fuzzer-briefly.sh <fuzzer> <seconds> <found folder> [<seed or kept folder>...]
set -eu
fuzzer=$1
seconds=$2
found_root=$3
shift 3
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# One folder per run, so that the output can name exactly what this run left.
mkdir -p "$found_root"
found=$(mktemp -d "$found_root/run-$(date -u +%Y%m%dT%H%M%S)-XXXXXX")
# Folders that do not exist (a target without kept inputs yet) are left out: libFuzzer stops on
# them.
set -- "$@" --
for dir; do
  shift
  [ "$dir" = -- ] && break
  if [ -d "$dir" ]; then set -- "$@" "$dir"; fi
done
# One worker, little memory: ctest runs several of these side by side.
status=0
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
  -artifact_prefix="$found/" "$corpus" "$@" || status=$?
if [ -n "$(ls -A "$found")" ]; then
  for file in "$found"/*; do
    echo "run-fuzzer-briefly: kept input: $file"
  done
  echo "run-fuzzer-briefly: $(basename "$fuzzer") left what it found in $found" \
    "(minimise it with -minimize_crash=1 and keep it in the module's tests/fuzz/crashes/$(basename "$fuzzer")/)"
else
  rmdir "$found"
fi
exit "$status"
