#!/usr/bin/env python3
"""The maker's release step: update keys, the user-space archive, signatures and manifests.

  release.py keygen --secret-key F --public-key F
      A new key pair: F (secret: openssl's PKCS#8 PEM, mode 0600 in a 0700 folder; refused where a
      commit could take it: inside the source tree and not ignored by git) and the minisign public-key file, whose Base64 text is PALOMIRE_UPDATE_PUBKEY.
  release.py archive --build DIR --version V --out FILE [--program EXE] [--level N]
      The user-space install's package, palomire-V/ packed as tar (pax) and compressed with zstd:
      the build's install tree (cmake --install --strip) with the install and uninstall scripts.
      --program replaces bin/palomire (the tests' builds of other versions).
  release.py sign --secret-key F --public-key F --version V FILE
      FILE.minisig in minisign's prehashed form ("ED": Ed25519 over the BLAKE2b-512 digest), with
      the trusted comment "timestamp:T<TAB>file:NAME<TAB>version:V".
  release.py setup --program EXE --loader DLL --version V --out FILE
                   [--authenticode-cert P12 --authenticode-password-file F] [--timestamp-url URL]
                   [--wait-seconds N] [--no-compression]
      The Windows setup program (packaging/windows/palomire.nsi, made by makensis) holding EXE
      stripped, the WebView2 loader DLL and the licences. With a certificate (PKCS#12, its
      password in the file named, neither ever in the source tree), palomire.exe, the uninstaller
      and the setup are signed with Authenticode (osslsigncode, SHA-256), time-stamped when a
      time-stamp server is named.
  release.py authenticode --authenticode-cert P12 --authenticode-password-file F
                          [--timestamp-url URL] [--copy-to F2] FILE
      Signs FILE in place with Authenticode (and copies it to F2): what `setup` has makensis run
      on the uninstaller.
  release.py manifest --version V --out DIR [--notes TEXT] [--pub-date RFC3339]
                      BUNDLE=URL=FILE ...
      Both manifest forms for the packages named (each FILE beside its FILE.minisig): DIR/latest.json,
      the static form with a "linux-<arch>-BUNDLE" entry per Linux package ("tar", "deb") and, for
      the setup program ("nsis"), the entries "windows-x86_64-nsis" and "windows-x86_64", and the
      dynamic form of each package in DIR/<its first key>.json, for an update service that answers
      per installation kind.

Formats: https://jedisct1.github.io/minisign/ (public key "Ed" + key id + key; signature
"ED"/"Ed" + key id + signature, then the trusted comment and the global signature over the
signature and the trusted comment). Only openssl, tar and zstd are needed; the setup program needs
makensis, the mingw-w64 strip and, to sign, osslsigncode.
"""

import argparse
import base64
import hashlib
import io
import json
import os
import platform
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
USER_INSTALL = os.path.join(SOURCE, "packaging", "linux", "user-install")
SETUP_SCRIPT = os.path.join(SOURCE, "packaging", "windows", "palomire.nsi")
# The Windows build is for 64-bit x86 only.
WINDOWS_KEYS = {"nsis": ["windows-x86_64-nsis", "windows-x86_64"]}


def die(text):
    sys.exit("release: " + text)


def openssl(*args, data=None):
    result = subprocess.run(["openssl", *args], input=data, capture_output=True)
    if result.returncode != 0:
        die("openssl %s failed: %s" % (args[0], result.stderr.decode().strip()))
    return result.stdout


def raw_public_key(secret_key):
    # The SubjectPublicKeyInfo of an Ed25519 key is a fixed 12-byte header followed by the key.
    der = openssl("pkey", "-in", secret_key, "-pubout", "-outform", "DER")
    if len(der) != 44:
        die("%s is not an Ed25519 key" % secret_key)
    return der[12:]


def ed25519_sign(secret_key, message):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "message")
        with open(path, "wb") as f:
            f.write(message)
        signature = openssl("pkeyutl", "-sign", "-inkey", secret_key, "-rawin", "-in", path)
    if len(signature) != 64:
        die("openssl returned a signature of %d bytes" % len(signature))
    return signature


