#!/usr/bin/env python3
"""Resident memory of a Mercavo server while anonymous clients hold request bodies open.

Every client opens a connection, sends the headers of a POST to /login with the largest body a
public route accepts and all of that body but its last byte, and then holds the connection: the
server keeps whatever it buffered until the 30 s request deadline. With all of them holding, the
server's resident memory (VmRSS, sampled; and VmHWM, the peak) is read. Then the same with the
headers of a 1 MiB body to a path outside the route table, and to a guarded route.

Usage: bench/public_body_memory.py [build/mercavo] [--connections 1000] [--body 4096] [--hold 5]

Only talks to 127.0.0.1. Goal: below 100 MB resident with 1,000 connections.
"""
import argparse
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def status_line(sock, timeout=10):
    sock.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            chunk = sock.recv(4096)
            if not chunk:
                break
            data += chunk
    except OSError as e:
        return f"({e.strerror or e})"
    return data.split(b"\r\n", 1)[0].decode(errors="replace") or "(closed)"


def post_head(port, path, length):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {length}\r\n\r\n").encode()


def hold(pid, port, path, connections, length, sent, seconds):
    """Opens the connections, sends the head and `sent` body bytes on each and holds them."""
    socks = []
    peak = 0
    body = b"username=admin&password=" + b"x" * max(0, sent - 24)
    body = body[:sent]
    for _ in range(connections):
        s = socket.create_connection(("127.0.0.1", port))
        try:
            s.sendall(post_head(port, path, length) + body)
        except OSError:
            pass  # answered and closed before the body went out
        socks.append(s)
        peak = max(peak, status_kib(pid, "VmRSS"))
    deadline = time.time() + seconds
    while time.time() < deadline:
        peak = max(peak, status_kib(pid, "VmRSS"))
        time.sleep(0.05)
    # What the clients got meanwhile: nothing while the server waits for the rest of the body.
    answers = {}
    for s in socks:
        s.setblocking(False)
        try:
            got = s.recv(64)
            key = got.split(b"\r\n", 1)[0].decode(errors="replace") if got else "(closed)"
        except BlockingIOError:
            key = "(waiting)"
        except OSError as e:
            key = f"({e.strerror})"
        answers[key] = answers.get(key, 0) + 1
        s.close()
    return peak, answers


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary", nargs="?", default="build/mercavo")
    ap.add_argument("--connections", type=int, default=1000)
    ap.add_argument("--body", type=int, default=4096, help="the largest body a public route accepts")
    ap.add_argument("--hold", type=float, default=5)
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
        deadline = time.time() + 60
        while "Base de datos lista." not in open(log.name).read():
            if time.time() > deadline:
                raise SystemExit("the server did not start:\n" + open(log.name).read())
            time.sleep(0.05)
        time.sleep(3.5)  # past the start-up page's minimum display, so /login is the real form
        pid = server.pid
        print(f"binary: {args.binary}")
        print(f"idle: {mib(status_kib(pid, 'VmRSS'))}")

        # The limit as the server applies it: the body itself is read, one byte more is refused.
        for length in (args.body, args.body + 1):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(post_head(port, "/login", length) + b"x" * length)
            print(f"POST /login with a {length}-byte body: {status_line(s)}")
            s.close()

        reset_peak(pid)
        peak, answers = hold(pid, port, "/login", args.connections, args.body, args.body - 1, args.hold)
        print(f"{args.connections} anonymous connections each holding {args.body - 1} of {args.body} body bytes"
              f" of POST /login: peak VmRSS {mib(peak)}, VmHWM {mib(status_kib(pid, 'VmHWM'))};"
              f" clients: " + ", ".join(f"{n} x {a}" for a, n in answers.items()))
        time.sleep(1)

        for path in ("/no-existe", "/api/users"):
            reset_peak(pid)
            peak, answers = hold(pid, port, path, args.connections, 1 << 20, 64 << 10, 1)
            print(f"{args.connections} anonymous connections sending 64 KiB of a 1 MiB body to {path}:"
                  f" peak VmRSS {mib(peak)}; clients: " + ", ".join(f"{n} x {a}" for a, n in answers.items()))
            time.sleep(1)
        print(f"after them: {mib(status_kib(pid, 'VmRSS'))}")
    finally:
        server.send_signal(signal.SIGTERM)
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    main()
