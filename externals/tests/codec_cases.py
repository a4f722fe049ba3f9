"""Expected values for the QUTIL codec tests, computed with Python's base64 and
urllib.parse. Run by qutil_test with Debian's /usr/bin/python3; prints one case a line,
every byte string in hexadecimal (an empty string as "-"):

    B64  <data>  <base64 text>    base64 of the data
    D64  <text>  <bytes>          decoding of a text by the rule QUTIL follows
    CGIE <text>  <encoded>        CGI encoding, keeping letters, digits and * - . _
    CGID <text>  <decoded>        CGI decoding

The decoding rule: leading blanks and tabs are skipped, the base64 characters run up
to the first character outside the alphabet, and the standard rule gives the bytes of
that run (a lone character after the last group of four gives nothing); Python's
b64decode of the run, padded with "=", is the reference.
"""
import base64
import random
import urllib.parse

ALPHABET = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def hx(b):
    return b.hex() if b else "-"


def reference_decode(text):
    i = 0
    while i < len(text) and text[i] in b" \t":
        i += 1
    j = i
    while j < len(text) and text[j] in ALPHABET:
        j += 1
    run = text[i:j]
    if len(run) % 4 == 1:
        run = run[:-1]
    return base64.b64decode(run + b"=" * (-len(run) % 4))


def cgi_encode(data):
    # quote keeps "~" always; the engine's CGI encoding does not.
    return urllib.parse.quote_from_bytes(data, safe="*").replace("~", "%7E").encode("ascii")


def cgi_decode(text):
    return urllib.parse.unquote_to_bytes(text.replace(b"+", b" "))


def main():
    rng = random.Random(20240611)
    datas = [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar", bytes(range(256)), bytes(100)]
    datas += [bytes(rng.randrange(256) for _ in range(n)) for n in range(1, 49)]
    datas += [bytes(rng.randrange(256) for _ in range(rng.randrange(49, 400))) for _ in range(40)]
    for data in datas:
        print("B64", hx(data), hx(base64.b64encode(data)))

    texts = []
    for data in datas:
        enc = base64.b64encode(data)
        texts.append(enc)
        texts.append(b"  \t" + enc + b"\r\n")
        texts.append(enc.rstrip(b"=")[: rng.randrange(len(enc) + 1)])
        texts.append(enc + b"\nQUJD")
        texts.append(enc.rstrip(b"=") + b"*junk")
    texts += [b"", b"   ", b"=", b"Q", b"QU", b"QUJ", b"QUJDRA", b"QU=JD", b"\tQUJD  QUJD"]
    for _ in range(200):
        texts.append(bytes(rng.choice(ALPHABET + b"= \t\r\n%.") for _ in range(rng.randrange(0, 30))))
    for text in texts:
        print("D64", hx(text), hx(reference_decode(text)))

    cgi = [b"", b"a b", b"1+1", b"x@y/z", b"~*-._", bytes(range(1, 256))]
    cgi += [bytes(rng.randrange(1, 256) for _ in range(rng.randrange(1, 60))) for _ in range(60)]
    for data in cgi:
        print("CGIE", hx(data), hx(cgi_encode(data)))

    pieces = [b"%", b"+", b"%41", b"%4", b"%zz", b"%e4", b"%2B", b"%%", b"a", b" ", b"Z", b"9", b"%0", b"%00"]
    decode_inputs = [b"", b"%", b"%4", b"a+b", b"%41%42", b"%4G", b"100%", b"%%41"]
    for _ in range(150):
        decode_inputs.append(b"".join(rng.choice(pieces) for _ in range(rng.randrange(1, 12))))
    for text in decode_inputs:
        print("CGID", hx(text), hx(cgi_decode(text)))


main()
