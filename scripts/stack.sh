#!/usr/bin/env bash
# The local backend stack: a private PostgreSQL cluster, the schema, demo data,
# the backend server and the demo worker.
#
#   scripts/stack.sh up      start whatever is not running yet and wait until it answers
#   scripts/stack.sh down    stop what `up` started
#   scripts/stack.sh status  say what is running
#   scripts/stack.sh env     print shell assignments for CORVANE_BACKEND_URL,
#                            CORVANE_PUBLISHABLE_KEY and CORVANE_SERVICE_KEY (for tools and tests)
#
# Environment:
#   CORVANE_STATE         state folder (default .state/stack, relative to the repository)
#   CORVANE_PORT          server port (default 54421)
#   CORVANE_PG_PORT       PostgreSQL port (default 54422)
#   CORVANE_DATABASE_URL  use this existing database instead of a private cluster
#   CORVANE_WORKER=0      do not start the demo worker
#   CORVANE_SEED=0        do not load the demo data
#   CORVANE_FRESH=1       start from an empty database (and empty storage)
#
# Secrets (JWT secret, service key, database password) are generated once into
# $CORVANE_STATE/settings.json (mode 0600) and never printed by `up`.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
backend="$root/backend"

state=${CORVANE_STATE:-.state/stack}
case "$state" in /*) ;; *) state="$root/$state" ;; esac
port=${CORVANE_PORT:-54421}
pg_port=${CORVANE_PG_PORT:-54422}
export CORVANE_STATE="$state" CORVANE_PORT="$port" CORVANE_PG_PORT="$pg_port"

pg_bin=/usr/lib/postgresql/15/bin
pg_dir="$state/pg"
pg_data="$pg_dir/data"

# As root the cluster belongs to the postgres user, which must be able to pass
# through the state folder's parents. Where it cannot (a checkout under /root,
# say), the cluster lives in a folder of its own under /tmp instead.
locate_pg() {
  if [ "$(id -u)" -eq 0 ] && [ -d "$state" ] && ! runuser -u postgres -- test -x "$state" 2>/dev/null; then
    pg_dir="/tmp/corvane-pg-$(printf %s "$state" | sha256sum | cut -c1-16)"
    pg_data="$pg_dir/data"
  fi
}
settings="$state/settings.json"
url="http://127.0.0.1:$port"

log() { printf '[stack] %s\n' "$*" >&2; }
die() { log "$*"; exit 1; }

# As root, PostgreSQL runs as the `postgres` system user.
as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

node_ts() { (cd "$backend" && node --import tsx "$@"); }

setting() { node -p 'JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"))[process.argv[2]]' "$settings" "$1"; }

# A pid file names our process only while that process runs our script: once
# it has ended (after a restart of the machine, say) the number may belong to
# any other program, which must be left alone.
alive() {
  local pid script cmdline
  [ -f "$1" ] || return 1
  pid=$(cat "$1")
  case "$1" in *server.pid) script=server/main.ts ;; *) script=worker/index.ts ;; esac
  [[ "$pid" =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null || return 1
  cmdline=$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null) && [[ "$cmdline" == *"$script"* ]]
}

# A process just started is a copy of this script until it turns into node
# (longer on a busy machine): wait for that, or for its end, before judging it.
settle() {
  local pid
  pid=$(cat "$1" 2>/dev/null) || return 1
  for _ in $(seq 1 400); do
    alive "$1" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# The server on the port is ours when its health answer names our process.
answers() {
  [ -f "$state/server.pid" ] || return 1
  curl -fsS --max-time 2 "$url/health" 2>/dev/null | grep -q "\"pid\":$(cat "$state/server.pid")[,}]"
}

stop_pid() {
  local file=$1 name=$2 pid
  alive "$file" || { rm -f "$file"; return 0; }
  pid=$(cat "$file")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
  rm -f "$file"
  log "$name stopped"
}

pg_running() { [ -d "$pg_data" ] && as_pg "$pg_bin/pg_ctl" -D "$pg_data" status >/dev/null 2>&1; }

start_postgres() {
  [ -n "${CORVANE_DATABASE_URL:-}" ] && return 0
  [ -x "$pg_bin/initdb" ] || die "PostgreSQL 15 is not installed (run scripts/install.sh)"
  if [ ! -f "$pg_data/PG_VERSION" ]; then
    mkdir -p "$pg_dir"
    if [ "$(id -u)" -eq 0 ]; then
      chown postgres: "$pg_dir"
      chmod 700 "$pg_dir"
    fi
    local pwfile
    pwfile=$(mktemp)
    setting db_password > "$pwfile"
    [ "$(id -u)" -eq 0 ] && chown postgres "$pwfile"
    if ! as_pg "$pg_bin/initdb" -D "$pg_data" -U postgres --auth=scram-sha-256 --pwfile="$pwfile" \
        -E UTF8 --locale=C.UTF-8 > "$pg_dir/initdb.log" 2>&1; then
      rm -f "$pwfile"
      cat "$pg_dir/initdb.log" >&2
      die "initdb failed"
    fi
    rm -f "$pwfile"
    log "PostgreSQL cluster created in $pg_data"
  fi
  if ! pg_running; then
    if ! as_pg "$pg_bin/pg_ctl" -D "$pg_data" -l "$pg_dir/postgres.log" -w -t 60 \
        -o "-p $pg_port -c listen_addresses=127.0.0.1 -c unix_socket_directories='' -c max_connections=200" \
        start > /dev/null; then
      tail -n 20 "$pg_dir/postgres.log" >&2 || true
      die "PostgreSQL did not start on port $pg_port"
    fi
    log "PostgreSQL listening on 127.0.0.1:$pg_port"
  fi
}

start_server() {
  if alive "$state/server.pid" && answers; then return 0; fi
  stop_pid "$state/server.pid" server
  (cd "$backend" || exit 1
    nohup node --import tsx server/main.ts >> "$state/server.log" 2>&1 < /dev/null &
    echo $! > "$state/server.pid")
  settle "$state/server.pid" || true
  for _ in $(seq 1 300); do
    # Our own process must be alive: something else may answer on the port.
    alive "$state/server.pid" || break
    answers && { log "server listening on $url"; return 0; }
    sleep 0.1
  done
  tail -n 20 "$state/server.log" >&2 || true
  die "the server did not answer on $url (log: $state/server.log)"
}

# Demo data is loaded once per database.
seed() {
  [ "${CORVANE_SEED:-1}" = 0 ] && return 0
  [ -f "$backend/seed/index.ts" ] || return 0
  [ -f "$state/seeded" ] && return 0
  log "loading demo data"
  CORVANE_BACKEND_URL="$url" CORVANE_PUBLISHABLE_KEY="$(publishable_key)" CORVANE_SERVICE_KEY="$(setting service_key)" \
    node_ts seed/index.ts >> "$state/seed.log" 2>&1 ||
    { tail -n 20 "$state/seed.log" >&2; die "loading demo data failed (log: $state/seed.log)"; }
  date -u +%FT%TZ > "$state/seeded"
}

start_worker() {
  [ "${CORVANE_WORKER:-1}" = 0 ] && return 0
  [ -f "$backend/worker/index.ts" ] || return 0
  alive "$state/worker.pid" && return 0
  # The keys are read before the worker starts: read in the started command,
  # they would keep its process a shell (not yet the worker) for a while on a
  # busy machine, and the check below would take it for a worker that ended.
  local publishable service
  publishable=$(publishable_key)
  service=$(setting service_key)
  (cd "$backend" || exit 1
    CORVANE_BACKEND_URL="$url" CORVANE_PUBLISHABLE_KEY="$publishable" CORVANE_SERVICE_KEY="$service" \
      nohup node --import tsx worker/index.ts >> "$state/worker.log" 2>&1 < /dev/null &
    echo $! > "$state/worker.pid")
  settle "$state/worker.pid" || true
  sleep 0.3
  alive "$state/worker.pid" || { tail -n 20 "$state/worker.log" >&2; die "the demo worker stopped at once (log: $state/worker.log)"; }
  log "demo worker running (log: $state/worker.log)"
}

publishable_key() {
  local key
  key=$(setting publishable_key)
  [ "$key" = undefined ] && key=sb_publishable_corvaneLocalDevelopmentKey00000
  echo "${CORVANE_PUBLISHABLE_KEY:-$key}"
}

ensure_settings() {
  [ -x "$backend/node_modules/.bin/tsx" ] || "$root/scripts/install.sh"
  mkdir -p "$state"
  # The postgres user must be able to pass through (not list) the state folder.
  chmod 711 "$state"
  [ -f "$settings" ] || node_ts server/settings.ts init
  locate_pg
}

down() {
  stop_pid "$state/worker.pid" "demo worker"
  stop_pid "$state/server.pid" server
  if pg_running; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_data" -m fast -w stop > /dev/null
    log "PostgreSQL stopped"
  fi
}

case "${1:-}" in
  up)
    ensure_settings
    if [ "${CORVANE_FRESH:-0}" = 1 ]; then
      down
      [ -n "${CORVANE_DATABASE_URL:-}" ] && die "CORVANE_FRESH=1 cannot empty an external database"
      rm -rf "$pg_dir" "$state/storage" "$state/seeded"
    fi
    start_postgres
    node_ts server/migrate.ts >> "$state/migrate.log" 2>&1 ||
      { tail -n 20 "$state/migrate.log" >&2; die "applying the schema failed (log: $state/migrate.log)"; }
    start_server
    seed
    start_worker
    ;;
  down)
    locate_pg
    down
    ;;
  status)
    locate_pg
    if pg_running || [ -n "${CORVANE_DATABASE_URL:-}" ]; then echo "postgres: running"; else echo "postgres: stopped"; fi
    if alive "$state/server.pid" && answers; then echo "server: $url"; else echo "server: stopped"; fi
    if alive "$state/worker.pid"; then echo "worker: running"; else echo "worker: stopped"; fi
    ;;
  env)
    [ -f "$settings" ] || die "no settings yet: run scripts/stack.sh up first"
    printf 'CORVANE_BACKEND_URL=%q\nCORVANE_PUBLISHABLE_KEY=%q\nCORVANE_SERVICE_KEY=%q\n' \
      "$url" "$(publishable_key)" "$(setting service_key)"
    ;;
  *)
    sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
