#!/usr/bin/env python3
"""The Windows program under Wine, used from outside as a shop would on its first day.

smoke_test.py <wine-run> <mercavo.exe>

Starts Mercavo without its window on a temporary data folder and free loopback ports, then: logs in
with the initial password, sets a password of its own, creates a product, points the ticket printer
at a fake network printer, opens a shift, sells, checks the receipt and the drawer pulse that reach
the printer, closes the shift, checks the HTTPS port's certificate, and stops Mercavo in order.
Finally the data folder holds exactly Mercavo's files.
"""
import http.cookiejar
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

WINE_RUN, EXE = sys.argv[1], sys.argv[2]
INITIAL_PASSWORD = os.environ.get("MERCAVO_INITIAL_ADMIN_PASSWORD", "borde579")
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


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
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))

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
    windows_data = "Z:" + data.replace("/", "\\")
    proc = subprocess.Popen([WINE_RUN, EXE, "-desktop=false", "-host=127.0.0.1", f"-port={port}",
                             f"-tls-port={tls_port}", f"-data={windows_data}"], stdout=log, stderr=subprocess.STDOUT)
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
    if failures:
        print(output)
        print(f"0 passed, {len(failures)} failed: " + "; ".join(failures))
        return 1
    print("1 passed, 0 failed")
    return 0


def run_day(port):
    shop = Client(f"http://127.0.0.1:{port}")
    status, _ = shop.request("/login", form={"username": "admin", "password": INITIAL_PASSWORD})
    check(status in (200, 303), "the administrator logs in with the initial password")
    shop.json("/api/account/password", {"current": INITIAL_PASSWORD, "new": "tienda-nueva-7"})
    shop = Client(f"http://127.0.0.1:{port}")
    shop.request("/login", form={"username": "admin", "password": "tienda-nueva-7"})
    session = shop.json("/api/session")
    check(session.get("username") == "admin" or "user" in json.dumps(session), "logged in with the new password")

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
    deadline = time.time() + 20
    while time.time() < deadline and b"\x1dV" not in printer.received:
        time.sleep(0.2)
    check(printer.received.startswith(b"\x1b@"), "the receipt reaches the printer, starting with ESC @")
    check(b"Arroz Diana" in printer.received, "the receipt names the product")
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
    extra = found - expected - copies
    check(not extra, f"nothing else in the data folder (found {sorted(extra)})")
    env = open(os.path.join(data, "app.env")).read()
    check(all(k in env for k in ("POS_INSTALLATION_ID=", "POS_DEVICE_FINGERPRINT=", "POS_DB_KEY=", "POS_TIMEZONE=")),
          "app.env carries the installation's keys")


if __name__ == "__main__":
    sys.exit(main())
