"""The serving loop the line-based test peers share, on 127.0.0.1 only.

serve_forever(serve, *args) listens on a free port of 127.0.0.1, prints that port on a
line of its own, and serves each connection in a thread of its own with
serve(conn, *args); a connection the peer or the client breaks off (OSError) just ends,
and the connection is closed when serve returns. end_after_lifetime() ends the
process after 60 seconds, so that a peer never outlives a test run.
"""
import os
import socket
import threading

LIFETIME_SECONDS = 60.0


def end_after_lifetime():
    """Ends the process LIFETIME_SECONDS from now, whatever it is doing."""
    threading.Timer(LIFETIME_SECONDS, lambda: os._exit(0)).start()


def _serve_one(serve, conn, args):
    try:
        serve(conn, *args)
    except OSError:
        pass
    finally:
        conn.close()


def serve_forever(serve, *args):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=_serve_one, args=(serve, conn, args), daemon=True).start()
