#!/bin/sh
# run_quietly.sh LOG COMMAND [ARG...]
# Runs COMMAND with all its output appended to LOG and shows only the lines that say a
# build target is done ("[ 42%] Built target face_fit"), as they come. When COMMAND fails,
# its whole output is printed (errors in full, in the order they came) and its exit status
# is returned.
log=$1
shift
mkdir -p "$(dirname "$log")"
touch "$log"
start=$(($(wc -l < "$log") + 1))
status=$(mktemp)
trap 'rm -f "$status"' EXIT
{ "$@" 2>&1; echo $? > "$status"; } | tee -a "$log" |
  { grep --line-buffered 'Built target' || true; } | sed -u 's/^/  /'
rc=$(cat "$status")
if [ "$rc" != 0 ]; then
  echo "failed (exit status $rc): $*" >&2
  echo "---- its output (also in $log) ----" >&2
  tail -n "+$start" "$log" >&2
  exit "$rc"
fi
