#!/usr/bin/env bash
# A throw-away PostgreSQL 15 server on a free loopback port, for the tests.
#   pg-test-server.sh start DIR   prints shell exports (APP7316_TEST_PG, APP7316_TEST_ODBC, ODBCSYSINI, ODBCINI)
#   pg-test-server.sh stop DIR
#   pg-test-server.sh restart DIR   stops (fast: sessions are ended) and starts again on the same port
#   pg-test-server.sh resume DIR    starts a stopped server again on its port
# APP7316_PG_MAX_CONNECTIONS raises the server's max_connections (default 200) for the big load run.
set -euo pipefail
cmd=${1:?start|stop|restart|resume}; dir=${2:?folder}
pgbin=/usr/lib/postgresql/15/bin
as_pg() { if [[ $(id -u) -eq 0 ]]; then runuser -u postgres -- "$@"; else "$@"; fi; }

pg_start() {
  as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
        -o "-p $1 -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=${APP7316_PG_MAX_CONNECTIONS:-200}" start >/dev/null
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
*) echo "usage: $0 start|stop|restart|resume DIR" >&2; exit 2 ;;
esac
