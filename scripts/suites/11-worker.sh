#!/usr/bin/env bash
# Demo worker and seed: type check, then the tests (unit tests, and the same
# files against a stack of their own brought up from an empty database with
# the demo data and without the demo worker process).
#
# Uses CORVANE_PORT / CORVANE_PG_PORT (default 54421 / 54422) and its own
# state folder, .state/suite-worker.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root/backend"
results=${CORVANE_RESULTS:-$root/.state/test-results/11-worker}
mkdir -p "$results"

export CORVANE_STATE="$root/.state/suite-worker"
export CORVANE_PORT=${CORVANE_PORT:-54421} CORVANE_PG_PORT=${CORVANE_PG_PORT:-54422}

status=0
npx tsc -p worker/tsconfig.json --pretty false || status=1

down() { CORVANE_WORKER=0 "$root/scripts/stack.sh" down >/dev/null 2>&1 || true; }
trap down EXIT
if CORVANE_FRESH=1 CORVANE_WORKER=0 "$root/scripts/stack.sh" up; then
  eval "$("$root/scripts/stack.sh" env)"
  export CORVANE_BACKEND_URL CORVANE_PUBLISHABLE_KEY CORVANE_SERVICE_KEY
else
  echo "[11-worker] the stack did not come up: only the tests that need no backend run" >&2
  status=1
fi

# One file at a time: the tests against the stack share its queue and tables.
npx vitest run --config worker/vitest.config.ts --no-file-parallelism \
  --reporter=default --reporter=junit --outputFile.junit="$results/worker.xml" || status=1
exit $status
