#!/usr/bin/env python3
"""Peak resident memory (VmHWM) of a Mercavo server serving the catalogue import and export at their
worst: the largest files and bodies that fit the limits (32 MiB bodies, 100,000 rows, the cell and
text bounds of the readers), built to cost the server the most, and the same files past the limits.
Each request goes to a freshly started server (on the same data folder) whose peak is reset
(/proc/<pid>/clear_refs) just before it, so each line is that request's own peak. Then 20 parallel
attempts (uploads and exports at once).

Usage: bench/import_memory.py [build/mercavo] [--only NAME] [--skip-parallel]

Only talks to 127.0.0.1. Goals: each request below 300 MB; the 20 parallel attempts below 400 MB.
"""
import argparse
import http.client
import io
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import string
import subprocess
import tempfile
import threading
import time
import zipfile

MIB = 1 << 20
LIMIT = 32 * MIB
ROWS = 100_000


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """Mercavo on a data folder of its own; start() and stop() keep the folder, so each request can
    be measured on a freshly started server (the allocator keeps what an earlier request freed)."""

    def __init__(self, binary):
        self.binary = os.path.realpath(binary)
        self.data = tempfile.mkdtemp(prefix="mercavo-bench-")
        self.proc = None

    def start(self):
        self.port = free_port()
        self.log = open(os.path.join(self.data, "log"), "w+")
        env = dict(os.environ, MERCAVO_DISABLE_UPDATES="1")
        self.proc = subprocess.Popen([self.binary, "-data", os.path.join(self.data, "d"), "-desktop=false",
                                      "-host", "127.0.0.1", "-port", str(self.port)], stderr=self.log, env=env)
        deadline = time.time() + 60
        while "Base de datos lista." not in open(self.log.name).read():
            if time.time() > deadline:
                raise SystemExit("the server did not start:\n" + open(self.log.name).read())
            time.sleep(0.05)
        time.sleep(3.5)  # the start-up page's minimum display
        status, headers, _ = self.request("POST", "/login", b"username=admin&password=borde579",
                                          {"Content-Type": "application/x-www-form-urlencoded"})
        self.cookie = headers.get("set-cookie", "").split(";")[0]
        if status != 303 or not self.cookie:
            raise SystemExit(f"login failed: {status}")
        return self.proc.pid

    def request(self, method, path, body=b"", headers=None, timeout=600):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            res = conn.getresponse()
            return res.status, {k.lower(): v for k, v in res.getheaders()}, res.read()
        except OSError as e:
            return 0, {}, str(e).encode()
        finally:
            conn.close()

    def post(self, path, body, content_type):
        """Sends the body while watching for an answer: a server that refuses a request from its head
        answers before the body and closes, and the client then stops sending and reads the answer."""
        s = socket.create_connection(("127.0.0.1", self.port))
        try:
            s.sendall((f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nCookie: {self.cookie}\r\n"
                       f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\nConnection: close\r\n\r\n"
                       ).encode())
            view = memoryview(body)
            while view:
                readable, writable, _ = select.select([s], [s], [], 600)
                if readable:
                    break
                if writable:
                    view = view[s.send(view[:1 << 20]):]
            answer = b""
            while True:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                answer += chunk
        except OSError as e:
            return 0, {}, str(e).encode()
        finally:
            s.close()
        head, _, content = answer.partition(b"\r\n\r\n")
        m = re.match(rb"HTTP/1\.1 (\d+)", head)
        return (int(m.group(1)) if m else 0), {}, content

    def stop(self):
        if self.proc:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
            self.proc = None

    def remove(self):
        self.stop()
        shutil.rmtree(self.data, ignore_errors=True)


# ---- the files and bodies ----

def csv_rows(rows, line):
    return ("Codigo;Producto;Categoria;Proveedor;Cantidad;Costo compra;Precio venta;Estado\n").encode() + line * rows


def csv_one_digit(rows):
    return b"Codigo;Producto\n" + b"1\n" * rows


