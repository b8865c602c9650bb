#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots OVMF with Secure Boot enforcing (the snakeoil db) once, with the
signed Secure Boot check as the boot option, and exits non-zero unless the
firmware loaded and started the signed driver, the driver's start-up and
feature-ready callback ran, and LoadImage refused every copy it must refuse.

The ESP holds, beside the check application (EFI/BOOT/BOOTX64.EFI):
  FeatureSyncDxe.signed.efi     the driver signed with the db's key
  FeatureSyncDxe.unsigned.efi   the driver as linked
  FeatureSyncDxe.altered.efi    the signed driver with its first code byte changed
  FeatureSyncDxe.other-key.efi  the driver signed with a key made for this run
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import treepath  # the tree on the import path, and its root
from bench.ovmf.runner import lines
from bench.ovmf.runner.machine import SMM_OPTIONS, Machine, find_firmware


SNAKEOIL_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
EFI_ACCESS_DENIED = 0x800000000000000F

# What each Secure Boot check line must say, and how the report names it.
EXPECTED = [
    ("secure-boot", 1, "SecureBoot variable"),
    ("setup-mode", 0, "SetupMode variable"),
    ("state-before", -1, "state variable before the driver started"),
    ("signed-load", 0, "LoadImage of the signed driver"),
    ("signed-start", 0, "StartImage of the signed driver"),
    ("feature-ready", 0, "installing the feature-state and feature-ready protocols"),
    ("state-after", 1, "state variable after feature-ready"),
    ("unsigned-load", EFI_ACCESS_DENIED, "LoadImage of the unsigned copy"),
    ("altered-load", EFI_ACCESS_DENIED, "LoadImage of the copy altered after signing"),
    ("other-key-load", EFI_ACCESS_DENIED, "LoadImage of the copy signed with another key"),
    ("done", 1, "the check application finished"),
]


def fail(message):
    sys.exit(f"run-secure-boot: {message}")


def entry_code_offset(image):
    """The file offset of the image's entry point: a byte of code that the
    signature covers."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        fail("the driver image is not a PE image")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    (entry,) = struct.unpack_from("<I", image, pe + 24 + 16)
    table = pe + 24 + optional_size
    for index in range(sections):
        size, address, raw_size, raw_pointer = struct.unpack_from("<IIII", image, table + 40 * index + 8)
        if address <= entry < address + min(size, raw_size):
            return raw_pointer + entry - address
    fail("the driver's entry point lies in no section's file data")


def prepare_esp(args, work):
    """The ESP's files, {path in the ESP: file}: the check application and the four copies."""
    copies = os.path.join(work, "copies")
    os.makedirs(copies)
    with open(args.driver, "rb") as source:
        altered = bytearray(source.read())
    altered[entry_code_offset(altered)] ^= 0x01
    altered_path = os.path.join(copies, "FeatureSyncDxe.altered.efi")
    with open(altered_path, "wb") as out:
        out.write(altered)
    # The change must lie under the signature, or the case proves nothing.
    if subprocess.run(["sbverify", "--cert", args.cert, altered_path],
                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0:
        fail("the altered copy still verifies; the change is not covered by the signature")

    keys = os.path.join(work, "other-key")
    os.makedirs(keys)
    key, cert = os.path.join(keys, "key.pem"), os.path.join(keys, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=FeatureSync key outside the db", "-keyout", key, "-out", cert],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    other = os.path.join(copies, "FeatureSyncDxe.other-key.efi")
    sign_image = os.path.join(treepath.ROOT, "package", "signing", "sign-image.sh")
    subprocess.run([sign_image, "--key", key, "--cert", cert, "--work", keys, args.unsigned, other],
                   stdout=subprocess.DEVNULL, check=True)
    return {os.path.join("EFI", "BOOT", "BOOTX64.EFI"): args.check_app,
            "FeatureSyncDxe.signed.efi": args.driver,
            "FeatureSyncDxe.unsigned.efi": args.unsigned,
            "FeatureSyncDxe.altered.efi": altered_path,
            "FeatureSyncDxe.other-key.efi": other}


def boot(args, work, esp_files):
    """Runs QEMU once with Secure Boot enforcing; returns the debug console's text and whether QEMU hung."""
    machine = Machine(work, find_firmware("OVMF_CODE_4M.secboot.fd"), find_firmware("OVMF_VARS_4M.snakeoil.fd"),
                      esp_files, options=SMM_OPTIONS, memory=256)
    status, text, _ = machine.boot(args.timeout)
    if status not in (0, None):
        fail(f"QEMU exited with status {status}")
    if args.keep_log:
        with open(args.keep_log, "w") as out:
            out.write(text)
    return text, status is None


def shown(key, value):
    if value is None:
        return "not reported"
    if key.endswith("-load") or key.endswith("-start") or key == "feature-ready":
        return f"0x{value:x}"
    return "absent" if value == -1 else str(value)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder")
    parser.add_argument("--check-app", help="the boot option (default: BUILD/secureboot/SecureBootCheck.signed.efi)")
    parser.add_argument("--driver", help="the signed driver (default: BUILD/secureboot/FeatureSyncDxe.signed.efi)")
    parser.add_argument("--unsigned", help="the unsigned driver (default: BUILD/FeatureSyncDxe.efi)")
    parser.add_argument("--cert", default=SNAKEOIL_CERT, help="the certificate the db holds")
    parser.add_argument("--timeout", type=int, default=240, help="seconds before QEMU counts as hung")
    parser.add_argument("--keep-log", help="copy the firmware's debug console log here")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    args.check_app = args.check_app or os.path.join(build, "secureboot", "SecureBootCheck.signed.efi")
    args.driver = args.driver or os.path.join(build, "secureboot", "FeatureSyncDxe.signed.efi")
    args.unsigned = args.unsigned or os.path.join(build, "FeatureSyncDxe.efi")
    for path in (args.check_app, args.driver, args.unsigned, args.cert):
        if not os.path.exists(path):
            fail(f"{path} not found; build first")

    work = tempfile.mkdtemp(prefix="featuresync-secureboot-")
    try:
        text, hung = boot(args, work, prepare_esp(args, work))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    seen = lines.secure_boot(text)
    problems = []
    if hung:
        problems.append(f"QEMU did not shut down within {args.timeout} s")
    if not seen:
        # Nothing to list line by line: the firmware never ran the check.
        problems.append("the check application never ran (the firmware refused it, or did not boot it)")
    for key, want, name in EXPECTED if seen else []:
        value = seen.get(key)
        mark = "ok" if value == want else "WRONG"
        print(f"  {mark:5} {name}: {shown(key, value)}")
        if value != want:
            problems.append(f"{name} is {shown(key, value)}, expected {shown(key, want)}")
    if problems:
        print("\nFAILED: Secure Boot did not hold:")
        for problem in problems:
            print("  " + problem)
        return 1
    print("\nSecure Boot enforcing: the signed driver loaded, started and ran; "
          "the unsigned, altered and foreign copies were refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
