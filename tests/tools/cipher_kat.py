#!/usr/bin/python3
"""Reference encipher/decipher for the agent's three cipher uses, built on pycryptodome, gzip and base64 only.

usage: cipher_kat.py encipher|decipher <profile> <in> <out> [<in> <out> ...]
profiles: settings, upload, script

decipher is strict about the layout a profile must have (line lengths, final LF, no stray characters) and exits
with status 1 and a message on stderr at the first fault.
"""
import base64
import binascii
import gzip
import sys
import zlib

from Cryptodome.Cipher import Blowfish
from Cryptodome.Util.Padding import pad, unpad

SETTINGS_KEY = "4FD271EFB8716FA75CEDEB59355A5DEF2AE420E7E2754F120CEAC92976FF9413"
SETTINGS_IV = "2A6869AD6B1304F0"
SCRIPT_KEY = "C490A95FCA92F0D65411C230F9BCE7D9D98DD4FB979AAAE21735EAB62ADDA178"
SCRIPT_IV = "68EB5B3AE3B1A3E3"

# name: (key text, iv text, key bytes used, gzip, 72-character lines)
PROFILES = {
    "settings": (SETTINGS_KEY, SETTINGS_IV, 16, True, True),
    "upload": (SETTINGS_KEY, SETTINGS_IV, 32, True, False),
    "script": (SCRIPT_KEY, SCRIPT_IV, 32, False, False),
}

LINE = 72


def cipher(profile):
    key_text, iv_text, key_bytes, _, _ = PROFILES[profile]
    key = binascii.unhexlify(key_text)[:key_bytes]
    return Blowfish.new(key, Blowfish.MODE_CBC, iv=binascii.unhexlify(iv_text))


def encipher(profile, plain):
    _, _, _, use_gzip, lines = PROFILES[profile]
    data = gzip.compress(plain, compresslevel=6, mtime=0) if use_gzip else plain
    text = base64.b64encode(cipher(profile).encrypt(pad(data, 8, style="pkcs7"))).decode("ascii")
    if lines:
        text = "".join(text[i:i + LINE] + "\n" for i in range(0, len(text), LINE))
    return text.encode("ascii")


def check_layout(profile, text):
    lines = PROFILES[profile][4]
    if lines:
        if not text.endswith("\n"):
            raise ValueError("last line does not end with LF")
        parts = text[:-1].split("\n")
        for number, part in enumerate(parts):
            last = number == len(parts) - 1
            if (not last and len(part) != LINE) or (last and not 1 <= len(part) <= LINE):
                raise ValueError("line %d holds %d characters" % (number + 1, len(part)))
        text = "".join(parts)
    elif "\n" in text or "\r" in text:
        raise ValueError("line break in a text that must have none")
    if len(text) % 4 != 0:
        raise ValueError("Base64 length %d is not a multiple of 4" % len(text))
    return base64.b64decode(text, validate=True)


def decipher(profile, text):
    raw = check_layout(profile, text.decode("ascii"))
    data = unpad(cipher(profile).decrypt(raw), 8, style="pkcs7")
    if PROFILES[profile][3]:
        # Deflate, no optional fields, no time stamp: also catches an IV fault that only touches MTIME.
        if data[:8] != b"\x1f\x8b\x08\x00\x00\x00\x00\x00":
            raise ValueError("unexpected gzip header %s" % data[:10].hex())
        data = gzip.decompress(data)
    return data


def main(argv):
    if len(argv) < 5 or len(argv) % 2 != 1 or argv[1] not in ("encipher", "decipher") or argv[2] not in PROFILES:
        sys.stderr.write(__doc__)
        return 2
    work = encipher if argv[1] == "encipher" else decipher
    for source, target in zip(argv[3::2], argv[4::2]):
        with open(source, "rb") as handle:
            data = handle.read()
        try:
            result = work(argv[2], data)
        except (ValueError, KeyError, OSError, EOFError, zlib.error) as error:
            sys.stderr.write("%s %s: %s\n" % (argv[1], source, error))
            return 1
        with open(target, "wb") as handle:
            handle.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
