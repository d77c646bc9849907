#!/usr/bin/env bash
# Runs each fuzz target on a fresh copy of its seed corpus for a while.
# Usage: fuzz/run_smoke.sh BUILD_DIR SECONDS
# Any crash, leak, sanitizer report or broken check fails the run.
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
# The README check runs every command as written; it caps the time.
if [ -n "${MEKTARN_QUICK:-}" ] && [ "$seconds" -gt 5 ]; then seconds=5; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in reader extract printable pack containers flux merge writers archive; do
  # The targets of the door's container families take small files, so that
  # thousands run a second; the others take whole images. An NFD r0 file's
  # header alone is 68,096 bytes: a seed cut to 64 KiB would never be one.
  case $target in
    containers|writers) max_len=(-max_len=73728) ;;
    flux|merge|archive) max_len=(-max_len=65536) ;;
    *) max_len=() ;;
  esac
  mkdir -p "$work/$target"
  cp "$build/fuzz/seeds/$target"/* "$work/$target/"
  # Absolute paths: the extract and pack targets change into directories of
  # their own.
  status=0
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -print_final_stats=1 "${max_len[@]}" \
    -artifact_prefix="$work/$target-" "$work/$target" >"$work/$target.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec)' \
    "$work/$target.log" | sed "s/^/$target: /"
  rate=$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$work/$target.log" | tail -n 1)
  echo "$target: ${rate:-0} inputs a second"
  if [ "$status" -ne 0 ] || ls "$work/$target-"* >/dev/null 2>&1; then
    tail -n 60 "$work/$target.log" >&2
    echo "fuzz: $target failed" >&2
    exit 1
  fi
done
