#!/usr/bin/env bash
# Receipt latency against a fake network printer on loopback (a Python listener that notes when
# the last byte of each connection arrived): for 30 cash sales, the time from the answer of
# POST /api/sales to the last byte of the receipt, with the client's POST /api/sales/print sent
# right after the answer as the sales screen does. Then what one print request costs when the
# printer is off: a port that refuses the connection, and a printer that answers nothing at all.
# Last, the counter beside a dead printer: the latency of GET /api/session (200 requests over 5 s)
# alone, and while 40 reprints wait on the printer that answers nothing, with when and how those
# 40 were answered. Goal: /api/session p99 under 50 ms while they wait.
#   Usage: bench/print_latency.sh [build]
set -euo pipefail
build=${1:-build}
source "$(dirname "$0")/common.sh"
start_mercavo "$build/mercavo" "${PORT:-47260}"
cookie=$(admin_cookie)
json() { curl -s -H "Cookie: $cookie" -H 'Content-Type: application/json' "$@"; }

json -d '{"opening_cash":100000}' "$base/api/accounting/open" >/dev/null
json -d '{"mode":"upsert","rows":[{"barcode":"990001","name":"PRODUCTO BENCH","category":"","supplier":"","stock":1000000,
  "min_stock":0,"purchase":1000,"sale":1500,"active":true}]}' "$base/api/inventory/import" >/dev/null

BASE="$base" COOKIE="$cookie" python3 - <<'PY'
import json, os, socket, statistics, threading, time, urllib.request

base, cookie = os.environ["BASE"], os.environ["COOKIE"]

def post(path, body):
    req = urllib.request.Request(base + path, json.dumps(body).encode(),
                                 {"Cookie": cookie, "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req) as r:
            return r.status, r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode()

def listener(backlog):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s, s.getsockname()[1]

finished = []  # (time of the last byte, bytes) per connection
def serve(sock):
    while True:
        c, _ = sock.accept()
        got = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            got += chunk
            last = time.perf_counter()
        c.close()
        finished.append((last, got))

printer, port = listener(16)
threading.Thread(target=serve, args=(printer,), daemon=True).start()

def configure(port):
    status, body = post("/api/printer/config", {
        "printer_enabled": True, "printer_connection": "network", "printer_host": "127.0.0.1", "printer_port": port,
        "print_ticket_on_charge": True, "open_drawer_on_charge": False, "ticket_show_separators": True,
        "ticket_show_sale_number": True, "ticket_footer_lines": 4})
    assert status == 200, body

products = json.loads(urllib.request.urlopen(urllib.request.Request(base + "/api/products", headers={"Cookie": cookie})).read())
product = products[0]["id"]
sale = {"items": [{"product_id": product, "quantity": 1}], "payments": [{"method": "efectivo", "pesos": 2000}]}

def ms(xs):
    xs = sorted(xs)
    return "median %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms (n=%d)" % (
        statistics.median(xs) * 1e3, xs[int(len(xs) * 0.9) - 1] * 1e3, xs[max(int(len(xs) * 0.99) - 1, 0)] * 1e3,
        xs[-1] * 1e3, len(xs))

configure(port)
delays, sizes = [], []
for i in range(30):
    status, body = post("/api/sales", sale)
    answered = time.perf_counter()
    assert status == 200, body
    status, body = post("/api/sales/print", {"sale_id": json.loads(body)["sale_id"], "mode": "charge"})
    assert status == 200 and json.loads(body)["print_warning"] == "", body
    while len(finished) <= i:
        time.sleep(0.0005)
    delays.append(finished[i][0] - answered)
    sizes.append(len(finished[i][1]))
print("--- sale answered -> last receipt byte at the printer (%d-byte receipt)" % sizes[0])
print("   ", ms(delays))

def print_cost(label, port, n):
    configure(port)
    status, body = post("/api/sales", sale)
    sale_id = json.loads(body)["sale_id"]
    times = []
    for _ in range(n):
        t0 = time.perf_counter()
        status, body = post("/api/sales/print", {"sale_id": sale_id, "mode": "reprint"})
        times.append(time.perf_counter() - t0)
    print("--- POST /api/sales/print, printer %s" % label)
    print("   ", ms(times))
    print("    print_warning:", json.loads(body)["print_warning"])

closed, refused_port = listener(1)
closed.close()
print_cost("refusing the connection", refused_port, 20)

hole, hole_port = listener(0)
fillers = []
for _ in range(4):
    f = socket.socket()
    f.setblocking(False)
    try:
        f.connect(("127.0.0.1", hole_port))
    except BlockingIOError:
        pass
    fillers.append(f)
print_cost("answering nothing (off)", hole_port, 3)

# 200 requests, one started every 25 ms (5 s in all) each on its own, so that a request kept
# waiting does not hold back the ones after it.
def session_times():
    times = []
    def one():
        t0 = time.perf_counter()
        with urllib.request.urlopen(urllib.request.Request(base + "/api/session", headers={"Cookie": cookie})) as r:
            r.read()
        times.append(time.perf_counter() - t0)
    started = []
    for _ in range(200):
        started.append(threading.Thread(target=one))
        started[-1].start()
        time.sleep(0.025)
    for t in started:
        t.join()
    return times

print("--- GET /api/session, nothing printing")
print("   ", ms(session_times()))

status, body = post("/api/sales", sale)
dead_sale = json.loads(body)["sale_id"]
answers = []  # (seconds until answered, print_warning)
def reprint():
    t0 = time.perf_counter()
    status, body = post("/api/sales/print", {"sale_id": dead_sale, "mode": "reprint"})
    answers.append((time.perf_counter() - t0, json.loads(body)["print_warning"] if status == 200 else "HTTP %d" % status))
waiting = [threading.Thread(target=reprint) for _ in range(40)]
for t in waiting:
    t.start()
time.sleep(0.3)
print("--- GET /api/session, 40 reprints waiting on the printer that answers nothing")
print("   ", ms(session_times()), "; reprints answered meanwhile: %d" % len(answers))
for t in waiting:
    t.join()
kinds = {}
for _, warning in answers:
    kinds[warning] = kinds.get(warning, 0) + 1
print("--- the 40 reprints: answered within", ms([a for a, _ in answers]))
for warning, count in sorted(kinds.items()):
    print("    %2d x %s" % (count, warning))
PY
