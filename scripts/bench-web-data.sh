#!/usr/bin/env bash
# Benchmark of the dashboard and the job list with 500 jobs, and of realtime
# latency, in headless Chromium against a fresh local stack (ports from
# CORVANE_PORT, like the end-to-end suite). Prints the figures.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../web"
export CORVANE_E2E_STATE="${CORVANE_E2E_STATE:-.state/web-bench}"
npx playwright test -c playwright.bench.config.ts "$@"
