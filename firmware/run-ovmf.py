#!/usr/bin/env python3
"""Boots FeatureSyncDxe in OVMF under QEMU through a plan of consecutive boots
of one machine, prints a report per boot read from the firmware, and exits
non-zero when the firmware did not do what the driver's rules expect.

A plan has one letter per boot:
  1  the platform makes the feature ready with the feature on
  0  ... with the feature off
  -  the platform never makes the feature ready
  x  the driver cannot join ready-to-boot, so its entry point fails; the
     platform then makes the feature ready (on) and boots regardless

The first boot of a fresh machine provisions the run (a Driver#### option
for the platform stand-in) and resets; it is not reported.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

OVMF_DIRS = ["/usr/share/OVMF", "/usr/share/ovmf"]
EFI_OUT_OF_RESOURCES = 0x8000000000000009


def find_firmware(name):
    for directory in OVMF_DIRS:
        path = os.path.join(directory, name)
        if os.path.exists(path):
            return path
    sys.exit(f"run-ovmf: {name} not found; install Debian's ovmf package")


def signature_structure():
    """The platform's signature structure as a raw SMBIOS blob: capability
    dword at byte 4 (bit 13 set), state byte at 16, "wZel" at 36."""
    formatted = bytearray(range(0x40, 0x40 + 36))
    formatted[0:4] = struct.pack("<I", 0x5A5A2011)
    formatted[12] = 0x41
    formatted[32:36] = b"wZel"
    return bytes([0xC8, 4 + len(formatted)]) + struct.pack("<H", 0xC800) + bytes(formatted) + b"\0\0"


def expected_boots(plan, signals):
    """What each boot must show, by the driver's rules, from a fresh machine,
    given how many times the boot manager signalled ready-to-boot in each."""
    state, enable, option = None, 0, 1
    boots = []
    for letter, count in zip(plan, signals):
        boot = {"state_start": -1 if state is None else state}
        # Start-up.
        wrote = state == 1
        if state == 1:
            enable = 1
        clear = 1 if state is None else (0 if enable == 1 else 1)
        boot["wrote_setup"] = int(wrote)
        failing = letter == "x"
        boot["entry_failed"] = int(failing)
        # Feature ready.
        recorded = letter in "01"
        if recorded:
            state = int(letter)
            if state == 0 and option != 0:
                option = 0
        boot["recorded"] = int(recorded)
        boot["state_seen"] = state if recorded else -1
        # Ready to boot (the table is rebuilt each boot with the capability bit
        # set). Every signal patches again until the capability bit is clear.
        patched = count > 0 and not failing and state is not None
        brackets = (1 if clear == 1 else count) if patched else 0
        boot["unlocks"] = boot["locks"] = brackets
        boot["cap_before"], boot["statebit_before"] = 1, 0
        boot["cap_after"] = 0 if patched and clear == 1 else 1
        boot["statebit_after"] = 1 if patched and state else 0
        boot["state_end"] = -1 if state is None else state
        boot["setup123"], boot["setup124"] = enable, option
        boots.append(boot)
    return boots


def parse_log(text):
    boots, provisioned = {}, False
    for line in text.splitlines():
        fields = line.strip().split()
        if len(fields) != 4 or fields[0] != "FSR":
            continue
        boot, key, value = int(fields[1]), fields[2], fields[3]
        if boot == 0:
            provisioned |= key == "provisioned"
            if key != "provisioned":
                boots.setdefault(0, {})[key] = value
            continue
        boots.setdefault(boot, {})[key] = int(value, 16) if value.startswith("0x") else int(value)
    return provisioned, boots


def byte_text(value):
    return "absent" if value < 0 else str(value)


def format_boot(number, seen):
    recorded = (f"signalled; members saw state {byte_text(seen['state_seen'])}"
                if seen["recorded"] else "not signalled")
    return (f"boot {number}: entry status 0x{seen['entry']:x}\n"
            f"  state variable     {byte_text(seen['state_start'])} at start-up, "
            f"{byte_text(seen['state_end'])} at the end\n"
            f"  Setup              start-up {'wrote' if seen['wrote_setup'] else 'did not write'} it; "
            f"byte 123 = {seen['setup123']}, byte 124 = {seen['setup124']}\n"
            f"  feature recorded   {recorded}\n"
            f"  ready-to-boot      signalled {seen['ready_to_boot']} time(s)\n"
            f"  capability bit     {seen['cap_before']} -> {seen['cap_after']}\n"
            f"  state bit          {seen['statebit_before']} -> {seen['statebit_after']}\n"
            f"  legacy region      {seen['unlocks']} unlock, {seen['locks']} lock\n")


def check_boot(number, seen, want):
    problems = []
    if seen.get("load") != 0:
        problems.append(f"LoadImage of the driver failed: 0x{seen.get('load', 0):x}")
    if seen.get("base", 0) == 0:
        problems.append("the driver's load address is unknown")
    failed = seen.get("entry", 0) != 0
    if bool(want["entry_failed"]) != failed:
        problems.append(f"entry status 0x{seen.get('entry', 0):x}")
    if want["entry_failed"] and seen.get("entry") != EFI_OUT_OF_RESOURCES:
        problems.append("a failed ready-to-boot registration must be the driver's status")
    if not seen.get("ranges_ok"):
        problems.append("an UnLock or Lock did not cover E0000h-FFFFFh exactly")
    for key, value in want.items():
        if key != "entry_failed" and seen.get(key) != value:
            problems.append(f"{key} is {seen.get(key)}, expected {value}")
    return [f"boot {number}: {problem}" for problem in problems]


def run(args):
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="featuresync-ovmf-")
    try:
        esp = os.path.join(work, "esp")
        os.makedirs(os.path.join(esp, "EFI", "BOOT"))
        shutil.copy(os.path.join(build, "FeatureSyncDxe.efi"), esp)
        shutil.copy(os.path.join(build, "PlatformStandIn.efi"), esp)
        shutil.copy(os.path.join(build, "RunReport.efi"), os.path.join(esp, "EFI", "BOOT", "BOOTX64.EFI"))
        variables = os.path.join(work, "vars.fd")
        shutil.copy(find_firmware("OVMF_VARS_4M.fd"), variables)  # fresh per run
        blob = os.path.join(work, "signature.smbios")
        with open(blob, "wb") as out:
            out.write(signature_structure())
        log = os.path.join(work, "debug.log")
        command = [
            "qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", "256",
            "-display", "none", "-serial", "null", "-monitor", "none", "-net", "none",
            "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={find_firmware('OVMF_CODE_4M.fd')}",
            "-drive", f"if=pflash,format=raw,unit=1,file={variables}",
            "-drive", f"format=raw,file=fat:rw:{esp}",
            "-smbios", f"file={blob}",
            "-fw_cfg", f"name=opt/featuresync/plan,string={args.plan}",
            "-debugcon", f"file:{log}", "-global", "isa-debugcon.iobase=0x402",
        ]
        try:
            subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, timeout=args.timeout, check=True)
            hung = False
        except subprocess.TimeoutExpired:
            hung = True
        except subprocess.CalledProcessError as error:
            sys.stderr.write(error.stderr.decode(errors="replace"))
            print(f"run-ovmf: QEMU exited with status {error.returncode}")
            return 1
        with open(log, errors="replace") as source:
            provisioned, boots = parse_log(source.read())
        if args.keep_log:
            shutil.copy(log, args.keep_log)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    problems = []
    if hung:
        problems.append(f"QEMU did not shut down within {args.timeout} s")
    if not provisioned:
        problems.append("the run was never provisioned (the report application did not start)")
    if 0 in boots:
        problems.append(f"the platform stand-in failed: {boots[0]}")
    signals = [boots.get(number, {}).get("ready_to_boot", 0) for number in range(1, len(args.plan) + 1)]
    report = ""
    for number, want in enumerate(expected_boots(args.plan, signals), start=1):
        seen = boots.get(number)
        if seen is None or "done" not in seen:
            problems.append(f"boot {number} did not complete its report")
            continue
        report += format_boot(number, seen)
        problems += check_boot(number, seen, want)
    print(report, end="")
    if args.compare_host and not problems:
        # The host model, given the same plan and the same ready-to-boot
        # signals, must tell the same story as the firmware.
        host = subprocess.run([args.compare_host, args.plan, "".join(str(n) for n in signals)],
                              capture_output=True, text=True, check=True).stdout
        if host != report:
            problems.append("the host model disagrees with OVMF; the host model says:\n" + host)
        else:
            print("\nthe host model agrees with OVMF on every boot")
    if problems:
        print("\nFAILED: the firmware did not do what the report expects:")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"\nall {len(args.plan)} boots as expected")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder holding the .efi images")
    parser.add_argument("--plan", default="10-", help="one letter per boot: 1, 0, - or x")
    parser.add_argument("--timeout", type=int, default=300, help="seconds before QEMU counts as hung")
    parser.add_argument("--keep-log", help="copy the firmware's debug console log here")
    parser.add_argument("--compare-host", metavar="HOSTRUN",
                        help="also run the host model's FeatureSyncHostRun and require the same report")
    args = parser.parse_args()
    if not args.plan or len(args.plan) > 16 or set(args.plan) - set("10-x"):
        parser.error("the plan is 1 to 16 letters of 1, 0, - and x")
    sys.exit(run(args))


if __name__ == "__main__":
    main()
