#!/usr/bin/env python3
"""The release step for Windows: the Authenticode signatures of the setup and the files in it, and
one manifest announcing the setup beside a Linux package.

Usage: release_windows_test.py RELEASE_TOOL PROGRAM LOADER

A certificate authority and a code-signing certificate made for this run (the key's password in a
file, as a maker keeps it), the setup made and signed by `release.py setup`, then checked with
osslsigncode against that authority: the setup itself, and the program and the uninstaller found
inside it (made with --no-compression, so the files lie in it as they are). A changed byte and
another authority must fail the check. No time-stamp: no time-stamp server is reachable here.
Then the setup and a Linux archive signed for the updater and announced in one manifest.
"""

import base64
import json
import os
import secrets
import struct
import subprocess
import sys
import tempfile

release, program, loader = sys.argv[1:4]
failures = []


def check(condition, text, detail=""):
    print(("ok   " if condition else "FAIL ") + text)
    if not condition:
        if detail:
            print(detail)
        failures.append(text)


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_authority(folder, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out",
            name + ".pem", "-days", "2", "-subj", "/CN=Palomire Test %s" % name,
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def verify(path, authority):
    result = subprocess.run(["osslsigncode", "verify", "-CAfile", authority, "-in", path],
                            capture_output=True, text=True)
    return result.returncode == 0, result.stdout + result.stderr


def embedded_programs(data):
    """(offset, bytes) of every signed PE file stored inside `data` after its start."""
    found = []
    at = data.find(b"MZ", 1)
    while at != -1:
        if at + 0x40 <= len(data):
            pe = at + struct.unpack_from("<I", data, at + 0x3C)[0]
            if pe + 24 <= len(data) and data[pe:pe + 4] == b"PE\0\0":
                optional = pe + 24
                magic = struct.unpack_from("<H", data, optional)[0]
                directory = optional + (144 if magic == 0x20B else 128)
                offset, size = struct.unpack_from("<II", data, directory)
                if offset and size and at + offset + size <= len(data):
                    found.append((at, data[at:at + offset + size]))
        at = data.find(b"MZ", at + 1)
    return found


with tempfile.TemporaryDirectory() as work:
    make_authority(work, "ca")
    make_authority(work, "other")
    with open(os.path.join(work, "signing.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signer.key", "-out", "signer.csr",
            "-subj", "/CN=Palomire Test Publisher", cwd=work)
    openssl("x509", "-req", "-in", "signer.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "signer.pem", "-days", "2", "-extfile", "signing.ext",
            cwd=work)
    password = os.path.join(work, "password")
    with open(password, "w") as f:
        f.write(secrets.token_hex(16))
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "ca.pem",
            "-out", "signer.p12", "-passout", "file:" + password, cwd=work)

    setup = os.path.join(work, "palomire-setup.exe")
    made = subprocess.run([sys.executable, release, "setup", "--program", program, "--loader",
                           loader, "--version", "2.13.1", "--out", setup, "--no-compression",
                           "--authenticode-cert", os.path.join(work, "signer.p12"),
                           "--authenticode-password-file", password],
                          capture_output=True, text=True)
    check(made.returncode == 0, "release.py setup signs: " + made.stderr.strip())
    if made.returncode != 0:
        sys.exit(1)
    ca = os.path.join(work, "ca.pem")
    ok, said = verify(setup, ca)
    check(ok, "the setup's signature verifies", said)
    check(not verify(setup, os.path.join(work, "other.pem"))[0],
          "the setup's signature does not verify against another authority")

    with open(setup, "rb") as f:
        data = f.read()
    ours = 0
    program_found = False
    for offset, blob in embedded_programs(data):
        path = os.path.join(work, "embedded-%d.exe" % offset)
        with open(path, "wb") as f:
            f.write(blob)
        ok, said = verify(path, ca)
        # The WebView2 loader carries its maker's own signature, not ours.
        if "Palomire Test Publisher" not in said:
            continue
        ours += 1
        check(ok, "the file at %d inside the setup verifies" % offset, said)
        if "palomire.exe".encode("utf-16-le") in blob:
            program_found = True
    check(program_found, "palomire.exe inside the setup is signed")
    check(ours >= 2, "the program and the uninstaller inside the setup are signed (%d found)" % ours)

    changed = bytearray(data)
    changed[len(changed) // 2] ^= 0x01
    with open(setup, "wb") as f:
        f.write(changed)
    check(not verify(setup, ca)[0], "a changed byte fails the setup's signature")

    refused = subprocess.run([sys.executable, release, "setup", "--program", program, "--loader",
                              loader, "--version", "2.13.1", "--out", setup,
                              "--authenticode-cert", os.path.join(work, "signer.p12")],
                             capture_output=True, text=True)
    check(refused.returncode != 0 and "go together" in refused.stderr,
          "a certificate without its password file is refused: " + refused.stderr.strip())

    # One manifest: the setup under both Windows keys, beside the Linux archive.
    with open(setup, "wb") as f:
        f.write(data)
    archive = os.path.join(work, "palomire-2.13.1-linux-x86_64.tar.zst")
    with open(archive, "wb") as f:
        f.write(b"\x28\xb5\x2f\xfd" + secrets.token_bytes(64))
    keys = os.path.join(work, "keys")
    tool = [sys.executable, release]
    subprocess.run(tool + ["keygen", "--secret-key", os.path.join(keys, "k.pem"),
                           "--public-key", os.path.join(keys, "k.pub")], check=True)
    for path in (setup, archive):
        subprocess.run(tool + ["sign", "--secret-key", os.path.join(keys, "k.pem"), "--public-key",
                               os.path.join(keys, "k.pub"), "--version", "2.13.1", path],
                       check=True)
    out = os.path.join(work, "manifests")
    subprocess.run(tool + ["manifest", "--version", "2.13.1", "--out", out, "--notes", "n",
                           "nsis=https://example.test/palomire-2.13.1-setup.exe=" + setup,
                           "tar=https://example.test/palomire-2.13.1.tar.zst=" + archive],
                   check=True)
    with open(os.path.join(out, "latest.json")) as f:
        latest = json.load(f)
    platforms = latest["platforms"]
    arch = subprocess.run(["uname", "-m"], capture_output=True, text=True).stdout.strip()
    check(sorted(platforms) == sorted(["windows-x86_64-nsis", "windows-x86_64",
                                       "linux-%s-tar" % arch]),
          "the manifest's entries: %s" % sorted(platforms))
    with open(setup + ".minisig") as f:
        signature = base64.b64encode(f.read().encode()).decode()
    for key in ("windows-x86_64-nsis", "windows-x86_64"):
        entry = platforms.get(key, {})
        check(entry == {"url": "https://example.test/palomire-2.13.1-setup.exe",
                        "signature": signature}, "%s announces the signed setup" % key)
    with open(os.path.join(out, "windows-x86_64-nsis.json")) as f:
        dynamic = json.load(f)
    check(dynamic.get("version") == "2.13.1" and dynamic.get("signature") == signature,
          "the dynamic form for the setup")

sys.exit(1 if failures else 0)
