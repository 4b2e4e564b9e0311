#!/usr/bin/env bash
# A PgBouncer in front of the running test server (pg-test-server.sh), for the pooling tests.
#   pgbouncer-test.sh start DIR [transaction|session] [POOL_SIZE] [PROCESSES]   prints shell exports:
#       APP7316_TEST_PGBOUNCER (connect string through the pooler), APP7316_TEST_PGBOUNCER_PORT,
#       APP7316_TEST_PGBOUNCER_MODE, APP7316_TEST_PGBOUNCER_POOL
#   pgbouncer-test.sh stop DIR
# Needs the test server's exports (APP7316_TEST_PG_HOST, _PORT, _USER, _PASSWORD, _DB).
# The port is a free one of 6500-6599 (APP7316_PGBOUNCER_PORTS=FIRST-LAST to choose others).
# PROCESSES (default 1): PgBouncer is one thread; several processes share the port (so_reuseport)
# and split POOL_SIZE between them, so the server still sees POOL_SIZE connections at most.
set -euo pipefail
cmd=${1:?start|stop}; dir=${2:?folder}
as_pg() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }

case "$cmd" in
start)
  mode=${3:-transaction}; pool=${4:-5}; procs=${5:-1}
  [[ $mode == transaction || $mode == session ]] || { echo "mode: transaction or session" >&2; exit 2; }
  [[ $pool =~ ^[0-9]+$ && $pool -ge 1 ]] || { echo "pool size: a whole number from 1" >&2; exit 2; }
  [[ $procs =~ ^[0-9]+$ && $procs -ge 1 && $procs -le $pool ]] || { echo "processes: a whole number from 1 to the pool size" >&2; exit 2; }
  : "${APP7316_TEST_PG_PORT:?start the test server first (pg-test-server.sh) and eval its exports}"
  mkdir -p "$dir"; chmod 700 "$dir"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
  # PgBouncer checks the client's SCRAM proof against the plain password in its auth file and
  # logs in to the server with it.
  printf '"%s" "%s"\n' "$APP7316_TEST_PG_USER" "$APP7316_TEST_PG_PASSWORD" > "$dir/userlist.txt"
  chmod 600 "$dir/userlist.txt"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$dir/userlist.txt"
  range=${APP7316_PGBOUNCER_PORTS:-6500-6599}
  first=${range%-*}; last=${range#*-}
  port=""
  for p in $(seq "$first" "$last" | shuf); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && continue
    started=()
    for k in $(seq 1 "$procs"); do
      # the pool split as evenly as it goes, the first processes taking the remainder
      share=$(( pool / procs + (k <= pool % procs ? 1 : 0) ))
      name=pgbouncer; [[ $procs -gt 1 ]] && name=pgbouncer$k
      cat > "$dir/$name.ini" <<INI
[databases]
; every database of the test server under its own name (the tests make databases of their own)
* = host=$APP7316_TEST_PG_HOST port=$APP7316_TEST_PG_PORT

[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $p
unix_socket_dir =
auth_type = scram-sha-256
auth_file = $dir/userlist.txt
pool_mode = $mode
default_pool_size = $share
min_pool_size = 0
reserve_pool_size = 0
max_client_conn = 2000
max_db_connections = $share
query_wait_timeout = 15
server_login_retry = 1
so_reuseport = $([[ $procs -gt 1 ]] && echo 1 || echo 0)
logfile = $dir/$name.log
pidfile = $dir/$name.pid
INI
      [[ $(id -u) -eq 0 ]] && chown postgres: "$dir/$name.ini"
      rm -f "$dir/$name.pid"
      as_pg pgbouncer -d -q "$dir/$name.ini" 2>>"$dir/start.log" || break
      started+=("$dir/$name.pid")
    done
    if [[ ${#started[@]} -eq $procs ]]; then
      # Listening once it answers on the port and every process runs; given up after about 10 s.
      for _ in $(seq 1 100); do
        alive=1
        for f in "${started[@]}"; do [[ -s "$f" ]] && kill -0 "$(cat "$f")" 2>/dev/null || alive=0; done
        (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && [[ $alive == 1 ]] && { port=$p; break; }
        sleep 0.1
      done
    fi
    if [[ -z "$port" ]]; then
      for f in "${started[@]}"; do [[ -s "$f" ]] && kill "$(cat "$f")" 2>/dev/null || true; done
    fi
    [[ -n "$port" ]] && break
  done
  [[ -n "$port" ]] || { echo "PgBouncer did not start:" >&2; tail -5 "$dir"/pgbouncer*.log "$dir/start.log" >&2 2>/dev/null; exit 1; }
  echo "$port" > "$dir/port"
  echo "export APP7316_TEST_PGBOUNCER='Provider=PostgreSQL;Host=127.0.0.1;Port=$port;Database=$APP7316_TEST_PG_DB;User ID=$APP7316_TEST_PG_USER;Password=$APP7316_TEST_PG_PASSWORD'"
  echo "export APP7316_TEST_PGBOUNCER_PORT=$port APP7316_TEST_PGBOUNCER_MODE=$mode APP7316_TEST_PGBOUNCER_POOL=$pool APP7316_TEST_PGBOUNCER_PROCESSES=$procs"
  ;;
stop)
  for f in "$dir"/pgbouncer*.pid; do
    [[ -s "$f" ]] || continue
    pid=$(cat "$f")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  ;;
*) echo "usage: $0 start DIR [transaction|session] [POOL_SIZE] [PROCESSES] | stop DIR" >&2; exit 2 ;;
esac
