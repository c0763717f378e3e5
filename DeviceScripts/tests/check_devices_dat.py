"""Reads a devices.dat with its own Blowfish (pycryptodome) and checks the core scripts are all there.

The key and IV are the script cipher's defaults, written here again on purpose: a change on either side
shows up as a failure.
"""
import base64
import sqlite3
import sys

from Cryptodome.Cipher import Blowfish

KEY = bytes.fromhex("C490A95FCA92F0D65411C230F9BCE7D9D98DD4FB979AAAE21735EAB62ADDA178")[:32]
IV = bytes.fromhex("68EB5B3AE3B1A3E3")
CORE = ["STRICT", "COMMON", "DEFAULT", "DISCOVERY", "OKICOMMON", "BROTHERCOMMON", "XEROXCOMMON",
        "SAMSUNGCOMMON", "RICOHCOMMON", "KONICACOMMON", "LEXMARKCOMMON"]


def decipher(text):
    data = Blowfish.new(KEY, Blowfish.MODE_CBC, IV).decrypt(base64.b64decode("".join(text.split())))
    pad = data[-1]
    assert 1 <= pad <= 8 and data.endswith(bytes([pad]) * pad), "bad padding"
    return data[:-pad].decode("utf-8")


def main(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    (version,) = db.execute("SELECT Version FROM tblVersion").fetchone()
    assert isinstance(version, int) and version > 0, version
    for key in CORE:
        row = db.execute("SELECT S.Name, S.Script, S.Version FROM tblScripts AS S INNER JOIN tblOidKey AS K "
                         "ON S.ScriptIndex = K.ScriptIndex WHERE K.Key = ?", (key,)).fetchone()
        assert row, f"no script for {key}"
        name, script, script_version = row
        text = decipher(script)
        assert text.startswith(f"--Key:{key}\n--Ver:{script_version}\n"), f"{key}: header {text[:40]!r}"
        assert "\r" not in text, f"{key}: CR left in the text"
    print(f"devices.dat version {version}: {len(CORE)} core scripts decipher")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