def read_public_key(path):
    """The key id and raw key of a minisign public-key file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if len(lines) < 2 or not lines[0].startswith("untrusted comment: "):
        die("%s is not a minisign public-key file" % path)
    line = base64.b64decode(lines[1], validate=True)
    if len(line) != 42 or line[:2] != b"Ed":
        die("%s is not a minisign Ed25519 public key" % path)
    return line[2:10], line[10:]


def public_key_file(key_id, key):
    # minisign prints the key id as the hex of the little-endian number it stores.
    return "untrusted comment: minisign public key %s\n%s\n" % (
        key_id[::-1].hex().upper(), base64.b64encode(b"Ed" + key_id + key).decode())


def could_be_committed(path):
    """Inside the source tree and not ignored by git (a build folder is ignored)."""
    real = os.path.realpath(path)
    source = os.path.realpath(SOURCE)
    if os.path.commonpath([real, source]) != source:
        return False
    try:
        ignored = subprocess.run(["git", "-C", source, "check-ignore", "-q", real],
                                 capture_output=True).returncode == 0
    except OSError:
        ignored = False
    return not ignored


def keygen(secret_key, public_key):
    if could_be_committed(secret_key):
        die("the secret key %s would lie in the source tree where a commit can take it; keep it "
            "outside the tree" % secret_key)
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
        die("%s does not belong to %s" % (secret_key, public_key))
    if "\n" in trusted_comment or "\r" in trusted_comment:
        die("the trusted comment must be one line")
    if legacy:
        algorithm, signed = b"Ed", message
    else:
        algorithm, signed = b"ED", hashlib.blake2b(message, digest_size=64).digest()
    signature = ed25519_sign(secret_key, signed)
    comment = trusted_comment.encode("utf-8")
    global_signature = ed25519_sign(secret_key, signature + comment)
    return ("untrusted comment: signature from palomire release secret key\n%s\n"
            "trusted comment: %s\n%s\n" % (
                base64.b64encode(algorithm + key_id + signature).decode(), trusted_comment,
                base64.b64encode(global_signature).decode()))


def release_comment(path, version):
    return "timestamp:%d\tfile:%s\tversion:%s" % (int(time.time()), os.path.basename(path), version)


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


def archive(build, version, out, program=None, level=19):
    top = "palomire-%s" % version
    with tempfile.TemporaryDirectory() as staging:
        tree = os.path.join(staging, top)
        subprocess.run(["cmake", "--install", build, "--prefix", tree, "--strip"], check=True,
                       stdout=subprocess.DEVNULL)
        target = os.path.join(tree, "bin", "palomire")
        if program:
            # A desktop program is its front end and the libraries beside it in the build folder:
            # the desktop library, which it looks for under its own name in ../libexec/palomire,
            # and the HTTP library that the desktop library loads from there.
            shutil.copyfile(program, target)
            subprocess.run(["strip", "--strip-unneeded", target], check=True)
            for kind in ("desktop", "http"):
                library = os.path.join(os.path.dirname(program),
                                       "lib%s-%s.so" % (os.path.basename(program), kind))
                if os.path.exists(library):
                    copied = os.path.join(tree, "libexec", "palomire", os.path.basename(library))
                    os.makedirs(os.path.dirname(copied), exist_ok=True)
                    shutil.copyfile(library, copied)
                    subprocess.run(["strip", "--strip-unneeded", copied], check=True)
        os.chmod(target, 0o755)
        # The install step's own cache of the build machine's desktop entries.
        cache = os.path.join(tree, "share", "applications", "mimeinfo.cache")
        if os.path.exists(cache):
            os.remove(cache)
        for name in ("install", "uninstall"):
            with open(os.path.join(USER_INSTALL, name), encoding="utf-8") as f:
                text = f.read().replace("@VERSION@", version)
            with open(os.path.join(tree, name), "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(os.path.join(tree, name), 0o755)
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH", time.time()))

        def normal(info):
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            if info.isfile():
                info.mode = 0o755 if info.mode & 0o111 else 0o644
            elif info.isdir():
                info.mode = 0o755
            return info

        buffer = io.BytesIO()
        with tarfile.open(fileobj=buffer, mode="w", format=tarfile.PAX_FORMAT) as tar:
            tar.add(tree, arcname=top, filter=normal)
    compressed = subprocess.run(["zstd", "-q", "-%d" % level, "-c"], input=buffer.getvalue(),
                                capture_output=True, check=True).stdout
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    with open(out + ".tmp", "wb") as f:
        f.write(compressed)
    os.replace(out + ".tmp", out)


def tool(*names):
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    die("%s is needed and not installed" % " or ".join(names))


class Authenticode:
    """Signs PE files with a PKCS#12 certificate whose password is read from a file."""

    def __init__(self, cert, password_file, timestamp_url=None, description="Palomire"):
        for path, what in ((cert, "certificate"), (password_file, "password file")):
            if not os.path.isfile(path):
                die("the Authenticode %s %s does not exist" % (what, path))
            if could_be_committed(path):
                die("the Authenticode %s %s lies in the source tree where a commit can take it; "
                    "keep it outside the tree" % (what, path))
        self.cert, self.password_file = os.path.abspath(cert), os.path.abspath(password_file)
        self.timestamp_url, self.description = timestamp_url, description
        self.osslsigncode = tool("osslsigncode")

    def sign(self, path):
        """Signs PATH in place: the signed bytes are written into the same file, since makensis
        reads the uninstaller it hands to !uninstfinalize back through the handle it holds."""
        signed = path + ".signed"
        command = [self.osslsigncode, "sign", "-pkcs12", self.cert, "-readpass", self.password_file,
                   "-h", "sha256", "-n", self.description, "-in", path, "-out", signed]
        if self.timestamp_url:
            command[2:2] = ["-t", self.timestamp_url]
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            if os.path.exists(signed):
                os.remove(signed)
            die("osslsigncode could not sign %s: %s" % (path, (result.stderr or result.stdout).strip()))
        with open(signed, "rb") as f:
            data = f.read()
        os.remove(signed)
        with open(path, "r+b") as f:
            f.write(data)
            f.truncate()


