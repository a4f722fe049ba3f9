"""A scripted FTP server for the cases a real server does not produce, on 127.0.0.1 only.

    python3 ftp_script_peer.py SCENARIO

Listens on a free port of 127.0.0.1, prints that port on a line of its own and serves
one client. Every scenario logs the client in (USER, PASS) and then answers:

    multiline   the login's 230 reply comes as a multi-line reply first;
                PWD: 257 "/a dir" is current (the directory holds a blank)
    noquotes    PWD: 257 without any double quote
    foreign     RETR: before the real data connection a second one comes from
                127.0.0.2, which must be refused; then the data "real data"
    nofinal     RETR: the data "partial", then 451 instead of 226
    nodata      RETR: 150, but no data connection ever
    refused     MKD: 530 (not logged in); CWD: 421 then nothing
    busy        the greeting is "421 Too many users, try again later", then the
                connection closes (no login)

Other commands get "200 ok" (TYPE, PORT), QUIT "221 bye". The peer ends by itself
after 60 seconds.
"""
import os
import socket
import sys
import threading

DATA = {"foreign": b"real data", "nofinal": b"partial"}


def main():
    scenario = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    threading.Timer(60.0, lambda: os._exit(0)).start()
    conn, _ = listener.accept()
    reader = conn.makefile("rb")

    def reply(text):
        conn.sendall(text.encode("latin-1") + b"\r\n")

    if scenario == "busy":
        reply("421 Too many users, try again later")
        conn.close()
        return
    reply("220 scripted peer")
    port = None
    while True:
        line = reader.readline()
        if not line:
            return
        command = line.decode("latin-1").rstrip("\r\n")
        verb, _, arg = command.partition(" ")
        verb = verb.upper()
        if verb == "USER":
            reply("331 password please")
        elif verb == "PASS":
            if scenario == "multiline":
                reply("230-Welcome")
                reply("230-to the scripted peer")
            reply("230 logged in")
        elif verb == "PORT":
            numbers = [int(n) for n in arg.split(",")]
            port = numbers[4] * 256 + numbers[5]
            reply("200 ok")
        elif verb == "PWD":
            if scenario == "noquotes":
                reply("257 no quotes here")
            else:
                reply('257 "/a dir" is current')
        elif verb == "RETR":
            reply("150 opening data connection")
            if scenario == "nodata":
                continue
            if scenario == "foreign":
                stranger = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                stranger.bind(("127.0.0.2", 0))
                stranger.connect(("127.0.0.1", port))
                stranger.sendall(b"forged")
                stranger.close()
            data = socket.create_connection(("127.0.0.1", port))
            data.sendall(DATA.get(scenario, b""))
            data.close()
            reply("451 local error" if scenario == "nofinal" else "226 done")
        elif verb == "MKD" and scenario == "refused":
            reply("530 not logged in")
        elif verb == "CWD" and scenario == "refused":
            reply("421 closing")
        elif verb == "QUIT":
            reply("221 bye")
            return
        elif verb == "ABOR":
            reply("226 aborted")
        else:
            reply("200 ok")


if __name__ == "__main__":
    main()
