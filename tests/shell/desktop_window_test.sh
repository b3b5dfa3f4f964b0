#!/usr/bin/env bash
# The desktop window on a real X display (run under xvfb-run by CTest):
#   usage: desktop_window_test.sh <mercavo> <x11_probe> <folder for the screenshot>
# Mercavo starts in desktop mode, its window opens at 1280x800 with the program's title and icons,
# goes from the start-up page to the login (each page it loads is in Mercavo's log), and closing
# the window stops the server in order.
set -euo pipefail
mercavo=$1
probe=$2
shots=$3
mkdir -p "$shots"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
log=$work/mercavo.log

fail() {
  echo "FALLO: $*" >&2
  echo "--- registro de Mercavo ---" >&2
  cat "$log" >&2
  exit 1
}

# Waits up to $2 tenths of a second for a fixed text in the log.
wait_log() {
  for ((i = 0; i < $2; i++)); do
    grep -qF -- "$1" "$log" && return 0
    kill -0 "$pid" 2>/dev/null || fail "Mercavo termino antes de: $1"
    sleep 0.1
  done
  fail "no aparecio en el registro: $1"
}

# A port free a moment ago; Mercavo moves up if it is taken meanwhile and logs the one it bound.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
MERCAVO_DISABLE_UPDATES=1 "$mercavo" -host=127.0.0.1 -port="$port" -data="$work/data" 2>"$log" &
pid=$!

wait_log "Ventana local: http://127.0.0.1:" 300
port=$(sed -n 's/.*iniciado en http:\/\/localhost:\([0-9]*\).*/\1/p' "$log")
wait_log "Ventana: pagina http://127.0.0.1:$port/startup" 300
wait_log "Ventana: pagina http://127.0.0.1:$port/login" 300

window=$("$probe" find Mercavo) || fail "no hay ventana con el titulo Mercavo"
[[ $window == "1280x800 icons 16,32,48,256" ]] || fail "ventana: $window"
grep -q "Abre manualmente\|ventana de aplicacion\|WebView2 no disponible" "$log" && fail "se uso una ventana alternativa"

# The login page has painted; keep a picture of the display for people to look at.
sleep 1
"$probe" screenshot "$shots/desktop-window-login.png" || fail "captura de pantalla"

[[ -d $work/data/ventana ]] || fail "sin perfil de ventana en data/ventana"
[[ $(stat -c %a "$work/data/ventana") == 700 ]] || fail "permisos del perfil de ventana"
[[ -f $work/data/ventana/cookies.sqlite ]] || fail "la ventana no guarda sus datos en data/ventana"

"$probe" close Mercavo || fail "no se pudo cerrar la ventana"
# Up to 30 s: under a full parallel test run the window and the orderly stop take longer.
for ((i = 0; i < 300; i++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "Mercavo sigue activo tras cerrar la ventana"
status=0
wait "$pid" || status=$?
[[ $status == 0 ]] || fail "estado de salida $status"
grep -qF "Ventana cerrada; deteniendo Mercavo..." "$log" || fail "falta el aviso de cierre"
echo "ventana: ok"
