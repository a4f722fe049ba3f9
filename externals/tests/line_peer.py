"""A line-based test peer for the socket routines, on 127.0.0.1 only.

Listens on a free port of 127.0.0.1, prints that port on a line of its own, and serves
each connection in a thread: it greets with "220 hello", then answers each line the
client sends (lines end with CR LF):

    TWO          two reply lines in one send
    ECHO <text>  <text> back as a line
    HALF         "partial" without a line end, then closes
    SILENT       nothing (the client's wait must time out)
    CLOSE        closes the connection at once
    TAIL <n>     <n> bytes of "z" without a line end, then waits for the client to close
    QUIT         "221 bye", then closes
    RAW <hex>    the bytes written in hexadecimal, as they are (no line end added)
    PAUSE <ms>   waits <ms> milliseconds before taking the next line
    CONNECT <port> <delay ms> [<chunk> <every ms> <for ms>]
                 connects to <port> of 127.0.0.1, waits <delay ms>, then reads what
                 arrives there until the other side closes; with <chunk> it reads at
                 most <chunk> bytes every <every ms> and closes after <for ms>. Then
                 answers "received <n>" with the count of bytes read there.

The peer ends by itself after 60 seconds, so that it never outlives a test run.
"""
import socket
import sys
import time

import peerserver


def read_back(port, delay_ms, chunk=None, every_ms=0, for_ms=0):
    """Connects to our client's listening socket and counts what arrives."""
    total = 0
    with socket.create_connection(("127.0.0.1", port)) as back:
        time.sleep(delay_ms / 1000.0)
        end = time.monotonic() + for_ms / 1000.0
        while True:
            data = back.recv(chunk if chunk else 1 << 20)
            if not data:
                break
            total += len(data)
            if chunk:
                if time.monotonic() >= end:
                    break
                time.sleep(every_ms / 1000.0)
    return total


def serve(conn):
    conn.sendall(b"220 hello\r\n")
    buf = b""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buf += data
        while b"\r\n" in buf:
            line, buf = buf.split(b"\r\n", 1)
            if line == b"TWO":
                conn.sendall(b"250 first\r\n250 second\r\n")
            elif line.startswith(b"ECHO "):
                conn.sendall(line[5:] + b"\r\n")
            elif line == b"HALF":
                conn.sendall(b"partial")
                return
            elif line == b"SILENT":
                pass
            elif line == b"CLOSE":
                return
            elif line.startswith(b"TAIL "):
                conn.sendall(b"z" * int(line[5:]))
                while conn.recv(4096):
                    pass
                return
            elif line.startswith(b"RAW "):
                conn.sendall(bytes.fromhex(line[4:].decode()))
            elif line.startswith(b"PAUSE "):
                time.sleep(int(line[6:]) / 1000.0)
            elif line.startswith(b"CONNECT "):
                numbers = [int(word) for word in line[8:].split()]
                total = read_back(*numbers)
                conn.sendall(b"received %d\r\n" % total)
            elif line == b"QUIT":
                conn.sendall(b"221 bye\r\n")
                return


def main():
    peerserver.end_after_lifetime()
    peerserver.serve_forever(serve)


if __name__ == "__main__":
    sys.exit(main())
