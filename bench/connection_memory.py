#!/usr/bin/env python3
"""Resident memory of a Mercavo server (VmRSS) in three situations:

  1. idle, after start-up;
  2. holding many idle keep-alive HTTPS connections (each did one request and now waits);
  3. while many clients at once POST a large body, without a session, to a guarded route.

Usage: bench/connection_memory.py [build/mercavo] [--connections 1000] [--posts 20] [--post-mib 60]

Only talks to 127.0.0.1. Prints one line per figure.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_answer(sock):
    """Reads one HTTP answer with a Content-Length body; returns the status line."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return data.split(b"\r\n", 1)[0].decode(errors="replace")
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    m = re.search(rb"(?i)\r\ncontent-length:\s*(\d+)", head)
    length = int(m.group(1)) if m else 0
    while len(body) < length:
        chunk = sock.recv(4096)
        if not chunk:
            break
        body += chunk
    return head.split(b"\r\n", 1)[0].decode()


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/mercavo")
    ap.add_argument("--connections", type=int, default=1000)
    ap.add_argument("--posts", type=int, default=20)
    ap.add_argument("--post-mib", type=int, default=60)
    args = ap.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    data = tempfile.mkdtemp(prefix="mercavo-bench-")
    port = free_port()
    log = open(os.path.join(data, "log"), "w+")
    env = dict(os.environ, MERCAVO_DISABLE_UPDATES="1")
    server = subprocess.Popen([os.path.realpath(args.binary), "-data", os.path.join(data, "d"), "-desktop=false",
                               "-host", "127.0.0.1", "-port", str(port)], stderr=log, env=env)
    try:
        tls_port = None
        deadline = time.time() + 60
        while time.time() < deadline:
            text = open(log.name).read()
            m = re.search(r"\(HTTPS\) en puerto (\d+)", text)
            if m:
                tls_port = int(m.group(1))
            if tls_port and "Base de datos lista." in text:
                break
            time.sleep(0.05)
        else:
            raise SystemExit("the server did not start:\n" + open(log.name).read())
        time.sleep(1)
        print(f"binary: {args.binary}")
        print(f"idle: {mib(rss_kib(server.pid))}")

        # 2. Idle keep-alive HTTPS connections.
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        conns = []
        for _ in range(args.connections):
            s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", tls_port)))
            s.sendall(b"GET /api/startup/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            status = read_answer(s)
            if not status.startswith("HTTP/1.1 200"):
                raise SystemExit(f"unexpected answer: {status}")
            conns.append(s)
        time.sleep(1)
        print(f"with {args.connections} idle HTTPS connections: {mib(rss_kib(server.pid))}")
        for s in conns:
            s.close()
        conns.clear()
        time.sleep(1)
        print(f"after closing them: {mib(rss_kib(server.pid))}")

        # 3. Large unauthenticated bodies to a guarded route, all at once.
        size = args.post_mib << 20
        results = [None] * args.posts
        start = threading.Barrier(args.posts + 1)

        def post(i):
            s = socket.create_connection(("127.0.0.1", port))
            start.wait()
            sent = 0
            try:
                s.sendall((f"POST /api/users HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           f"Content-Type: application/json\r\nContent-Length: {size}\r\n\r\n").encode())
                piece = b"x" * (256 << 10)
                while sent < size:
                    sent += s.send(piece[: min(len(piece), size - sent)])
            except OSError:
                pass  # the server answered and closed before the whole body went out
            try:
                status = read_answer(s)
            except OSError as e:
                status = f"({e.strerror})"
            results[i] = (status, sent)
            s.close()

        threads = [threading.Thread(target=post, args=(i,)) for i in range(args.posts)]
        for t in threads:
            t.start()
        start.wait()
        peak = 0
        began = time.time()
        while any(t.is_alive() for t in threads):
            peak = max(peak, rss_kib(server.pid))
            time.sleep(0.01)
        elapsed = time.time() - began
        answers = {}
        for status, sent in results:
            answers[status] = answers.get(status, 0) + 1
        sent_mib = sum(sent for _, sent in results) / (1 << 20)
        print(f"peak during {args.posts} parallel {args.post_mib} MiB POST /api/users without a session: {mib(peak)}"
              f" ({elapsed:.1f} s, {sent_mib:.0f} MiB sent in all; answers: "
              + ", ".join(f"{n} x {s}" for s, n in answers.items()) + ")")
        time.sleep(1)
        print(f"after them: {mib(rss_kib(server.pid))}")
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
