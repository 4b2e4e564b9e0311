#!/usr/bin/env bash
# End to end: the real program on a demo database under Xvfb, driven with mouse and keyboard as a
# clerk would; checks what it shows (window titles) and what it stores (the SQLite file).
#   smoke.sh APP ADMIN X11CLOSE [sqlite|postgresql]
# postgresql: a fresh database on the test server of scripts/test.sh (APP7316_TEST_PG_* variables).
set -euo pipefail
app=$1 admin=$2 x11close=$3 backend=${4:-sqlite}
for tool in Xvfb xdotool sqlite3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (scripts/setup.sh --test installs it)"; exit 1; }
done
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' ||
  { echo "missing locale de_DE.UTF-8 (scripts/setup.sh --test generates it)"; exit 1; }

work=$(mktemp -d)
xpid="" apid=""
cleanup() {
  [[ -n "$apid" ]] && kill "$apid" 2>/dev/null || true
  [[ -n "$xpid" ]] && kill "$xpid" 2>/dev/null || true
  [[ -n "${pgdb:-}" ]] && dropdb --force "$pgdb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
[[ -n "${E2E_KEEP:-}" ]] && trap - EXIT
fail() { exec >&2; echo "FAIL: $*"; [[ -f "$work/app.log" ]] && sed 's/^/  app: /' "$work/app.log"; exit 1; }

export XDG_CONFIG_HOME="$work/config"
pgdb=""
case "$backend" in
sqlite)
  db="$work/demo.sqlite"
  "$admin" set-connection "Provider=SQLite;Data Source=$db" >/dev/null
  sql() { sqlite3 "$db" "$1"; }
  ;;
postgresql)
  for v in APP7316_TEST_PG_HOST APP7316_TEST_PG_PORT APP7316_TEST_PG_USER APP7316_TEST_PG_PASSWORD; do
    [[ -n "${!v:-}" ]] || { echo "$v is not set: run the tests through scripts/test.sh"; exit 1; }
  done
  export PGHOST=$APP7316_TEST_PG_HOST PGPORT=$APP7316_TEST_PG_PORT PGUSER=$APP7316_TEST_PG_USER
  export PGPASSWORD=$APP7316_TEST_PG_PASSWORD
  pgdb="e2e_$$_$RANDOM"
  createdb "$pgdb"
  printf 'Provider=PostgreSQL;Host=%s;Port=%s;Database=%s;User ID=%s;Password=%s' \
    "$PGHOST" "$PGPORT" "$pgdb" "$PGUSER" "$PGPASSWORD" | "$admin" set-connection - >/dev/null
  sql() { psql -d "$pgdb" -tAqc "$1"; }
  ;;
*) echo "unknown backend: $backend"; exit 2 ;;
esac
"$admin" init-db >/dev/null
"$admin" seed-demo >/dev/null
count() { sql "SELECT COUNT(*) FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = 820"; }
count_is() { [[ $(count) -eq $1 ]]; }

