#!/usr/bin/env python3
"""Crash safety of sales: 8 clients sell (and now and then cancel one of their sales) while the
server is killed with SIGKILL at random moments, 20 times, restarting it each time on the same
data folder. After every restart the database must hold no partial sale (each live sale has its
lines and payments, every journal balances), each product's stock must equal its starting stock
minus the units still sold (cancelled units came back) and the sum of its movements, and every
sale or cancellation a client saw confirmed must be there.

  bench/sales_crash.py [build/mercavo] [kills]
"""
import json, os, random, shutil, signal, sqlite3, subprocess, sys, tempfile, threading, time
import urllib.error, urllib.parse, urllib.request

BINARY = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/mercavo")
KILLS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
PORT = int(os.environ.get("PORT", "47270"))
BASE = f"http://127.0.0.1:{PORT}"
START_STOCK = 1_000_000
data = tempfile.mkdtemp(prefix="mercavo-crash-")
db_path = os.path.join(data, "d", "pos.db")


def request(path, body=None, cookie=None, raw=None):
    headers = {"Content-Type": "application/json"}
    if cookie:
        headers["Cookie"] = cookie
    payload = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
    req = urllib.request.Request(BASE + path, data=payload, headers=headers)
    with urllib.request.urlopen(req, timeout=10) as res:
        return json.loads(res.read() or b"null")


def start_server():
    log = open(os.path.join(data, "log"), "a")
    proc = subprocess.Popen([BINARY, "-data", os.path.join(data, "d"), "-desktop=false", "-host", "127.0.0.1",
                             "-port", str(PORT)], stderr=log, env={**os.environ, "MERCAVO_DISABLE_UPDATES": "1"})
    deadline = time.time() + 30
    while time.time() < deadline:
        try:
            form = urllib.parse.urlencode({"username": "admin", "password": "borde579"}).encode()
            opener = urllib.request.build_opener(NoRedirect)
            res = opener.open(urllib.request.Request(BASE + "/login", data=form))
        except urllib.error.HTTPError as e:
            cookie = e.headers.get("Set-Cookie", "")
            if e.code == 303 and cookie:
                return proc, cookie.split(";")[0]
        except OSError:
            pass
        time.sleep(0.05)
    raise SystemExit("the server did not start")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


confirmed_sales = set()
confirmed_cancels = set()
lock = threading.Lock()


def client(cookie, products, stop):
    mine = []
    while not stop.is_set():
        try:
            if mine and random.random() < 0.1:
                sale = mine.pop(random.randrange(len(mine)))
                request("/api/sales/cancel", {"sale_id": sale, "refund_method": "efectivo"}, cookie)
                with lock:
                    confirmed_cancels.add(sale)
                continue
            items = [{"product_id": random.choice(products), "quantity": random.choice([1, 2, 0.5])} for _ in range(5)]
            result = request("/api/sales", {"items": items, "payments": [{"method": "efectivo", "pesos": 10_000_000}]},
                             cookie)
            with lock:
                confirmed_sales.add(result["sale_id"])
            mine.append(result["sale_id"])
        except Exception:
            if stop.is_set():
                return
            time.sleep(0.02)


def check():
    c = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
    q = lambda sql: c.execute(sql).fetchall()
    violations = []
    violations += [f"venta {r[0]} sin lineas o pagos" for r in q(
        "SELECT id FROM sales s WHERE status <> 'anulada' AND (NOT EXISTS (SELECT 1 FROM sale_items WHERE sale_id = s.id)"
        " OR NOT EXISTS (SELECT 1 FROM payments WHERE sale_id = s.id))")]
    violations += [f"asiento descuadrado en venta {r[0]}" for r in q(
        "SELECT sale_id FROM ledger_entries GROUP BY sale_id HAVING SUM(debit_pesos) <> SUM(credit_pesos)")]
    violations += [f"venta {r[0]} sin asiento" for r in q(
        "SELECT id FROM sales s WHERE status <> 'anulada' AND NOT EXISTS (SELECT 1 FROM ledger_entries WHERE sale_id = s.id)")]
    violations += [f"stock de {r[0]}: {r[1]} != {r[2]} (movimientos {r[3]})" for r in q(
        f"SELECT p.id, p.stock_quantity, {START_STOCK} - COALESCE((SELECT SUM(quantity) FROM sale_items WHERE product_id = p.id), 0),"
        " (SELECT SUM(quantity_delta) FROM inventory_movements WHERE product_id = p.id) FROM products p"
        f" WHERE abs(p.stock_quantity - ({START_STOCK} - COALESCE((SELECT SUM(quantity) FROM sale_items WHERE product_id = p.id), 0))) > 1e-6"
        " OR abs(p.stock_quantity - (SELECT SUM(quantity_delta) FROM inventory_movements WHERE product_id = p.id)) > 1e-6")]
    present = {r[0]: r[1] for r in q("SELECT id, status FROM sales")}
    with lock:
        violations += [f"venta confirmada {s} ausente" for s in confirmed_sales if s not in present]
        violations += [f"anulacion confirmada {s} no aplicada" for s in confirmed_cancels if present.get(s) != "anulada"]
    c.close()
    return violations


proc, cookie = start_server()
request("/api/accounting/open", {"opening_cash": 100000}, cookie)
rows = [{"barcode": str(990000 + i), "name": f"PRODUCTO {i}", "category": "", "supplier": "", "stock": START_STOCK,
         "min_stock": 0, "purchase": 100 + i, "sale": 200 + i, "active": True} for i in range(1, 41)]
request("/api/inventory/import", {"mode": "upsert", "rows": rows}, cookie)
products = [p["id"] for p in request("/api/products", cookie=cookie)]

total_violations = 0
for kill in range(1, KILLS + 1):
    stop = threading.Event()
    threads = [threading.Thread(target=client, args=(cookie, products, stop)) for _ in range(8)]
    for t in threads:
        t.start()
    time.sleep(random.uniform(0.5, 3.0))
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    stop.set()
    for t in threads:
        t.join()
    proc, cookie = start_server()
    violations = check()
    total_violations += len(violations)
    print(f"kill {kill:2}: {len(confirmed_sales)} ventas confirmadas, {len(confirmed_cancels)} anulaciones,"
          f" {len(violations)} violaciones", flush=True)
    for v in violations[:10]:
        print("   ", v)

sales = sqlite3.connect(db_path).execute("SELECT COUNT(*) FROM sales").fetchone()[0]
proc.terminate()
proc.wait()
shutil.rmtree(data, ignore_errors=True)
print(f"total: {sales} ventas en la base, {len(confirmed_sales)} confirmadas a los clientes,"
      f" {len(confirmed_cancels)} anulaciones, {KILLS} kills, {total_violations} violaciones")
sys.exit(1 if total_violations else 0)
