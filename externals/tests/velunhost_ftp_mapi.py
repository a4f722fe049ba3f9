"""QFTP and QMAPI through the velunhost command, as a person would try them.

    python3 velunhost_ftp_mapi.py VELUNHOST QFTP.so QMAPI.so libvelunmapi.so

Runs a pyftpdlib server on 127.0.0.1 in this process and velunhost with a settings
folder of its own, one call per run, and checks what velunhost prints. Exits non-zero
with the failing check on standard error.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    velunhost, qftp, qmapi, provider = sys.argv[1:5]
    scratch = tempfile.mkdtemp(prefix="velun-velunhost-")
    try:
        run_checks(velunhost, qftp, qmapi, provider, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_checks(velunhost, qftp, qmapi, provider, scratch):
    config = os.path.join(scratch, "cfg")
    root = os.path.join(scratch, "root")
    mail = os.path.join(scratch, "mail")
    os.makedirs(config)
    os.makedirs(root)
    os.makedirs(os.path.join(mail, "default", "Inbox"))
    env = dict(os.environ, VELUN_CONFIG_DIR=config)

    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", "s3cret", root, perm="elradfmwMT")
    FTPHandler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), FTPHandler)
    port = server.address[1]
    threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True).start()

    def run(*args):
        done = subprocess.run([velunhost, *args], env=env, capture_output=True, timeout=120)
        return done.stdout.decode("latin-1")

    def check(output, expected, what):
        if expected not in output:
            sys.exit("%s: expected %r in:\n%s" % (what, expected, output))

    out = run(qftp)
    check(out, "entry FTPGetLastStatus, 19 functions", "listing QFTP")
    check(out, "parameters: (ServerAddr,Username,Password[,Port])", "listing QFTP")

    out = run(qftp, "FTPConnect", "127.0.0.1", "tester", "s3cret", "n:%d" % port)
    check(out, "result: 0\n", "connecting")
    with open(os.path.join(config, "settings.ini"), encoding="latin-1") as f:
        settings = f.read()
    check(settings, "[Software\\VELUN\\Webvane]", "the port counter")
    # Each session stores its counter plus 1: the listing's session 1025, this one 1026.
    check(settings, "Port=1026", "the port counter")

    out = run(qftp, "FTPConnect", "127.0.0.1", "tester", "wrong-secret", "n:%d" % port)
    check(out, "result: -1\n", "a wrong password")
    check(out, 'message box: "Server did not accept userid/password"', "a wrong password")
    if "wrong-secret" in out:
        sys.exit("the password was shown:\n" + out)

    out = run(qftp, "FTPMkdir", "n:70", "x")
    check(out, 'message box: "Invalid Socket (arg 1)"', "a slot out of range")
    check(out, "result: 5\n", "a slot out of range")

    out = run(qmapi)
    check(out, "entry MSMAIL_DISPOSE_MESSAGE, 14 functions", "listing QMAPI")
    check(out, "result: Return Code :", "listing QMAPI")

    out = run(qmapi, "MSMAIL_LOGON", "v:user")
    check(out, "result: 101\n", "QMAPI without a provider")

    with open(os.path.join(config, "settings.ini"), "a", encoding="latin-1") as f:
        f.write("[Externals]\nMapiLibrary=%s\nMapiFolder=%s\n" % (provider, mail))
    out = run(qmapi, "MSMAIL_LOGON", "v:user")
    check(out, "result: 0\n", "QMAPI with the folder provider")
    check(out, "variable MSMAIL: ", "QMAPI with the folder provider")
    server.close_all()


if __name__ == "__main__":
    main()
