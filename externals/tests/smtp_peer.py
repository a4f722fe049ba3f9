"""An SMTP test peer for QMAIL on 127.0.0.1 only, built on aiosmtpd.

Usage: smtp_peer.py RECORD_FILE

Listens on a free port of 127.0.0.1 and prints that port on a line of its own. Each
mail it accepts is appended to RECORD_FILE as one JSON line:
    {"from": ..., "to": [...], "data": "<hex of the mail text after unstuffing>"}
A recipient whose address begins with "refused" gets "550 5.1.1 No such user"; a mail
from a sender beginning with "rejected" is refused after its text with "554 5.6.0
Rejected". The greeting comes in two lines ("220-..." then "220 ..."), as servers do.

The peer ends by itself after 60 seconds, so that it never outlives a test run.
"""
import asyncio
import json
import os
import sys
import threading

from aiosmtpd.smtp import SMTP


class Recorder:
    def __init__(self, path):
        self.path = path

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.startswith("refused"):
            return "550 5.1.1 No such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if envelope.mail_from.startswith("rejected"):
            return "554 5.6.0 Rejected"
        with open(self.path, "a") as out:
            out.write(json.dumps({"from": envelope.mail_from, "to": envelope.rcpt_tos,
                                  "data": envelope.content.hex()}) + "\n")
        return "250 Message accepted"


class TwoLineGreeting(SMTP):
    async def push(self, status):
        if status.startswith("220 ") and not getattr(self, "_greeted", False):
            self._greeted = True
            await super().push("220-velun test peer")
        return await super().push(status)


async def main(path):
    loop = asyncio.get_running_loop()
    handler = Recorder(path)
    server = await loop.create_server(
        lambda: TwoLineGreeting(handler, decode_data=False, hostname="peer.velun.test"),
        host="127.0.0.1", port=0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    threading.Timer(60.0, lambda: os._exit(0)).start()
    asyncio.run(main(sys.argv[1]))