def setup(program, loader, version, out, signer=None, wait_seconds=None, compress=True):
    makensis = tool("makensis")
    strip = tool("x86_64-w64-mingw32-strip")
    program, loader, out = (os.path.abspath(p) for p in (program, loader, out))
    for path in (program, loader):
        if not os.path.isfile(path):
            die("%s does not exist" % path)
    with tempfile.TemporaryDirectory() as staging:
        shipped = os.path.join(staging, "palomire.exe")
        subprocess.run([strip, "--strip-unneeded", "-o", shipped, program], check=True)
        defines = {
            "VERSION": version,
            "PROGRAM": shipped,
            "LOADER": loader,
            "LICENSE": os.path.join(SOURCE, "LICENSE"),
            "FONT_LICENSE": os.path.join(SOURCE, "third_party", "font", "OFL.txt"),
            "LOADER_LICENSE": os.path.join(SOURCE, "third_party", "win32", "webview2", "LICENSE.txt"),
            "ICON": os.path.join(SOURCE, "icons", "icon.ico"),
            "OUTFILE": os.path.join(staging, "setup.exe"),
        }
        if not os.path.isfile(defines["LOADER_LICENSE"]):
            die("the WebView2 SDK's licence %s is missing" % defines["LOADER_LICENSE"])
        if wait_seconds is not None:
            defines["WAIT_SECONDS"] = str(int(wait_seconds))
        if not compress:
            defines["NO_COMPRESSION"] = "1"
        def makensis_run(values):
            command = [makensis, "-V2", "-INPUTCHARSET", "UTF8"]
            command += ["-D%s=%s" % item for item in values.items()]
            result = subprocess.run(command + [SETUP_SCRIPT], capture_output=True, text=True)
            if result.returncode != 0:
                die("makensis failed:\n%s%s" % (result.stdout, result.stderr))

        if signer:
            signer.sign(shipped)
            # The uninstaller a setup writes at install time carries no signature, so a signed
            # setup holds a signed one as a file: a first pass has makensis hand its uninstaller
            # to this script (!uninstfinalize), which signs it and keeps a copy.
            uninstaller = os.path.join(staging, "uninstall.exe")
            makensis_run({**defines, "OUTFILE": os.path.join(staging, "first-pass.exe"),
                          "SIGN_UNINSTALLER": " ".join('"%s"' % part for part in [
                              sys.executable, os.path.abspath(__file__), "authenticode",
                              "--authenticode-cert", signer.cert,
                              "--authenticode-password-file", signer.password_file,
                              *(["--timestamp-url", signer.timestamp_url]
                                if signer.timestamp_url else []),
                              "--copy-to", uninstaller, "%1"])})
            if not os.path.isfile(uninstaller):
                die("makensis did not hand over its uninstaller for signing")
            defines["SIGNED_UNINSTALLER"] = uninstaller
        makensis_run(defines)
        if signer:
            signer.sign(defines["OUTFILE"])
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
        shutil.copyfile(defines["OUTFILE"], out + ".tmp")
        os.replace(out + ".tmp", out)


