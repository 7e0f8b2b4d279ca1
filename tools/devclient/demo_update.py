#!/usr/bin/env python3
"""Update signing for the demo, with the release step's own key and signature code (tools/release).

  demo_update.py keygen --secret-key F --public-key F
      A new key pair: F (secret, openssl's PKCS#8 PEM, mode 0600 in a 0700 folder) and the minisign
      public-key file.
  demo_update.py sign --secret-key F --public-key F [--trusted-comment T] [--legacy] FILE
      Writes FILE.minisig, a minisign signature file: "ED" (Ed25519 over the BLAKE2b-512 digest of
      FILE, as minisign signs by default) or, with --legacy, "Ed" (over FILE itself).
  demo_update.py prepare --out DIR --origin https://127.0.0.1:PORT --current-version V
      Everything the demo needs below DIR, made once and kept across runs: the test certificate
      authority and server certificate (pki/), the update key pair (keys/), a signed demo package
      and both manifests (updates/), the server's route table (routes.json) and the build settings
      of the demo variant (settings/).

Formats: https://jedisct1.github.io/minisign/ (public key "Ed" + key id + key; signature "ED"/"Ed"
+ key id + signature, then the trusted comment and the global signature over the signature and
the trusted comment). The secret key never leaves the build folder; nothing here is committed.
"""

import argparse
import hashlib
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
HTTPS_SERVER = os.path.join(SOURCE, "tests", "support", "https_server.py")

# The demo offers this version to the demo build (whose own version is older).
DEMO_VERSION = "2.14.0"
DEMO_NOTES = "Demo release: a package signed at set-up time with the demo's own key."
# The package is large enough that the progress bar visibly moves: the server sends it in slow chunks.
DEMO_PACKAGE_SIZE = 3 * 1024 * 1024
DEMO_CHUNK_SIZE = 64 * 1024
DEMO_CHUNK_DELAY_MS = 40


sys.path.insert(0, os.path.join(SOURCE, "tools", "release"))
from release import b64_text, keygen, machine_arch, sign, write_json  # noqa: E402


def demo_package(path):
    # "MZ" makes the updater take it for a setup program; the rest says what it is and pads it with
    # reproducible bytes. It is not a real installer: the Linux build refuses to start it.
    text = ("MZ\nPalomire demo update %s. This file is not an installer: it exists to be "
            "downloaded, verified and refused at install time on Linux.\n" % DEMO_VERSION).encode()
    filler = bytearray()
    block = hashlib.sha512(b"palomire demo package").digest()
    while len(text) + len(filler) < DEMO_PACKAGE_SIZE:
        block = hashlib.sha512(block).digest()
        filler += block
    with open(path, "wb") as f:
        f.write(text + bytes(filler[:DEMO_PACKAGE_SIZE - len(text)]))


def prepare(out, origin, current_version):
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    pki = os.path.join(out, "pki")
    subprocess.run([sys.executable, HTTPS_SERVER, "--pki", pki, "--make-pki"], check=True)

    keys = os.path.join(out, "keys")
    secret_key = os.path.join(keys, "update-key.pem")
    public_key = os.path.join(keys, "update-key.pub")
    if not (os.path.exists(secret_key) and os.path.exists(public_key)):
        keygen(secret_key, public_key)

    updates = os.path.join(out, "updates")
    os.makedirs(updates, exist_ok=True)
    package_name = "palomire-demo-%s-setup.exe" % DEMO_VERSION
    package = os.path.join(updates, package_name)
    if not os.path.exists(package):
        demo_package(package)
    signature_path = package + ".minisig"
    # Signed again whenever the key is newer than the signature (a fresh key pair).
    if (not os.path.exists(signature_path)
            or os.path.getmtime(signature_path) < os.path.getmtime(public_key)):
        sign(secret_key, public_key, package,
             "timestamp:%d\tfile:%s\tversion:%s" % (int(time.time()), package_name, DEMO_VERSION))
    with open(signature_path, encoding="utf-8") as f:
        signature = b64_text(f.read())

    arch = machine_arch()
    package_url = "%s/updates/%s" % (origin, package_name)
    pub_date = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(os.path.getmtime(signature_path)))
    entry = {"url": package_url, "signature": signature}
    # The first endpoint answers the dynamic form, the second the static one with a platform map.
    write_json(os.path.join(updates, "manifest.json"),
               {"version": DEMO_VERSION, "notes": DEMO_NOTES, "pub_date": pub_date, **entry})
    write_json(os.path.join(updates, "latest.json"),
               {"version": DEMO_VERSION, "notes": DEMO_NOTES, "pub_date": pub_date,
                "platforms": {"linux-%s" % arch: entry, "demo-custom": entry}})
    json_headers = {"Content-Type": "application/json"}
    # Absolute file names, so that the tour can copy the table next to its own routes.
    write_json(os.path.join(out, "routes.json"), {
        "/updates/linux/%s/%s" % (arch, current_version): {"headers": json_headers,
                                            "body_file": os.path.join(updates, "manifest.json")},
        "/updates/latest.json": {"headers": json_headers,
                                 "body_file": os.path.join(updates, "latest.json")},
        "/updates/" + package_name: {
            "headers": {"Content-Type": "application/octet-stream"},
            "body_file": package, "chunk_size": DEMO_CHUNK_SIZE,
            "chunk_delay_ms": DEMO_CHUNK_DELAY_MS},
    })

    settings = os.path.join(out, "settings")
    os.makedirs(settings, exist_ok=True)
    with open(public_key, encoding="utf-8") as f:
        pubkey_b64 = b64_text(f.read())
    endpoints = ["%s/updates/{{target}}/{{arch}}/{{current_version}}" % origin,
                 "%s/updates/latest.json" % origin]
    for name, value in (("pubkey", pubkey_b64), ("endpoints", ";".join(endpoints)),
                        ("origin", origin)):
        with open(os.path.join(settings, name), "w", encoding="utf-8") as f:
            f.write(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    k = commands.add_parser("keygen")
    k.add_argument("--secret-key", required=True)
    k.add_argument("--public-key", required=True)
    s = commands.add_parser("sign")
    s.add_argument("--secret-key", required=True)
    s.add_argument("--public-key", required=True)
    s.add_argument("--trusted-comment")
    s.add_argument("--legacy", action="store_true")
    s.add_argument("file")
    p = commands.add_parser("prepare")
    p.add_argument("--out", required=True)
    p.add_argument("--origin", required=True)
    p.add_argument("--current-version", required=True, help="the demo build's own version")
    args = parser.parse_args()
    if args.command == "keygen":
        keygen(args.secret_key, args.public_key)
    elif args.command == "sign":
        sign(args.secret_key, args.public_key, args.file, args.trusted_comment, args.legacy)
    else:
        prepare(args.out, args.origin, args.current_version)


if __name__ == "__main__":
    main()
