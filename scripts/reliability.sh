#!/usr/bin/env bash
# The long runs of the reliability probes (the test command runs short ones). Each builds, starts
# its own PostgreSQL test server, runs and prints its figures (lines "[ figures ]").
#   reliability.sh kill [RUNS]              RUNS random SIGKILLs per route (default 220), and every write step
#   reliability.sh soak [CYCLES]            CYCLES editor cycles per database (default 10000)
#   reliability.sh load [CLERKS] [SECONDS]  clerk processes on the server (default 50 for 120 s), directly
#                                           and through PgBouncer in transaction pooling (pool of 20 over
#                                           4 processes)
#   reliability.sh pooling [SECONDS]        50 and 200 clerk processes, each directly and through PgBouncer
#                                           (transaction pooling, pool of 20 over 4 processes sharing the
#                                           port), SECONDS each (default 60);
#                                           prints saves/s of both and their ratio
#   reliability.sh fuzz [SECONDS]           every fuzz target for SECONDS (default 600)
#   reliability.sh model [STEPS]            clerks at 2 and 3 windows, STEPS random steps per case (default
#                                           20000), checked against the model; seed: APP7316_MODEL_SEED or random;
#                                           then the notice of other clerks' saves with ended sessions
#   reliability.sh failover [ROUNDS]        a primary and a streaming standby of its own, ROUNDS crashes and
#                                           promotions (default 20) under clerks holding unsaved positions,
#                                           with a synchronous and an asynchronous standby
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
what=${1:-}
case "$what" in kill|soak|load|pooling|fuzz|model|failover) ;; *) sed -n '2,18p' "$0" >&2; exit 2 ;; esac

"$root/scripts/setup.sh" --test
if [[ "$what" == fuzz ]]; then
  "$root/scripts/fuzz.sh" build
  exec "$root/scripts/fuzz.sh" long "${2:-600}"
fi
# The same configuration as the test command, so neither rebuilds everything after the other.
"$root/scripts/build.sh" --test

clerks=${2:-50}
# The load run needs a connection per clerk and a few for the test itself.
[[ "$what" == load ]] && export APP7316_PG_MAX_CONNECTIONS=$((clerks + 50 > 200 ? clerks + 50 : 200))
[[ "$what" == pooling ]] && export APP7316_PG_MAX_CONNECTIONS=260
pgdir=$(mktemp -d /tmp/app7316-pg.XXXXXX)
cleanup() {
  "$root/scripts/pgbouncer-test.sh" stop "$pgdir/bouncer" || true
  "$root/scripts/pg-test-server.sh" stop "$pgdir" || true
  rm -rf "$pgdir"
}
trap cleanup EXIT
# An assignment, so that a server that did not start ends the run here.
pgenv=$("$root/scripts/pg-test-server.sh" start "$pgdir")
eval "$pgenv"
if [[ "$what" == load || "$what" == pooling ]]; then
  # One PgBouncer process is one thread, and at 50 busy clerks that thread is the limit: four
  # processes on the port (so_reuseport), 5 server connections each.
  pgbenv=$("$root/scripts/pgbouncer-test.sh" start "$pgdir/bouncer" transaction 20 4)
  eval "$pgbenv"
fi
export QT_QPA_PLATFORM=offscreen
tests="$root/build-test/tests/reliability/reliability_tests"
case "$what" in
  kill) APP7316_KILL_RUNS=${2:-220} "$tests" --gtest_filter='*KillPoint*' ;;
  soak) APP7316_SOAK_CYCLES=${2:-10000} "$tests" --gtest_filter='*Soak*' ;;
  load) APP7316_LOAD_CLERKS=$clerks APP7316_POOLED_CLERKS=$clerks APP7316_LOAD_SECONDS=${3:-120} \
          "$tests" --gtest_filter='LoadTest*' ;;
  pooling)
    failed=0
    for n in 50 200; do
      out=$(APP7316_LOAD_CLERKS=$n APP7316_POOLED_CLERKS=$n APP7316_LOAD_SECONDS=${2:-60} \
              "$tests" --gtest_filter='LoadTest*' 2>&1) || failed=1
      grep -E '^\[ figures \]|Failure|FAILED' <<<"$out" || true
      # saves/s through the pooler against direct, measured in this run
      awk -v n="$n" '/\[ figures \] direct:/ {for (i = 1; i <= NF; i++) if ($i == "saves/s,") d = $(i - 1)}
                     /\[ figures \] PgBouncer/ {for (i = 1; i <= NF; i++) if ($i == "saves/s,") p = $(i - 1)}
                     END {if (d > 0) printf "[ figures ] %d clerks: PgBouncer/direct saves/s = %.2f\n", n, p / d}' <<<"$out"
    done
    exit "$failed" ;;
  failover) APP7316_FAILOVER_ROUNDS=${2:-20} "$root/build-test/tests/reliability/failover_tests" ;;
  model)
    seed=${APP7316_MODEL_SEED:-$(( (RANDOM << 15 | RANDOM) + 1 ))}
    echo "clerk model: seed $seed, ${2:-20000} steps per case"
    APP7316_MODEL_SEED=$seed APP7316_MODEL_STEPS=${2:-20000} "$root/build-test/tests/reliability/clerk_model_tests"
    # Another clerk's save told to an editor whose session the server ends now and then.
    APP7316_MODEL_SEED=$seed APP7316_MODEL_STEPS=${2:-20000} "$root/build-test/tests/positions/positions_tests" \
      --gtest_filter='SaveNoticesModel.*' ;;
esac
