#!/usr/bin/env bash
# Desktop shell: builds the web client when its production output is missing or older
# than its sources, builds the shell (and its test variant), runs the unit tests through
# CTest and the integration tests on the real program in a virtual display with a window
# manager and a session bus. JUnit files go to $CORVANE_RESULTS.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
results=${CORVANE_RESULTS:-$root/.state/test-results/40-shell}
mkdir -p "$results"
build=${CORVANE_BUILD_DIR:-$root/build/shell}
export CORVANE_BUILD_DIR=$build CORVANE_RESULTS=$results

log() { printf '[shell] %s\n' "$*" >&2; }

# The embedded client talks to the local backend unless a build names another; the
# shell's build admits only the backend its client names (a client left by the run command
# for another port is built again).
backend=${VITE_CORVANE_BACKEND_URL:-http://127.0.0.1:54421}
stale=0
if [ ! -f web/dist/index.html ] || ! grep -qF "<meta name=\"corvane-backend\" content=\"$backend\">" web/dist/index.html; then
  stale=1
elif [ -n "$(find web -path web/node_modules -prune -o -path web/dist -prune -o -path web/e2e -prune \
            -o -path web/test-results -prune -o -type f -newer web/dist/index.html -print -quit)" ]; then
  stale=1
fi
if [ $stale -eq 1 ]; then
  log "building the web client"
  (cd web && VITE_CORVANE_BACKEND_URL=$backend \
    VITE_CORVANE_PUBLISHABLE_KEY=${VITE_CORVANE_PUBLISHABLE_KEY:-sb_publishable_corvaneLocalDevelopmentKey00000} \
    npx vite build --logLevel warn) || { log "the web client did not build"; exit 1; }
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release >/dev/null || exit 1
fi
log "building the shell"
cmake --build "$build" --parallel "$(nproc)" >"$build/build.log" 2>&1 || { tail -50 "$build/build.log"; exit 1; }

status=0
log "unit tests"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" \
  --output-junit "$results/shell-unit.xml" >"$build/ctest.log" 2>&1 || { tail -80 "$build/ctest.log"; status=1; }
tail -3 "$build/ctest.log"

log "integration tests (Xvfb, openbox, session bus)"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  node --test --test-concurrency=1 --test-timeout=180000 \
    --test-reporter=dot --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$results/shell-integration.xml" \
    src/tests/integration/*.test.mjs 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2) || status=1
exit $status
