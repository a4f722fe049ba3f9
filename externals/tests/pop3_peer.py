"""A scripted POP3 test peer for QMAIL on 127.0.0.1 only.

Usage: pop3_peer.py MAILBOX_FILE LOG_FILE

MAILBOX_FILE holds the mails as JSON: a list of hexadecimal strings, each a mail's text
with CR LF line ends (the peer stuffs lines that begin with "." as it sends them).
Listens on a free port of 127.0.0.1, prints that port on a line of its own, and serves
each connection in a thread. Every command line received is appended to LOG_FILE.

The user name chooses the behaviour:
    alice       password "secret"; every command answered
    shortlived  as alice, but the connection closes in the middle of the first mail
    noretr      as alice, but RETR is answered "-ERR no such message"
    nostat      as alice, but STAT is answered "-ERR mailbox locked"
    nolist      as alice, but LIST 2 is answered "-ERR no such message"
    nodele      as alice, but DELE 2 is answered "-ERR cannot delete"
    noquit      as alice, but the connection closes instead of answering QUIT
    hugecount   as alice, but STAT counts 100000000000000000000 mails
    manymails   as alice, but STAT counts 40000 mails
    (other)     "-ERR unknown user" after USER

The peer ends by itself after 60 seconds, so that it never outlives a test run.
"""
import json
import sys

import peerserver


def stuffed(mail):
    lines = mail.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines = lines[:-1]
    out = b""
    for line in lines:
        if line.startswith(b"."):
            line = b"." + line
        out += line + b"\r\n"
    return out


def serve(conn, mails, log_path):
    user = None
    deleted = set()
    reader = conn.makefile("rb")

    def send(text):
        conn.sendall(text)

    try:
        send(b"+OK velun test peer ready\r\n")
        while True:
            line = reader.readline()
            if not line:
                return
            with open(log_path, "ab") as log:
                log.write(line.rstrip(b"\r\n") + b"\n")
            words = line.strip().split(b" ")
            command = words[0].upper()
            arg = words[1] if len(words) > 1 else b""
            if command == b"USER":
                if arg in (b"alice", b"shortlived", b"noretr", b"noquit", b"nostat", b"nolist", b"nodele",
                           b"hugecount", b"manymails"):
                    user = arg
                    send(b"+OK user accepted\r\n")
                else:
                    send(b"-ERR unknown user\r\n")
            elif command == b"PASS":
                if user is not None and arg == b"secret":
                    send(b"+OK logged in\r\n")
                else:
                    send(b"-ERR wrong password\r\n")
            elif command == b"STAT":
                if user == b"nostat":
                    send(b"-ERR mailbox locked\r\n")
                    continue
                total = sum(len(m) for m in mails)
                if user == b"hugecount":
                    send(b"+OK 100000000000000000000 %d\r\n" % total)
                    continue
                if user == b"manymails":
                    send(b"+OK 40000 %d\r\n" % total)
                    continue
                send(b"+OK %d %d\r\n" % (len(mails), total))
            elif command == b"LIST":
                n = int(arg)
                if 1 <= n <= len(mails) and not (user == b"nolist" and n == 2):
                    send(b"+OK %d %d\r\n" % (n, len(mails[n - 1])))
                else:
                    send(b"-ERR no such message\r\n")
            elif command == b"RETR":
                n = int(arg)
                if user == b"noretr" or not 1 <= n <= len(mails):
                    send(b"-ERR no such message\r\n")
                    continue
                body = stuffed(mails[n - 1])
                if user == b"shortlived":
                    send(b"+OK message follows\r\n" + body[: len(body) // 2])
                    return
                send(b"+OK message follows\r\n" + body + b".\r\n")
            elif command == b"DELE":
                if user == b"nodele" and int(arg) == 2:
                    send(b"-ERR cannot delete\r\n")
                    continue
                deleted.add(int(arg))
                send(b"+OK deleted\r\n")
            elif command == b"QUIT":
                if user == b"noquit":
                    return
                send(b"+OK bye\r\n")
                return
            else:
                send(b"-ERR unknown command\r\n")
    except (OSError, ValueError):
        pass
    finally:
        reader.close()
        conn.close()


def main():
    peerserver.end_after_lifetime()
    with open(sys.argv[1]) as f:
        mails = [bytes.fromhex(m) for m in json.load(f)]
    log_path = sys.argv[2]
    peerserver.serve_forever(serve, mails, log_path)


if __name__ == "__main__":
    sys.exit(main())
