#!/usr/bin/env bash
# The run command: installs what is missing, starts the local backend with
# demo data and the demo worker, builds the web client against it, builds the
# desktop shell and opens its window. Without a display (or without the shell)
# it serves the web client to a browser instead.
#
#   scripts/run.sh            desktop window (browser address when there is no display)
#   scripts/run.sh --browser  serve the web client to a browser
#
# The local stack keeps running after the window closes, so the next start is
# fast; stop it with `scripts/stack.sh down`.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mode=desktop
[ "${1:-}" = "--browser" ] && mode=browser

scripts/install.sh
export CORVANE_STATE=.state/stack
scripts/stack.sh up

backend_url=http://127.0.0.1:${CORVANE_PORT:-54421}
publishable_key=$(scripts/stack.sh env | sed -n 's/^\(export \)\{0,1\}CORVANE_PUBLISHABLE_KEY=//p' | tr -d "'\"")

# A hosted backend configured in the environment wins over the local one.
export VITE_CORVANE_BACKEND_URL=${VITE_CORVANE_BACKEND_URL:-$backend_url}
export VITE_CORVANE_PUBLISHABLE_KEY=${VITE_CORVANE_PUBLISHABLE_KEY:-$publishable_key}

shell=""
if [ "$mode" = desktop ] && [ -f CMakeLists.txt ]; then
  # The web client and the program, whose page policy admits the local backend's port.
  shell=$(scripts/build-desktop.sh)
else
  echo "[run] building the web client for $VITE_CORVANE_BACKEND_URL"
  (cd web && npm run --silent build >/dev/null)
fi

echo
(cd backend && node --import tsx seed/index.ts --credentials)
echo

if [ -n "$shell" ] && [ -x "$shell" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "[run] opening Tavex Corvane"
  exec "$shell"
fi

[ "$mode" = desktop ] && echo "[run] no display or no desktop shell here: serving the web client to a browser"
echo "[run] open http://127.0.0.1:5173 (Ctrl+C to stop serving; the stack keeps running)"
cd web && exec npx vite preview --host 127.0.0.1 --port 5173 --strictPort --bypass-lock
