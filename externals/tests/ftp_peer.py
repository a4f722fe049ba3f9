"""An FTP server for QFTP's tests, on 127.0.0.1 only (pyftpdlib).

    python3 ftp_peer.py ROOT LOG

Serves the folder ROOT to the user "tester" with the password "s3cret" (every
permission), listens on a free port of 127.0.0.1 and prints that port on a line of its
own. Every command line it receives is appended to the file LOG (a PASS command as
"PASS ****"), so that a test can see what the client sent.

The server ends by itself after 120 seconds, so that it never outlives a test run.
"""
import logging
import sys
import threading
import os

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

USER = "tester"
PASSWORD = "s3cret"


def main():
    root, log_path = sys.argv[1], sys.argv[2]
    logging.disable(logging.CRITICAL)

    class LoggingHandler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ****" if cmd == "PASS" else line
            with open(log_path, "a", encoding="utf-8", errors="replace") as log:
                log.write(shown + "\n")
            return super().pre_process_command(line, cmd, arg)

    authorizer = DummyAuthorizer()
    authorizer.add_user(USER, PASSWORD, root, perm="elradfmwMT")
    LoggingHandler.authorizer = authorizer
    LoggingHandler.banner = "test server ready"
    server = FTPServer(("127.0.0.1", 0), LoggingHandler)
    print(server.address[1], flush=True)
    threading.Timer(120.0, lambda: os._exit(0)).start()
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
