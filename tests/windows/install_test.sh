#!/usr/bin/env bash
# The installer under Wine, as the updater runs it: silent install, the installed program starts
# on the shortcuts' data folder, and a second install over the running program closes it, replaces
# it in place and keeps the data.
#   install_test.sh <wine-run> <mercavo-setup-VERSION.exe> <version>
set -uo pipefail
WINE_RUN=$1 SETUP=$2 VERSION=$3
PREFIX=${WINEPREFIX:-$(cd "$(dirname "$0")/../.." && pwd)/build-windows/wine}
export WINEPREFIX=$PREFIX
PROGRAM_DIR="$PREFIX/drive_c/Program Files/Mercavo"
DATA_DIR="$PREFIX/drive_c/ProgramData/Mercavo/data"
SWITCHES=(/VERYSILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS)
passed=0 failed=0
check() { # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; passed=$((passed + 1)); else echo "FAIL $what"; failed=$((failed + 1)); fi
}
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_http() { # url: any answer within 120 s
  for _ in $(seq 240); do curl -s -o /dev/null -m 2 "$1" && return 0; sleep 0.5; done
  return 1
}
start_installed() { # port: starts the installed Mercavo as the desktop shortcut does, without its window
  "$WINE_RUN" 'C:\Program Files\Mercavo\Mercavo.exe' -desktop=false -host=127.0.0.1 -port="$1" \
    -data='C:\ProgramData\Mercavo\data' >"$LOG" 2>&1 &
  pid=$!
}
LOG=$(mktemp)
trap 'rm -f "$LOG"' EXIT

# A clean install: no earlier copy in this Wine prefix.
rm -rf "$PROGRAM_DIR" "$DATA_DIR"
check "the installer runs silently with the updater's switches" "$WINE_RUN" "$SETUP" "${SWITCHES[@]}"
check "both programs are installed" test -f "$PROGRAM_DIR/Mercavo.exe" -a -f "$PROGRAM_DIR/Mercavo-Actualizador.exe"
check "the uninstaller is installed" test -f "$PROGRAM_DIR/Desinstalar Mercavo.exe"
check "a Start-menu entry" test -f "$PREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Mercavo/Mercavo.lnk"
check "a desktop shortcut" test -f "$PREFIX/drive_c/users/Public/Desktop/Mercavo.lnk"
# A shortcut keeps its arguments in UTF-16.
check "the shortcut starts Mercavo on the shared data folder" \
  bash -c "strings -el '$PREFIX/drive_c/users/Public/Desktop/Mercavo.lnk' | grep -qF 'C:\\ProgramData\\Mercavo\\data'"

port=$(free_port)
start_installed "$port"
check "the installed program starts and serves" wait_http "http://127.0.0.1:$port/login"
check "it shows its version $VERSION" bash -c "curl -s http://127.0.0.1:$port/login | grep -q '$VERSION'"
check "its data folder is the shortcuts' one" test -f "$DATA_DIR/pos.db"
marker="instalacion-$(date +%s)"
sqlite3 "$DATA_DIR/pos.db" "PRAGMA busy_timeout=5000; INSERT INTO categories (name) VALUES ('$marker')" >/dev/null 2>&1

# An upgrade while it runs: the installer closes it, replaces the programs, keeps the data.
before=$(stat -c %Y "$PROGRAM_DIR/Mercavo.exe")
sleep 1
touch -d '2000-01-01' "$PROGRAM_DIR/Mercavo.exe"
check "a second install over the running program succeeds" "$WINE_RUN" "$SETUP" "${SWITCHES[@]}"
check "the running Mercavo was closed by the installer" bash -c "for _ in \$(seq 60); do kill -0 $pid 2>/dev/null || exit 0; sleep 0.5; done; exit 1"
check "the program file was replaced" test "$(stat -c %Y "$PROGRAM_DIR/Mercavo.exe")" -ge "$before"
check "the shop's data is kept" bash -c "sqlite3 '$DATA_DIR/pos.db' \"SELECT name FROM categories\" | grep -qx '$marker'"
port=$(free_port)
start_installed "$port"
check "the upgraded program starts on the same data" wait_http "http://127.0.0.1:$port/login"
"$WINE_RUN" taskkill /IM Mercavo.exe >/dev/null 2>&1
wait "$pid"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
