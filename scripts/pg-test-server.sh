#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server on a free loopback port, for the tests.
#   pg-test-server.sh start DIR   prints shell exports (APP7316_TEST_PG, APP7316_TEST_ODBC, ODBCSYSINI, ODBCINI)
#   pg-test-server.sh stop DIR
#   pg-test-server.sh restart DIR   stops (fast: sessions are ended) and starts again on the same port
#   pg-test-server.sh resume DIR    starts a stopped server again on its port
#   pg-test-server.sh pair DIR      start, and a streaming standby of it (pg_basebackup) in DIR/standby;
#                                   prints also APP7316_TEST_PG_STANDBY_PORT. APP7316_PG_SYNC=1: the
#                                   standby is synchronous (synchronous_standby_names, synchronous_commit=on)
#   pg-test-server.sh stall DIR     the primary's WAL sender stops (unstall: goes on)
#   pg-test-server.sh crash DIR     the primary stops at once, as a crash does
#   pg-test-server.sh promote DIR   crash, then the standby takes over as the primary
#   pg-test-server.sh rejoin DIR    the old primary comes back, on its port, as a standby of the new one
#   pg-test-server.sh stop-pair DIR
# APP7316_PG_MAX_CONNECTIONS raises the server's max_connections (default 200) for the big load run.
set -euo pipefail
cmd=${1:?start|stop|restart|resume|pair|stall|unstall|crash|promote|rejoin|stop-pair}; dir=${2:?folder}
pgbin=/usr/lib/postgresql/15/bin
as_pg() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }

pg_start() {
  local data=${2:-$dir/data} log=${3:-$dir/server.log}
  as_pg "$pgbin/pg_ctl" -D "$data" -l "$log" -w -t 60 \
        -o "-p $1 -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=${APP7316_PG_MAX_CONNECTIONS:-200}" start >/dev/null
}

free_port() {
  local p
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && continue
    echo "$p"; return 0
  done
  return 1
}

# A standby of the server on port $1 in folder $2, started on port $3.
make_standby() {
  rm -rf "$2"
  as_pg env PGPASSWORD="$(cat "$dir/pw")" "$pgbin/pg_basebackup" -h 127.0.0.1 -p "$1" -U app7316 -D "$2" -R -X stream \
        -c fast >/dev/null
  chmod 700 "$2"
  pg_start "$3" "$2" "$2.log"
}

# Waits until the server on port $1 answers as a primary (f) or a standby (t).
wait_role() {
  for _ in $(seq 1 600); do
    r=$(PGPASSWORD=$(cat "$dir/pw") psql -XAtq -h 127.0.0.1 -p "$1" -U app7316 -d app7316test \
          -c "SELECT pg_is_in_recovery()" 2>/dev/null || true)
    [[ "$r" == "$2" ]] && return 0
    sleep 0.1
  done
  echo "server on port $1 did not become what was asked ($2)" >&2; return 1
}

# The folder (data or standby) that has the role now, and the port of a folder.
role() { local p; p=$(cat "$dir/primary"); if [[ "$1" == primary ]]; then echo "$p"; elif [[ "$p" == data ]]; then echo standby; else echo data; fi; }
port_of() { if [[ "$1" == data ]]; then cat "$dir/port"; else cat "$dir/standby.port"; fi; }

sync_names() {
  PGPASSWORD=$(cat "$dir/pw") psql -XAtq -h 127.0.0.1 -p "$1" -U app7316 -d app7316test \
    -c "ALTER SYSTEM SET synchronous_standby_names = '$2'" -c "SELECT pg_reload_conf()" >/dev/null
}

case "$cmd" in
start)
  mkdir -p "$dir"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$dir"
  pw=$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
  printf '%s\n' "$pw" > "$dir/pw"; chmod 600 "$dir/pw"
  [[ $(id -u) -eq 0 ]] && chown postgres: "$dir/pw"
  as_pg "$pgbin/initdb" -D "$dir/data" -U app7316 --pwfile="$dir/pw" --auth=scram-sha-256 \
        -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
  # A port found free can be taken by another server before ours binds it (several test runs at
  # once): try again on another one.
  port=""
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && continue
    if pg_start "$p"; then port=$p; break; fi
    [[ -n "${tries:-}" ]] && tries=$((tries + 1)) || tries=1
    if ((tries >= 5)); then echo "PostgreSQL did not start:" >&2; tail -5 "$dir/server.log" >&2; exit 1; fi
  done
  [[ -n "$port" ]] || { echo "no free port" >&2; exit 1; }
  PGPASSWORD=$pw "$pgbin/createdb" -h 127.0.0.1 -p "$port" -U app7316 app7316test
  # Our own ODBC configuration: Debian's odbcinst.ini turns on CommLog.
  cat > "$dir/odbcinst.ini" <<INI
