#!/usr/bin/env python3
"""The Windows program under Wine, used from outside as a shop would on its first day.

smoke_test.py <wine-run> <mercavo.exe> <mercavo-actualizador.exe>

Starts Mercavo without its window on a temporary data folder and free loopback ports, then: logs in
with the initial password, sets a password of its own, creates a product, points the ticket printer
at a fake network printer, opens a shift, sells, checks the receipt and the drawer pulse that reach
the printer, closes the shift, checks the HTTPS port's certificate, and stops Mercavo in order.
Finally the data folder holds exactly Mercavo's files. Then Mercavo-Actualizador asks a test update
server on loopback for a newer release, as Mercavo starts it, and records that there is none.
"""
import http.cookiejar
import http.server
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

WINE_RUN, EXE, UPDATER = sys.argv[1], sys.argv[2], sys.argv[3]
INITIAL_PASSWORD = os.environ.get("MERCAVO_INITIAL_ADMIN_PASSWORD", "borde579")
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def windows_path(path):
    """The Windows name of a folder of this machine: Wine shows the root as drive Z:."""
    return "Z:" + path.replace("/", "\\")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FakePrinter:
    """A network ticket printer on loopback that keeps every byte it receives."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen()
        self.port = self.server.getsockname()[1]
        self.received = b""
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            conn, _ = self.server.accept()
            with conn:
                while chunk := conn.recv(65536):
                    self.received += chunk


class Client:
    def __init__(self, base):
        self.base = base
        self.cookies = http.cookiejar.CookieJar()
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(self.cookies))

    def login(self, username, password, seconds=60):
        """Logs in through the login form; the start-up page holds logins for its first seconds."""
        deadline = time.time() + seconds
        while time.time() < deadline:
            self.request("/login", form={"username": username, "password": password})
            if any(c.name == "pos_session" for c in self.cookies):
                return True
            time.sleep(0.5)
        return False

    def request(self, path, data=None, form=None):
        body, headers = None, {}
        if form is not None:
            body = urllib.parse.urlencode(form).encode()
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        elif data is not None:
            body = json.dumps(data).encode()
            headers["Content-Type"] = "application/json"
        req = urllib.request.Request(self.base + path, data=body, headers=headers)
        try:
            with self.opener.open(req, timeout=30) as res:
                return res.status, res.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    def json(self, path, data=None):
        status, text = self.request(path, data)
        if status != 200:
            raise AssertionError(f"{path}: {status} {text}")
        return json.loads(text)


def wait_for(url, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with urllib.request.urlopen(url, timeout=2):
                return True
        except urllib.error.HTTPError:
            return True
        except OSError:
            time.sleep(0.5)
    return False


def main():
    work = tempfile.mkdtemp(prefix="mercavo-wine-")
    data = os.path.join(work, "datos")
    port, tls_port = free_port(), free_port()
    log_path = os.path.join(work, "mercavo.log")
    log = open(log_path, "w")
    proc = subprocess.Popen([WINE_RUN, EXE, "-desktop=false", "-host=127.0.0.1", f"-port={port}",
                             f"-tls-port={tls_port}", f"-data={windows_path(data)}"], stdout=log, stderr=subprocess.STDOUT)
    try:
        check(wait_for(f"http://127.0.0.1:{port}/api/startup/status", 120), "Mercavo answers on its HTTP port")
        run_day(port)
        check_https(tls_port)
    finally:
        # Ask Mercavo to close as Windows would (a close message to its windows), then wait.
        subprocess.run([WINE_RUN, "taskkill", "/IM", os.path.basename(EXE)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        try:
            code = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = None
        log.close()
    output = open(log_path, errors="replace").read()
    check(code == 0, f"Mercavo stopped in order (exit status {code})")
    check("Apagando Mercavo..." in output, "the log tells the stop")
    check_data_folder(data)
    check_updater(work)
    if failures:
        print(output)
        print(f"0 passed, {len(failures)} failed: " + "; ".join(failures))
        return 1
    print("1 passed, 0 failed")
    return 0


def run_day(port):
    shop = Client(f"http://127.0.0.1:{port}")
    check(shop.login("admin", INITIAL_PASSWORD), "the administrator logs in with the initial password")
    shop.json("/api/account/password", {"current": INITIAL_PASSWORD, "new": "tienda-nueva-7"})
    check(not Client(shop.base).login("admin", INITIAL_PASSWORD, seconds=1), "the initial password no longer works")
    shop = Client(shop.base)
    check(shop.login("admin", "tienda-nueva-7"), "the administrator logs in with the new password")

    category = next(c["id"] for c in shop.json("/api/categories"))
    shop.json("/api/products", {"barcode": "7701234567890", "name": "Arroz Diana 500 g", "category_id": category,
                                "stock": 10, "min_stock": 1, "purchase_pesos": 2000, "sale_pesos": 3500})
    product = next(p for p in shop.json("/api/products") if p["barcode"] == "7701234567890")

    printer = FakePrinter()
    shop.json("/api/printer/config", {"printer_enabled": True, "printer_connection": "network",
                                      "printer_host": "127.0.0.1", "printer_port": printer.port,
                                      "print_ticket_on_charge": True, "open_drawer_on_charge": True})
    shop.json("/api/accounting/open", {"opening_cash": 50000})
    sale = shop.json("/api/sales", {"ticket_id": 1, "customer_id": None,
                                    "items": [{"product_id": product["id"], "quantity": 2}],
                                    "payments": [{"method": "efectivo", "amount": 7000}]})
    check(sale.get("sale_id", 0) > 0, "the sale is recorded")
    # The counter's page asks for the receipt once the sale is recorded.
    printed = shop.json("/api/sales/print", {"sale_id": sale["sale_id"], "mode": "charge"})
    check(printed.get("ok") is True and not printed.get("print_warning"), "the receipt is printed without warning")
    deadline = time.time() + 20
    while time.time() < deadline and b"\x1dV" not in printer.received:
        time.sleep(0.2)
    check(printer.received.startswith(b"\x1b@"), "the receipt reaches the printer, starting with ESC @")
    check(b"arroz diana" in printer.received.lower(), "the receipt names the product (upper-cased)")
    check(b"\x1bp" in printer.received, "the drawer pulse reaches the printer")
    stock = next(p for p in shop.json("/api/products") if p["id"] == product["id"])
    check(stock.get("stock") == 8 or stock.get("stock_quantity") == 8, "the stock went down by two")

    closed = shop.json("/api/accounting/close", {"counted_cash": 57000, "counted_transfer": 0, "counted_card": 0})
    check(closed.get("ok", True) is not False, "the shift closes")
    status, _ = shop.request("/api/accounting/pending")
    check(status == 200, "the pending shifts answer after the close")


def check_https(tls_port):
    pem = ssl.get_server_certificate(("127.0.0.1", tls_port), timeout=30)
    check(pem.startswith("-----BEGIN CERTIFICATE-----"), "the HTTPS port answers with its certificate")
    out = subprocess.run(["openssl", "x509", "-noout", "-text"], input=pem, capture_output=True, text=True).stdout
    check("IP Address:127.0.0.1" in out, "the certificate names 127.0.0.1")
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    with urllib.request.urlopen(f"https://127.0.0.1:{tls_port}/api/startup/status", context=context, timeout=30) as res:
        check(res.status == 200, "HTTPS serves the same application")


def check_data_folder(data):
    found = set()
    for root, _, files in os.walk(data):
        for name in files:
            found.add(os.path.relpath(os.path.join(root, name), data).replace(os.sep, "/"))
    copies = {f for f in found if re.fullmatch(r"respaldos/pos-\d{8}-\d{6}\.db", f)}
    expected = {"app.env", "brand.env", "mercavo.lock", "pos.db", "tls/cert.pem", "tls/key.pem"}
    check(expected <= found, f"the data folder holds {sorted(expected)}")
    check(len(copies) >= 1, "the data folder holds the day's verified copy")
    # pos.db's write-ahead log and its index, as on Linux.
    extra = found - expected - copies - {"pos.db-wal", "pos.db-shm"}
    check(not extra, f"nothing else in the data folder (found {sorted(extra)})")
    env = open(os.path.join(data, "app.env")).read()
    check(all(k in env for k in ("POS_INSTALLATION_ID=", "POS_DEVICE_FINGERPRINT=", "POS_DB_KEY=", "POS_TIMEZONE=")),
          "app.env carries the installation's keys")


def check_updater(work):
    """One run of the updater against a server that has no newer release."""
    asked = []

    class UpdateServer(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked.append(self.path)
            body = b'{"ok":true,"update":null}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), UpdateServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    data = os.path.join(work, "datos")
    result = subprocess.run([WINE_RUN, UPDATER, "--current", "0.3.0.0", "--server",
                             f"http://127.0.0.1:{server.server_address[1]}", "--data",
                             windows_path(data), "--check-only"],
                            capture_output=True, text=True, timeout=120)
    server.shutdown()
    check(result.returncode == 0 and result.stdout.strip() == "no_update",
          f"the updater finds no newer release ({result.returncode}, {result.stdout.strip()!r})")
    check(len(asked) == 1 and asked[0] == "/api/updates/next?arch=amd64&platform=windows&product=Mercavo&version=0.3.0.0",
          f"the updater asks for Mercavo 0.3.0.0 for Windows ({asked})")
    updates = os.path.join(data, "actualizaciones")
    state = json.load(open(os.path.join(updates, "estado.json")))
    check(state.get("status") == "no_update", "the updater's state file says so")
    check("Verificacion terminada: no_update" in open(os.path.join(updates, "actualizador.log")).read(),
          "the updater's log says so")


if __name__ == "__main__":
    sys.exit(main())
