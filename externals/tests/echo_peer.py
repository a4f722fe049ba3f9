"""An echo test peer for QTCP on 127.0.0.1 only.

Listens on a free port of 127.0.0.1, prints that port on a line of its own, and sends
back every byte each connection sends, until that connection closes.

The peer ends by itself after 60 seconds, so that it never outlives a test run.
"""
import os
import socket
import sys
import threading


def serve(conn):
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                return
            conn.sendall(data)
    except OSError:
        pass
    finally:
        conn.close()


def main():
    threading.Timer(60.0, lambda: os._exit(0)).start()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
