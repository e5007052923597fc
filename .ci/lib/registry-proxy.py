#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The to10 authors
# SPDX-License-Identifier: MIT
"""An HTTP CONNECT proxy on 127.0.0.1 for CI's docker engines.

docker checks no certificate of a registry at a loopback address (it counts
127.0.0.0/8 as insecure), so the engines reach CI's registry by a name that
does not resolve, through this proxy, which takes that NAME:PORT to the
registry on 127.0.0.1 and refuses every other destination. Each request
line is printed, so that CI sees every place docker asked for.

Usage: registry-proxy.py LISTEN_PORT NAME:PORT REGISTRY_PORT
"""

import socket
import sys
import threading

printing = threading.Lock()


def say(line):
    """One line to standard output, whole, whichever thread says it."""
    with printing:
        print(line, flush=True)


def pipe(source, sink):
    """Copies source to sink until source ends, then ends sink's writing."""
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def request_line(client):
    """The request's first line; the headers after it are read and dropped."""
    stream = client.makefile("rb")
    line = stream.readline(8192).decode("latin-1").strip()
    while stream.readline(8192) not in (b"\r\n", b"\n", b""):
        pass
    return line


def serve(client, allowed, registry_port):
    with client:
        line = request_line(client)
        say(line)
        if line.split() != ["CONNECT", allowed, "HTTP/1.1"]:
            client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        with socket.create_connection(("127.0.0.1", registry_port)) as upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
            back.start()
            pipe(client, upstream)
            back.join()


def main():
    listen_port, allowed, registry_port = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    with socket.create_server(("127.0.0.1", listen_port)) as server:
        say(f"listening on 127.0.0.1:{listen_port} for {allowed}")
        while True:
            client, _ = server.accept()
            threading.Thread(target=serve, args=(client, allowed, registry_port), daemon=True).start()


if __name__ == "__main__":
    main()
