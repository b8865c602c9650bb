#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Shows the strict firmware's guards live: GuardProbe (the ESP's boot
application) makes one planted fault per run, and the strict image must
stop each in its exception handler with the page fault its guard causes
(a pool overrun: a Heap Guard guard page; a null read: page 0), before the
probe's "survived" line. The spliced RELEASE image, which has no guards,
runs each probe to its end: the fault is real and only the guards catch it.
Exits non-zero when any of this is not so.

  run-guard-probe.py --build BUILD [--firmware strict] [--keep-logs DIR]
"""
import argparse
import os
import shutil
import sys
import tempfile

import treepath  # noqa: F401  (the tree on the import path)
from bench.ovmf.runner import firmware_log
from bench.ovmf.runner.machine import Machine


SECONDS = 120
STALL_SECONDS = 30
# Each probe, and the part of the exception's description its guard gives.
PROBES = {"pool": "a page not present (a Heap Guard guard page", "null": "in page 0 (null-pointer detection)"}


def run_probe(build, firmware, mode, work, keep):
    """Boots the probe once; returns (the probe's lines, the firmware's faults, QEMU's hang)."""
    machine = Machine.for_firmware(build, os.path.join(work, f"{firmware}-{mode}"), firmware,
                                   {os.path.join("EFI", "BOOT", "BOOTX64.EFI"): os.path.join(build, "GuardProbe.efi")})
    status, log, serial = machine.boot(SECONDS, {"guard": mode}, stall=STALL_SECONDS)
    if keep:
        with open(os.path.join(keep, f"{firmware}-{mode}.log"), "w") as out:
            out.write(log + serial)
    said = [line.strip() for line in log.splitlines() if line.startswith("GuardProbe ")]
    return said, firmware_log.problems(log + "\n" + serial), machine.hang if status is None else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--keep-logs", help="a folder for the runs' logs")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    work = tempfile.mkdtemp(prefix="featuresync-guards-")
    problems = []
    try:
        for mode, guard in PROBES.items():
            said, faults, hang = run_probe(build, "strict", mode, work, args.keep_logs)
            caught = [fault for fault in faults if "CPU exception 0E" in fault and guard in fault]
            print(f"strict  {mode}: {'caught: ' + caught[0] if caught else 'NOT CAUGHT'}")
            if f"GuardProbe {mode} start" not in said:
                problems.append(f"strict {mode}: the probe never reached its fault ({said or 'no lines'})")
            elif f"GuardProbe {mode} survived" in said or not caught:
                problems.append(f"strict {mode}: the fault went uncaught (probe: {said}; firmware: {faults}; "
                                f"QEMU: {hang or 'shut down'})")
            said, faults, hang = run_probe(build, "spliced", mode, work, args.keep_logs)
            print(f"spliced {mode}: {'ran on' if f'GuardProbe {mode} survived' in said else 'STOPPED'}")
            if f"GuardProbe {mode} survived" not in said or faults or hang:
                problems.append(f"spliced {mode}: the probe did not run to its end without guards "
                                f"(probe: {said}; firmware: {faults}; QEMU: {hang or 'shut down'})")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if problems:
        print("\nFAILED:\n  " + "\n  ".join(problems))
        return 1
    print("\nthe strict firmware's guards stop both planted faults; the RELEASE image does not")
    return 0


if __name__ == "__main__":
    sys.exit(main())