[PostgreSQL Unicode]
Description=PostgreSQL ODBC driver (Unicode)
Driver=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so

[SQLite3]
Description=SQLite3 ODBC driver
Driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so

[FreeTDS]
Description=FreeTDS ODBC driver (SQL Server)
Driver=/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so
INI
  : > "$dir/odbc.ini"
  echo "$port" > "$dir/port"
  echo "export APP7316_TEST_PG='Provider=PostgreSQL;Host=127.0.0.1;Port=$port;Database=app7316test;User ID=app7316;Password=$pw'"
  echo "export APP7316_TEST_ODBC='Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$port;Database=app7316test;Uid=app7316;Pwd=$pw'"
  echo "export APP7316_TEST_PG_HOST=127.0.0.1 APP7316_TEST_PG_PORT=$port APP7316_TEST_PG_USER=app7316"
  echo "export APP7316_TEST_PG_PASSWORD=$pw APP7316_TEST_PG_DB=app7316test"
  echo "export ODBCSYSINI='$dir' ODBCINI='$dir/odbc.ini'"
  ;;
resume)
  pg_start "$(cat "$dir/port")"
  ;;
restart)
  as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -m fast -w -t 60 restart >/dev/null
  ;;
stop)
  [[ -d "$dir/data" ]] && as_pg "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  ;;
pair)
  "$0" start "$dir"
  standby=$(free_port)
  make_standby "$(cat "$dir/port")" "$dir/standby" "$standby"
  echo "$standby" > "$dir/standby.port"
  echo data > "$dir/primary"
  # Set on the primary after the copy: the standby, once promoted, would otherwise wait for a
  # standby of its own at every commit.
  if [[ "${APP7316_PG_SYNC:-0}" == 1 ]]; then sync_names "$(cat "$dir/port")" '*'; echo 1 > "$dir/sync"; fi
  echo "export APP7316_TEST_PG_STANDBY_PORT=$standby"
  ;;
stall|unstall)
  # The primary's WAL sender stops (or goes on): the primary acknowledges what the standby has not
  # got. (Stopping the standby's receiver would not do: what was sent waits in its socket.)
  pid=$(PGPASSWORD=$(cat "$dir/pw") psql -XAtq -h 127.0.0.1 -p "$(port_of "$(role primary)")" -U app7316 -d app7316test \
          -c "SELECT pid FROM pg_stat_replication")
  [[ -n "$pid" ]] || { echo "no WAL sender on the primary" >&2; exit 1; }
  if [[ "$cmd" == stall ]]; then kill -STOP "$pid"; else kill -CONT "$pid"; fi
  ;;
crash)
  as_pg "$pgbin/pg_ctl" -D "$dir/$(role primary)" -m immediate -w stop >/dev/null 2>&1 || true
  ;;
promote)
  "$0" crash "$dir"
  as_pg "$pgbin/pg_ctl" -D "$dir/$(role standby)" -w promote >/dev/null
  wait_role "$(port_of "$(role standby)")" f
  role standby > "$dir/primary.new"; mv "$dir/primary.new" "$dir/primary"
  ;;
rejoin)
  # The old primary's files are not a standby's: copied afresh from the new primary.
  old=$(role standby)
  make_standby "$(port_of "$(role primary)")" "$dir/$old" "$(port_of "$old")"
  wait_role "$(port_of "$old")" t
  [[ -f "$dir/sync" ]] && sync_names "$(port_of "$(role primary)")" '*'
  true
  ;;
stop-pair)
  for d in "$dir/data" "$dir/standby"; do
    [[ -d "$d" ]] && as_pg "$pgbin/pg_ctl" -D "$d" -m immediate -w stop >/dev/null 2>&1 || true
  done
  ;;
*) echo "usage: $0 start|stop|restart|resume|pair|stall|unstall|crash|promote|rejoin|stop-pair DIR" >&2; exit 2 ;;
esac
