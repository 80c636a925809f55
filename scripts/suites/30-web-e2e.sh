#!/usr/bin/env bash
# Web client end to end: headless Chromium (Debian's) against a fresh local
# backend stack and the production build of the page. The specs' global setup
# (web/e2e/support/global-setup.ts) brings the stack up and tears it down.
#
# Ports come from the environment so that parallel runs can share a machine:
#   CORVANE_PORT (backend, default 54421), CORVANE_PG_PORT (default +1),
#   CORVANE_WEB_PORT (the page, default +2), CORVANE_CONFIRM_PORT (default +3),
#   CORVANE_SHORT_TOKEN_PORT (a server with short-lived tokens, default +4)
# CORVANE_E2E_STATE picks the state folder (default .state/web-e2e).
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../../web"
: "${CORVANE_RESULTS:=$(pwd)/../.state/test-results/30-web-e2e}"
mkdir -p "$CORVANE_RESULTS"
export CORVANE_RESULTS
npx playwright test "$@"
