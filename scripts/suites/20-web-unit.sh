#!/usr/bin/env bash
# Web client: type check, then the unit tests (Vitest).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../web"
status=0
npx tsc -b --pretty false || status=1
npx vitest run --reporter=default --reporter=junit \
  --outputFile.junit="$CORVANE_RESULTS/web-unit.xml" || status=1
exit $status
