#!/usr/bin/env bash
# The run command's build: the web client for its backend, then the desktop program with
# that client built in and a page policy that lets it reach a local backend on
# CORVANE_PORT. Prints the program's path.
#
#   scripts/build-desktop.sh [--dist DIR] [--build DIR]
#
# VITE_CORVANE_BACKEND_URL (default http://127.0.0.1:$CORVANE_PORT) and
# VITE_CORVANE_PUBLISHABLE_KEY name the backend; CORVANE_PORT (54421) is the local
# backend's port the policy admits. The web client goes to web/dist, the program to
# build/release, unless told otherwise. The shell's build stops with a message when the
# policy would keep the web client from its backend (a hosted backend outside
# CORVANE_BACKEND_DOMAIN, for one).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

dist=$root/web/dist
build=$root/build/release
while [ $# -gt 0 ]; do
  case "$1" in
    --dist) dist=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--dist DIR] [--build DIR]" >&2; exit 2 ;;
  esac
done

port=${CORVANE_PORT:-54421}
export VITE_CORVANE_BACKEND_URL=${VITE_CORVANE_BACKEND_URL:-http://127.0.0.1:$port}
echo "[build] the web client for $VITE_CORVANE_BACKEND_URL" >&2
(cd web && npx tsc -b >&2 && npx vite build --outDir "$dist" --emptyOutDir --logLevel error >/dev/null)

echo "[build] the desktop shell (local backend port $port)" >&2
domain=()
[ -n "${CORVANE_BACKEND_DOMAIN:-}" ] && domain=(-DCORVANE_BACKEND_DOMAIN="$CORVANE_BACKEND_DOMAIN")
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCORVANE_BUILD_TESTS=OFF -DCORVANE_WEB_DIST="$dist" \
  -DCORVANE_LOCAL_BACKEND_PORT="$port" "${domain[@]}" >/dev/null
if ! cmake --build "$build" --target corvane-desktop -j"${CORVANE_BUILD_JOBS:-$(nproc)}" >"$build/build.log" 2>&1; then
  grep -h 'gen_config:' "$build/build.log" >&2 || tail -30 "$build/build.log" >&2
  exit 1
fi
echo "$build/corvane-desktop"
