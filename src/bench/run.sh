#!/usr/bin/env bash
# Shell benchmarks (figures for the team, not tests):
#   - time to serve every embedded file once, decompression included, against reading
#     the same files from disk;
#   - cold start to first contentful paint and to a usable sign-in form, and PSS after
#     start, corvane-desktop (with its web process started ahead, and without) against
#     chromium --app on the same files served from disk (median of CORVANE_BENCH_RUNS);
#   - CPU time of the program and its processes over 10 s on the sign-in screen and on the
#     idle dashboard of a signed-in user (a local backend of its own on CORVANE_PORT + 45;
#     CORVANE_BENCH_DASHBOARD=0 leaves it out).
# CORVANE_BENCH_DIST=<dir> benchmarks another built web client (embedded in a separate
# build folder, .state/shell/build-bench/).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
build=$root/build/shell
if [ -n "${CORVANE_BENCH_DIST:-}" ]; then
  build=$root/.state/shell/build-bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_WEB_DIST="$CORVANE_BENCH_DIST" >/dev/null
fi
# The page never reaches a backend during the measurement; a build needs an address all the same.
# (The build's own policy admits the default local port, which is therefore the address.)
[ -f web/dist/index.html ] || (cd web && VITE_CORVANE_BACKEND_URL=${VITE_CORVANE_BACKEND_URL:-http://127.0.0.1:54421} \
  VITE_CORVANE_PUBLISHABLE_KEY=${VITE_CORVANE_PUBLISHABLE_KEY:-sb_publishable_corvaneLocalDevelopmentKey00000} \
  npx vite build --logLevel warn)
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target corvane-desktop-bench corvane-bench-assets >/dev/null
export CORVANE_BUILD_DIR=$build
"$build/src/bench/corvane-bench-assets" "${CORVANE_BENCH_DIST:-$root/web/dist}" 25
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  openbox --sm-disable >/dev/null 2>&1 & wm=$!
  sleep 0.5
  node src/bench/startup.mjs
  CORVANE_BENCH_DASHBOARD=${CORVANE_BENCH_DASHBOARD:-1} node src/bench/cpu.mjs
  kill $wm' 2> >(grep -v -e "^dbus-daemon" -e SpiRegistry >&2)
