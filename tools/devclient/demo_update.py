#!/usr/bin/env python3
"""Update signing for the demo: minisign key pairs and signatures made with openssl's Ed25519.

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
import base64
import hashlib
import json
import os
import platform
import subprocess
import sys
import tempfile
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


def openssl(*args, data=None):
    result = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if result.returncode != 0:
        sys.exit("demo_update: openssl %s failed: %s" % (args[0], result.stderr.decode().strip()))
    return result.stdout


def raw_public_key(secret_key):
    # The SubjectPublicKeyInfo of an Ed25519 key is a fixed 12-byte header followed by the key.
    der = openssl("pkey", "-in", secret_key, "-pubout", "-outform", "DER")
    if len(der) != 44:
        sys.exit("demo_update: %s is not an Ed25519 key" % secret_key)
    return der[12:]


def ed25519_sign(secret_key, message):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "message")
        with open(path, "wb") as f:
            f.write(message)
        signature = openssl("pkeyutl", "-sign", "-inkey", secret_key, "-rawin", "-in", path)
    if len(signature) != 64:
        sys.exit("demo_update: openssl returned a signature of %d bytes" % len(signature))
    return signature


def read_public_key(path):
    """The key id and raw key of a minisign public-key file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if len(lines) < 2 or not lines[0].startswith("untrusted comment: "):
        sys.exit("demo_update: %s is not a minisign public-key file" % path)
    line = base64.b64decode(lines[1], validate=True)
    if len(line) != 42 or line[:2] != b"Ed":
        sys.exit("demo_update: %s is not a minisign Ed25519 public key" % path)
    return line[2:10], line[10:]


def public_key_file(key_id, key):
    # minisign prints the key id as the hex of the little-endian number it stores.
    return "untrusted comment: minisign public key %s\n%s\n" % (
        key_id[::-1].hex().upper(), base64.b64encode(b"Ed" + key_id + key).decode())


def keygen(secret_key, public_key):
    folder = os.path.dirname(os.path.abspath(secret_key))
    os.makedirs(folder, mode=0o700, exist_ok=True)
    os.chmod(folder, 0o700)
    old_umask = os.umask(0o077)
    try:
        openssl("genpkey", "-algorithm", "ed25519", "-out", secret_key)
    finally:
        os.umask(old_umask)
    os.chmod(secret_key, 0o600)
    with open(public_key, "w", encoding="utf-8") as f:
        f.write(public_key_file(os.urandom(8), raw_public_key(secret_key)))


def signature_file(secret_key, public_key, message, trusted_comment, legacy=False):
    key_id, key = read_public_key(public_key)
    if raw_public_key(secret_key) != key:
        sys.exit("demo_update: %s does not belong to %s" % (secret_key, public_key))
    if "\n" in trusted_comment or "\r" in trusted_comment:
        sys.exit("demo_update: the trusted comment must be one line")
    if legacy:
        algorithm, signed = b"Ed", message
    else:
        algorithm, signed = b"ED", hashlib.blake2b(message, digest_size=64).digest()
    signature = ed25519_sign(secret_key, signed)
    comment = trusted_comment.encode("utf-8")
    global_signature = ed25519_sign(secret_key, signature + comment)
    return ("untrusted comment: signature from palomire demo_update secret key\n%s\n"
            "trusted comment: %s\n%s\n" % (
                base64.b64encode(algorithm + key_id + signature).decode(), trusted_comment,
                base64.b64encode(global_signature).decode()))


def sign(secret_key, public_key, path, trusted_comment=None, legacy=False):
    with open(path, "rb") as f:
        message = f.read()
    if trusted_comment is None:
        trusted_comment = "timestamp:%d\tfile:%s" % (int(time.time()), os.path.basename(path))
    text = signature_file(secret_key, public_key, message, trusted_comment, legacy)
    with open(path + ".minisig", "w", encoding="utf-8") as f:
        f.write(text)
    return text


def b64_text(text):
    return base64.b64encode(text.encode("utf-8")).decode()


def machine_arch():
    # The names the updater fills {{arch}} with.
    machine = platform.machine().lower()
    return {"amd64": "x86_64", "arm64": "aarch64"}.get(machine, machine)


def write_json(path, value):
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
        f.write("\n")
    os.replace(path + ".tmp", path)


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
