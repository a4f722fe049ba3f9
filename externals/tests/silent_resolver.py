"""A name server on 127.0.0.1 that never answers, for the host look-up's time-out.

Binds UDP port 53 of 127.0.0.1 (the only port a resolver asks), prints "53" on a line
of its own, then takes every query and answers none. Prints "0" and ends when the port
cannot be bound (not root, or in use). Ends by itself after 60 seconds, so that it
never outlives a test run.
"""
import os
import socket
import sys
import threading


def main():
    threading.Timer(60.0, lambda: os._exit(0)).start()
    try:
        server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        server.bind(("127.0.0.1", 53))
    except OSError:
        print(0, flush=True)
        os._exit(0)
    print(53, flush=True)
    while True:
        server.recvfrom(4096)


if __name__ == "__main__":
    sys.exit(main())
