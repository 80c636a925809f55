#!/usr/bin/env bash
# The one test command: installs what is missing, runs every suite in
# scripts/suites/ (in name order, each to the end even when an earlier one
# failed) and ends with the line "N passed, N failed" over all of them.
# Exit status: 0 only when nothing failed.
#
#   scripts/test.sh                 every suite
#   scripts/test.sh backend web-e2e only the suites whose file names contain a word given
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts/install.sh || { echo "0 passed, 1 failed"; exit 1; }

# The suites bring up stacks of their own on the default ports; a stack left
# running by the run command would hold those ports.
if [ -z "${CORVANE_PORT:-}" ] && [ -d .state/stack ]; then
  CORVANE_STATE=.state/stack scripts/stack.sh down >/dev/null 2>&1 || true
fi

results="$root/.state/test-results"
rm -rf "$results"
mkdir -p "$results"

status=0
for suite in scripts/suites/*.sh; do
  name=$(basename "$suite" .sh)
  if [ $# -gt 0 ]; then
    keep=0
    for word in "$@"; do case "$name" in *"$word"*) keep=1 ;; esac; done
    [ $keep -eq 1 ] || continue
  fi
  mkdir -p "$results/$name"
  printf '\n=== suite %s ===\n' "$name"
  start=$(date +%s)
  CORVANE_RESULTS="$results/$name" bash "$suite"
  code=$?
  echo "$code" > "$results/$name/.exit"
  printf '=== suite %s: exit %s after %ss ===\n' "$name" "$code" "$(( $(date +%s) - start ))"
  [ $code -eq 0 ] || status=1
done

node scripts/test-summary.mjs "$results" || status=1
exit $status