def manifest(version, out, packages, notes=None, pub_date=None):
    arch = machine_arch()
    pub_date = pub_date or time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    platforms = {}
    os.makedirs(out, exist_ok=True)
    for spec in packages:
        parts = spec.split("=", 2)
        if len(parts) != 3:
            die("a package is named as BUNDLE=URL=FILE, not %s" % spec)
        bundle, url, path = parts
        if not url.startswith("https://"):
            die("the package URL %s does not use https" % url)
        with open(path + ".minisig", encoding="utf-8") as f:
            signature = f.read()
        if "\tversion:%s" % version not in signature and "version:%s\t" % version not in signature:
            die("%s.minisig is not signed for version %s" % (path, version))
        entry = {"url": url, "signature": b64_text(signature)}
        keys = WINDOWS_KEYS.get(bundle, ["linux-%s-%s" % (arch, bundle)])
        for key in keys:
            if key in platforms:
                die("two packages for %s" % key)
            platforms[key] = entry
        write_json(os.path.join(out, keys[0] + ".json"),
                   {"version": version, "notes": notes, "pub_date": pub_date, **entry})
    write_json(os.path.join(out, "latest.json"),
               {"version": version, "notes": notes, "pub_date": pub_date, "platforms": platforms})


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    k = commands.add_parser("keygen")
    k.add_argument("--secret-key", required=True)
    k.add_argument("--public-key", required=True)
    a = commands.add_parser("archive")
    a.add_argument("--build", required=True)
    a.add_argument("--version", required=True)
    a.add_argument("--out", required=True)
    a.add_argument("--program")
    a.add_argument("--level", type=int, default=19)
    s = commands.add_parser("sign")
    s.add_argument("--secret-key", required=True)
    s.add_argument("--public-key", required=True)
    s.add_argument("--version", required=True)
    s.add_argument("file")
    w = commands.add_parser("setup")
    w.add_argument("--program", required=True)
    w.add_argument("--loader", required=True)
    w.add_argument("--version", required=True)
    w.add_argument("--out", required=True)
    w.add_argument("--wait-seconds", type=int)
    w.add_argument("--no-compression", action="store_true")
    for c in (w, commands.add_parser("authenticode")):
        c.add_argument("--authenticode-cert")
        c.add_argument("--authenticode-password-file")
        c.add_argument("--timestamp-url")
    commands.choices["authenticode"].add_argument("--copy-to")
    commands.choices["authenticode"].add_argument("file")
    m = commands.add_parser("manifest")
    m.add_argument("--version", required=True)
    m.add_argument("--out", required=True)
    m.add_argument("--notes")
    m.add_argument("--pub-date")
    m.add_argument("packages", nargs="+")
    args = parser.parse_args()
    if args.command == "keygen":
        keygen(args.secret_key, args.public_key)
    elif args.command == "archive":
        archive(args.build, args.version, args.out, args.program, args.level)
    elif args.command in ("setup", "authenticode"):
        signer = None
        if args.authenticode_cert or args.authenticode_password_file:
            if not (args.authenticode_cert and args.authenticode_password_file):
                die("--authenticode-cert and --authenticode-password-file go together")
            signer = Authenticode(args.authenticode_cert, args.authenticode_password_file,
                                  args.timestamp_url)
        if args.command == "setup":
            setup(args.program, args.loader, args.version, args.out, signer, args.wait_seconds,
                  not args.no_compression)
        elif signer:
            signer.sign(args.file)
            if args.copy_to:
                shutil.copyfile(args.file, args.copy_to)
        else:
            die("authenticode needs --authenticode-cert and --authenticode-password-file")
    elif args.command == "sign":
        sign(args.secret_key, args.public_key, args.file, release_comment(args.file, args.version))
    else:
        manifest(args.version, args.out, args.packages, args.notes, args.pub_date)


if __name__ == "__main__":
    main()
