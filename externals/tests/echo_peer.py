"""An echo test peer for QTCP on 127.0.0.1 only.

Listens on a free port of 127.0.0.1, prints that port on a line of its own, and sends
back every byte each connection sends, until that connection closes.

The peer ends by itself after 60 seconds, so that it never outlives a test run.
"""
import sys

import peerserver


def serve(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def main():
    peerserver.end_after_lifetime()
    peerserver.serve_forever(serve)


if __name__ == "__main__":
    sys.exit(main())
