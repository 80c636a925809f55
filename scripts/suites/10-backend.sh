#!/usr/bin/env bash
# Local backend: type check, then the tests with the real client against a
# stack of their own (real PostgreSQL, own state folder, no demo worker) on
# CORVANE_PORT / CORVANE_PG_PORT (default 54421 / 54422).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root/backend"
results=${CORVANE_RESULTS:-$root/.state/test-results/10-backend}
mkdir -p "$results"
status=0
npx tsc -p tsconfig.json --noEmit --pretty false || status=1
npx vitest run --reporter=default --reporter=junit \
  --outputFile.junit="$results/backend.xml" || status=1
exit $status