# A private X server; -displayfd picks a free display number.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
for _ in $(seq 1 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS

# window TITLE-REGEX: waits until a visible window with that title exists, prints its id
window() {
  local id
  id=$(timeout 20 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -n1) || true
  [[ -n "$id" ]] || fail "no window titled '$1'"
  echo "$id"
}
gone() {
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "window '$1' still open"
}
# await CMD...: runs CMD until it succeeds, for at most 20 s (what a click or key started may still
# be on its way to the database); false if it never does.
await() {
  for _ in $(seq 1 200); do "$@" && return 0; sleep 0.1; done
  return 1
}
# Coordinates are pixels inside the window at 96 dpi (15 twips per pixel).
dblclick() { xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay 80 1; }
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
typein() { click "$1" "$2" "$3"; xdotool key --clearmodifiers ctrl+a BackSpace; xdotool type --delay 20 -- "$4"; }

# A German clerk's desktop: list cells show decimal commas, the key filter runs under German rules.
LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8 "$app" >"$work/app.log" 2>&1 &
apid=$!

open_order_820() {
  local w1 w2
  w1=$(window '^Auswahl - Mandant$')
  dblclick "$w1" 60 95                       # fourth row: company 12
  w2=$(window '^Auswahl - Auftragsliste$')
  gone '^Auswahl - Mandant$'
  dblclick "$w2" 40 29                       # first row: the highest order, 820
  window '^Zusätzliche Positionen für Auftrag: 820$'
}
add_position() {   # window part description unit quantity price
  typein "$1" 130 237 "$2"
  typein "$1" 130 257 "$3"
  typein "$1" 130 277 "$4"
  typein "$1" 320 277 "$5"
  typein "$1" 480 277 "$6"
  click "$1" 636 240                         # Hinzufügen
}

before=$(count)
w3=$(open_order_820)
add_position "$w3" "E2E-1" "Erste Position" "Stk" "2.5" "10"
add_position "$w3" "E2E-2" "Zweite Position" "m" "12.5" "3.75"
click "$w3" 636 268                          # Speichern
await count_is $((before + 2)) || fail "save stored $(count) positions, expected $((before + 2))"
[[ $(sql "SELECT PosQuantity || '|' || PosUnitPrice || '|' || PosUnit FROM App7316Position
          WHERE PosPartNumber = 'E2E-2'") == "12.5|3.75|m" ]] || fail "second position stored wrongly"
"$x11close" 'Zusätzliche Positionen' || fail "cannot close the editor"
gone '^Zusätzliche Positionen'
window '^Auswahl - Mandant$' >/dev/null

# Reopen: delete the first listed position, answering Ja.
w3=$(open_order_820)
click "$w3" 40 30                            # first row
click "$w3" 636 296                          # Position löschen
box=$(window '^Position löschen\?$')
xdotool windowfocus --sync "$box" key Return           # Ja is the default button
gone '^Position löschen\?$'
await count_is $((before + 1)) || fail "delete left $(count) positions, expected $((before + 1))"

# "Alles löschen" answered Nein (Escape) changes nothing.
click "$w3" 636 324
box=$(window '^Alles löschen$')
xdotool windowfocus --sync "$box" key Escape
gone '^Alles löschen$'
[[ $(count) -eq $((before + 1)) ]] || fail "Alles löschen answered Nein changed the positions"
"$x11close" 'Zusätzliche Positionen' || fail "cannot close the editor"
gone '^Zusätzliche Positionen'
# The editor closed after the answer was handled: whatever Nein did has reached the database.
[[ $(count) -eq $((before + 1)) ]] || fail "Alles löschen answered Nein changed the positions"

# Keyboard only: the list has the focus when the editor opens; Space selects its first row, which
# fills the fields; Tab on to "Bezeichnung", retype it, Tab on through every field to "Speichern".
first() { sql "SELECT PosPartNumber || '|' || PosUnit || '|' || PosQuantity || '|' || PosDescription
               FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = 820 ORDER BY PosRecordId LIMIT 1"; }
was=$(first)
w3=$(open_order_820)
xdotool windowfocus --sync "$w3" key space
xdotool key Tab Tab Tab ctrl+a BackSpace
xdotool type --delay 20 -- "Per Tastatur"
xdotool key Tab Tab Tab Tab Tab Tab
xdotool key space                            # Speichern
first_is() { [[ $(first) == "$1" ]]; }
await first_is "${was%|*}|Per Tastatur" || fail "keyboard edit stored '$(first)', expected '${was%|*}|Per Tastatur'"
"$x11close" 'Zusätzliche Positionen' || fail "cannot close the editor"
gone '^Zusätzliche Positionen'

# Keyboard only, nothing typed: Space on the first row, Tab through every field, the close box. A
# quantity of 17 significant digits that another program stored stays exact, and nothing is asked.
sql "UPDATE App7316Position SET PosQuantity = 0.30000000000000004 WHERE PosRecordId =
     (SELECT MIN(PosRecordId) FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = 820)"
exact() { sql "SELECT COUNT(*) FROM App7316Position WHERE PosCompanyId = 12 AND PosOrderId = 820
               AND PosQuantity = 0.30000000000000004"; }
[[ $(exact) -eq 1 ]] || fail "the test could not store its quantity"
w3=$(open_order_820)
xdotool windowfocus --sync "$w3" key space
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab
"$x11close" 'Zusätzliche Positionen' || fail "cannot close the editor"
gone '^Zusätzliche Positionen'       # a question "Positionen speichern?" would keep it open
[[ $(exact) -eq 1 ]] || fail "tabbing through the row changed its quantity"

# A German keyboard and no mouse on the way in: Ctrl+Enter on company 12 and the context-menu key
# on order 820 open them; "2,5" keyed on the numpad (whose decimal key types ',' in the German
# layout) and "1,5" on the main keyboard are stored as 2.5 and 1.5, not as 25 and 15.
setxkbmap -display "$DISPLAY" de || fail "setxkbmap de"
w1=$(window '^Auswahl - Mandant$')
xdotool windowfocus --sync "$w1" key Home Down Down Down ctrl+Return
w2=$(window '^Auswahl - Auftragsliste$')
xdotool windowfocus --sync "$w2" key Home Menu
w3=$(window '^Zusätzliche Positionen für Auftrag: 820$')
typein "$w3" 130 237 "E2E-DE"
typein "$w3" 130 257 "Dezimalkomma"
typein "$w3" 130 277 "Stk"
click "$w3" 320 277
xdotool key --clearmodifiers ctrl+a BackSpace KP_2 KP_Separator KP_5
typein "$w3" 480 277 "1,5"
click "$w3" 636 240                          # Hinzufügen (empties the text fields)
# Pasted as German text: "1.234,5" selected in "Bezeichnung" goes into "Menge" with the middle
# button, "0,25" copied from "Einheit" with Ctrl+C into "Einzelpreis" with Ctrl+V.
typein "$w3" 130 237 "E2E-DE2"
typein "$w3" 130 257 "1.234,5"
xdotool key --clearmodifiers End shift+Home  # the X selection
xdotool mousemove --window "$w3" 320 277 click 2
typein "$w3" 130 277 "0,25"
xdotool key --clearmodifiers ctrl+a ctrl+c
typein "$w3" 130 277 "m"
click "$w3" 480 277
xdotool key --clearmodifiers ctrl+v
typein "$w3" 130 257 "Eingefügt"
click "$w3" 636 240                          # Hinzufügen
click "$w3" 636 268                          # Speichern
german() { sql "SELECT PosPartNumber || '|' || PosQuantity || '|' || PosUnitPrice FROM App7316Position
                WHERE PosPartNumber LIKE 'E2E-DE%' ORDER BY PosPartNumber" | tr '\n' ' '; }
german_is() { [[ $(german) == "E2E-DE|2.5|1.5 E2E-DE2|1234.5|0.25 " ]]; }
await german_is || fail "German keys stored '$(german)', expected 'E2E-DE|2.5|1.5 E2E-DE2|1234.5|0.25 '"
"$x11close" 'Zusätzliche Positionen' || fail "cannot close the editor"
gone '^Zusätzliche Positionen'

# Escape on the company list ends the program.
w1=$(window '^Auswahl - Mandant$')
xdotool windowfocus --sync "$w1" key Escape
for _ in $(seq 1 50); do kill -0 "$apid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$apid" 2>/dev/null && fail "the program did not end on Escape"
wait "$apid"; rc=$?; apid=""
[[ $rc -eq 0 ]] || fail "exit code $rc"
echo "1 passed, 0 failed"