def csv_filling(rows, cell_byte, cells=4):
    """`rows` rows whose text cells together fill the 32 MiB upload with `cell_byte`."""
    per_row = (LIMIT - 200) // rows
    width = (per_row - 40) // cells
    cell = cell_byte * width
    line = b"7701234567890;" + b";".join([cell] * cells) + b";12;1500;2000;Activo\n"
    body = b"Codigo;Producto;Categoria;Proveedor;Valor costo;Cantidad;Costo compra;Precio venta;Estado\n"
    return body + line * min(rows, (LIMIT - len(body)) // len(line))


def csv_wide():
    """A header as wide as a sheet (column XFD) with the state last, and rows as wide."""
    header = b"Codigo;Producto;" + b";" * 16381 + b"Estado\n"
    line = b"1;a;" + b"x;" * 16381 + b"Activo\n"
    return header + line * ((LIMIT - len(header)) // len(line))


def zip_bytes(parts):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in parts:
            z.writestr(name, content)
    return out.getvalue()


def xlsx_shared(entries, text_len, rows, cells_per_row):
    """A shared-string table of `entries` texts of `text_len` letters, and a sheet of `rows` rows whose
    text cells all name the longest strings of that table."""
    rnd = random.Random(1)
    si = "".join(f"<si><t>{''.join(rnd.choices(string.ascii_letters, k=text_len))}</t></si>" for _ in range(entries))
    shared = f'<sst xmlns="x">{si}</sst>'
    head = '<row r="1"><c t="inlineStr"><is><t>Codigo</t></is></c><c t="inlineStr"><is><t>Producto</t></is></c>' \
           '<c t="inlineStr"><is><t>Categoria</t></is></c><c t="inlineStr"><is><t>Proveedor</t></is></c></row>'
    body = []
    for r in range(rows):
        cells = "".join(f'<c t="s"><v>{(r * cells_per_row + c) % entries}</v></c>' for c in range(cells_per_row))
        body.append(f"<row>{cells}</row>")
    sheet = f'<worksheet xmlns="x"><sheetData>{head}{"".join(body)}</sheetData></worksheet>'
    return zip_bytes([("xl/sharedStrings.xml", shared), ("xl/worksheets/sheet1.xml", sheet)])


def apply_body(rows, name_len, mode="upsert"):
    rnd = random.Random(2)
    out = []
    for i in range(rows):
        out.append({"barcode": str(7_700_000_000_000 + i), "name": "".join(rnd.choices(string.ascii_letters, k=name_len)),
                    "category": f"c{i % 50}", "supplier": "proveedor", "stock": 5, "min_stock": 1,
                    "purchase": 1000, "sale": 1500, "active": None})
    return json.dumps({"mode": mode, "rows": out}, separators=(",", ":")).encode()


def export_body(rows, cells, cell_text):
    header = [f"Columna {i}" for i in range(cells)]
    body = {"sheet": "Catalogo", "header": header, "rows": [[cell_text(r, c) for c in range(cells)] for r in range(rows)]}
    return json.dumps(body, separators=(",", ":")).encode()


def random_cells(target_bytes, rows, cells):
    rnd = random.Random(3)
    width = max(1, target_bytes // (rows * cells) - 4)
    pool = ["".join(rnd.choices(string.ascii_letters + string.digits, k=width)) for _ in range(4096)]
    return lambda r, c: pool[(r * 7 + c * 13) % len(pool)] if c else str(r)


SCENARIOS = [
    # name, path, content type, builder
    ("csv: 100,000 rows of one digit", "/api/inventory/import/parse", "text/csv", lambda: csv_one_digit(ROWS)),
    ("csv: 1,000,000 rows of one digit", "/api/inventory/import/parse", "text/csv", lambda: csv_one_digit(1_000_000)),
    ("csv: 32 MiB, 100,000 rows, texts of plain letters", "/api/inventory/import/parse", "text/csv",
     lambda: csv_filling(ROWS, b"a")),
    ("csv: 32 MiB, 25,000 rows, texts of plain letters", "/api/inventory/import/parse", "text/csv",
     lambda: csv_filling(25_000, b"a")),
    ("csv: 32 MiB, 100,000 rows, texts of '<' (6 bytes each in JSON)", "/api/inventory/import/parse", "text/csv",
     lambda: csv_filling(ROWS, b"<")),
    ("csv: 32 MiB, 100,000 rows, Windows-1252 texts of 0x80 (3 bytes each in UTF-8)", "/api/inventory/import/parse",
     "text/csv", lambda: csv_filling(ROWS, b"\x80")),
    ("csv: 32 MiB, 1,000 rows as wide as a sheet", "/api/inventory/import/parse", "text/csv", csv_wide),
    ("csv: 32 MiB of separators on one line", "/api/inventory/import/parse", "text/csv",
     lambda: b"Codigo;Producto\n" + b";" * (LIMIT - 20)),
    ("csv: 32 MiB of blank-looking rows", "/api/inventory/import/parse", "text/csv",
     lambda: b"Codigo;Producto\n" + b";\n" * ((LIMIT - 20) // 2)),
    ("xlsx: 1,000,000 shared strings, 100,000 rows of 4 text cells", "/api/inventory/import/parse",
     "application/octet-stream", lambda: xlsx_shared(1_000_000, 20, ROWS, 4)),
    ("xlsx: 250 shared strings of 32,000 letters, 100,000 rows naming them", "/api/inventory/import/parse",
     "application/octet-stream", lambda: xlsx_shared(250, 32_000, ROWS, 4)),
    ("apply: 100,000 rows, names filling 32 MiB (insert)", "/api/inventory/import", "application/json",
     lambda: apply_body(ROWS, 170, "insert")),
    ("apply: the same rows again (upsert)", "/api/inventory/import", "application/json",
     lambda: apply_body(ROWS, 170, "upsert")),
    ("apply: 100,001 rows", "/api/inventory/import", "application/json", lambda: apply_body(ROWS + 1, 8)),
    ("apply: one list of 8,000,000 one-letter values", "/api/inventory/import", "application/json",
     lambda: b'{"mode":"upsert","rows":[' + b",".join([b'"a"'] * 8_000_000) + b"]}"),
    ("export: 100,000 rows x 12 cells of random text filling 32 MiB", "/api/inventory/export-xlsx",
     "application/json", lambda: export_body(ROWS, 12, random_cells(30 * MIB, ROWS, 12))),
    ("export: 100,000 rows x 19 one-letter cells", "/api/inventory/export-xlsx", "application/json",
     lambda: export_body(ROWS, 19, lambda r, c: "a")),
    ("export: 20,000 rows x 12 cells of '&' filling 32 MiB (5 bytes each in XML)", "/api/inventory/export-xlsx",
     "application/json", lambda: export_body(20_000, 12, lambda r, c: "&" * 130)),
    ("export: 7,800,000 one-letter cells", "/api/inventory/export-xlsx", "application/json",
     lambda: b'{"sheet":"x","header":[],"rows":[' + b",".join([b'["a","a","a","a","a","a","a","a"]'] * 975_000) + b"]}"),
]


def short(body):
    text = body[:120].decode(errors="replace").strip()
    return text if len(body) < 120 else f"{len(body)} bytes"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/mercavo")
    ap.add_argument("--only", help="run only the scenarios whose name contains this")
    ap.add_argument("--skip-parallel", action="store_true")
    args = ap.parse_args()

    server = Server(args.binary)
    worst = 0
    try:
        print(f"binary: {args.binary}")
        for name, path, ctype, build in SCENARIOS:
            if args.only and args.only not in name:
                continue
            body = build()
            pid = server.start()
            idle = status_kib(pid, "VmRSS")
            reset_peak(pid)
            began = time.time()
            status, _, answer = server.post(path, body, ctype)
            elapsed = time.time() - began
            peak = status_kib(pid, "VmHWM")
            server.stop()
            worst = max(worst, peak)
            print(f"{name}: body {len(body) / MIB:.1f} MiB -> {status} {short(answer)}"
                  f" | peak {peak / 1024:.0f} MiB (idle {idle / 1024:.0f}) | {elapsed:.1f} s", flush=True)

        if not args.skip_parallel:
            uploads = [("/api/inventory/import/parse", "text/csv", csv_filling(ROWS, b"\x80"))] * 10
            exports = [("/api/inventory/export-xlsx", "application/json",
                        export_body(ROWS, 12, random_cells(30 * MIB, ROWS, 12)))] * 10
            attempts = uploads + exports
            results = [None] * len(attempts)
            gate = threading.Barrier(len(attempts))

            def attempt(i):
                path, ctype, body = attempts[i]
                gate.wait()
                status, _, answer = server.post(path, body, ctype)
                results[i] = f"{status} {short(answer)}" if status != 200 else "200"

            pid = server.start()
            reset_peak(pid)
            threads = [threading.Thread(target=attempt, args=(i,)) for i in range(len(attempts))]
            began = time.time()
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            peak = status_kib(pid, "VmHWM")
            server.stop()
            counts = {}
            for r in results:
                counts[r] = counts.get(r, 0) + 1
            print(f"20 parallel attempts (10 uploads of the Windows-1252 CSV, 10 exports of random text):"
                  f" peak {peak / 1024:.0f} MiB | {time.time() - began:.1f} s | answers: "
                  + "; ".join(f"{n} x {r}" for r, n in counts.items()))
        print(f"worst single request: {worst / 1024:.0f} MiB")
    finally:
        server.remove()


if __name__ == "__main__":
    main()
