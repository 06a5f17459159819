#!/bin/sh
# Runs one libFuzzer target for a few seconds, starting from its seed folders and its kept
# inputs, so that a fuzz target that no longer builds or fails at once on its own seeds is seen
# by every test run. The corpus it grows is a temporary folder: the seeds stay as committed.
#   run-fuzzer-briefly.sh <fuzzer> <seconds> [<seed or kept folder>...]
set -eu
fuzzer=$1
seconds=$2
shift 2
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# Folders that do not exist (a target without kept inputs yet) are left out: libFuzzer stops on
# them.
set -- "$@" --
for dir; do
  shift
  [ "$dir" = -- ] && break
  if [ -d "$dir" ]; then set -- "$@" "$dir"; fi
done
# One worker, little memory: ctest runs several of these side by side.
exec "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
  -artifact_prefix="$corpus/" "$corpus" "$@"
