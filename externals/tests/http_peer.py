"""A small web server for the tests of QHTTP's client functions, on 127.0.0.1 only.

Listens on a free port of 127.0.0.1, prints that port on a line of its own and serves
each connection in a thread. It reads the request up to its blank line (and the bytes
its Content-length gives), then answers by path:

    /page         200 with a Content-Length and the body "hello page"
    /noclen       200 without Content-Length: "first part", a pause, "second part",
                  then closes (the client must read until the close)
    /redirect     302 to http://127.0.0.1:<port>/page
    /relative     302 to /page
    /loop         302 to /loop, for ever
    /nolocation   302 without a Location line
    /slow         the status line, then nothing (the client's wait must time out)
    /big          200 without Content-Length and 3 MB of "b"
    /trickle      200 without Content-Length, then 12,000 pieces of 16 bytes "t", each
                  sent on its own with a short pause, so that the client takes the page
                  in many small receives
    /echo...      the request's own bytes, as they arrived, and anything the client
                  sends within the next 300 ms; then closes
    anything else 404

The peer ends by itself after 120 seconds, so that it never outlives a test run.
"""
import os
import socket
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return data
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        chunk = conn.recv(65536)
        if not chunk:
            break
        body += chunk
        data += chunk
    return data


def answer(conn, port, request):
    first = request.split(b"\r\n", 1)[0].split(b" ")
    path = first[1].decode("latin-1") if len(first) > 1 else ""
    if path.startswith("/echo"):
        conn.settimeout(0.3)
        try:
            while True:
                more = conn.recv(65536)
                if not more:
                    break
                request += more
        except socket.timeout:
            pass
        conn.sendall(request)
        return
    if path == "/page":
        body = b"hello page"
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    elif path == "/noclen":
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nfirst part")
        time.sleep(0.3)
        conn.sendall(b", second part")
    elif path == "/redirect":
        conn.sendall(b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%d/page\r\n\r\n" % port)
    elif path == "/relative":
        conn.sendall(b"HTTP/1.0 302 Found\r\nLocation: /page\r\n\r\n")
    elif path == "/loop":
        conn.sendall(b"HTTP/1.0 302 Found\r\nLocation: /loop\r\n\r\n")
    elif path == "/nolocation":
        conn.sendall(b"HTTP/1.0 302 Found\r\nContent-Length: 0\r\n\r\n")
    elif path == "/slow":
        conn.sendall(b"HTTP/1.0 200 OK\r\n")
        time.sleep(10)
    elif path == "/big":
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n" + b"b" * (3 << 20))
    elif path == "/trickle":
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
        for _ in range(12000):
            conn.sendall(b"t" * 16)
            time.sleep(0.0002)
    else:
        conn.sendall(b"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n")


def serve(conn, port):
    try:
        request = read_request(conn)
        if request:
            answer(conn, port, request)
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        conn.close()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(32)
    port = listener.getsockname()[1]
    print(port, flush=True)
    threading.Timer(120, lambda: os._exit(0)).start()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, port), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
