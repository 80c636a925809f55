#!/usr/bin/env bash
# The web client's data layer against a live local backend: job writes and
# downloads, and the realtime hooks, with the real client library, server and
# demo worker. The run's global setup (web/data/live/stack.ts) brings up a
# fresh stack on CORVANE_PORT (default 54421) and stops it again.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../web"
: "${CORVANE_RESULTS:=$(pwd)/../.state/test-results/31-web-data-live}"
mkdir -p "$CORVANE_RESULTS"
npx vitest run --config vitest.live.config.ts --reporter=default --reporter=junit \
  --outputFile.junit="$CORVANE_RESULTS/web-data-live.xml" "$@"
