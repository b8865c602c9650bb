# SPDX-License-Identifier: BSD-2-Clause-Patent
"""PCR1 on the measured platform (strict-measured: EDK II's SMBIOS
measurement and a TPM), shown not to depend on the driver (run-measured.py
is its command line): a plan whose boots settle different feature bits,
one whose entry point fails among them, Linux reading PCR1 after each
(planrun.py, judged as every plan, each reading replayed and its SMBIOS
event held against the filtered table); then the same platform without the
stand-in and the driver (the flavour's bare image, Linux started by
LinuxStart.efi), read the same way. PCR1 must read the same everywhere.
"""
import argparse
import os
import shutil
import tempfile

from bench.ovmf.linux import os_report
from bench.ovmf.runner import bootreport, firmware_log, hostside, measured_boot, planrun
from bench.ovmf.runner.machine import BARE_MEASURED, Machine
from bench.tables import tables

FIRMWARE = "strict-measured"
# Feature bits (capability, state) 0 1, then 1 0, then the table as
# published (the entry point fails: no edit), then 1 1.
PLAN = "1(look)0(look)x(look)1(look)"
LINUX_START = "LinuxStart.efi"


def bare_reading(build, timeout):
    """What Linux reads of the TPM on the bare image: (measured_boot.Reading, problems)."""
    work = tempfile.mkdtemp(prefix="featuresync-bare-")
    try:
        code, variables = BARE_MEASURED.images(build)
        esp = {os.path.join("EFI", "BOOT", "BOOTX64.EFI"): os.path.join(build, LINUX_START)}
        for name in ("vmlinuz", "initrd.img"):
            esp[name] = os.path.join(build, "linux", name)
        machine = Machine(work, code, variables, esp, smbios_blob=os.path.join(build, tables.FACTS["SIGNATURE_BLOB"]),
                          options=BARE_MEASURED.options(), tpm=True)
        status, log, serial = machine.boot(timeout, stall=planrun.STALL_SECONDS)
        hang = machine.hang
    finally:
        shutil.rmtree(work, ignore_errors=True)
    problems = [f"a hang: QEMU {hang}"] if status is None else (
        [f"QEMU exited with status {status}"] if status != 0 else [])
    problems += [f"the firmware: {fault}" for fault in firmware_log.problems(log + "\n" + serial)]
    linux = os_report.parse(serial)
    if not linux["done"] or not linux["tpm"]:
        return None, problems + ["Linux did not read the table and the TPM"]
    reading = measured_boot.judge_reading(linux["tpm"][0], BARE_MEASURED.measures_smbios)
    return reading, problems + reading.problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder (make edk2-platform built the images)")
    parser.add_argument("--hostrun", required=True, help="the host model's FeatureSyncHostRun")
    parser.add_argument("--plan", default=PLAN, help=f"the plan on {FIRMWARE} (default {PLAN})")
    parser.add_argument("--timeout", type=int, default=400, help="seconds before QEMU counts as hung")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)
    try:
        planned = planrun.describe(args.hostrun, args.plan)
    except hostside.HostSideError as error:
        parser.error(f"--plan {args.plan}: {error}")
    run_args = argparse.Namespace(build=args.build, plan=args.plan, firmware=FIRMWARE, timeout=args.timeout,
                                  linux=False, tpm=True, keep_log=None, hostrun=args.hostrun)
    status, readings, boots = planrun.run(run_args, planned)
    problems = [] if status == 0 else ["the plan's run failed (above)"]
    if not readings:
        problems.append("Linux read PCR1 after no boot")
    print(f"\nwithout the stand-in and the driver ({os.path.basename(BARE_MEASURED.code)}):")
    bare, bare_problems = bare_reading(args.build, args.timeout)
    problems += [f"the bare image: {problem}" for problem in bare_problems]
    if bare is not None:
        print(bootreport.format_measurements(bare), end="")
        readings = dict(readings, bare=bare)
    print(f"\nPCR1 ({measured_boot.BANK}) on {FIRMWARE}:")
    for boot, reading in readings.items():
        seen = boots.get(boot, {})
        bits = (f"capability bit {seen.get('cap_after')}, state bit {seen.get('statebit_after')}"
                if boot != "bare" else "no driver")
        value = reading.pcrs.get(measured_boot.BANK)
        smbios = ", ".join(f"SMBIOS event {event.number} over {len(measured)} bytes"
                           for event, measured, _ in reading.smbios if measured is not None)
        print(f"  {'boot ' + str(boot) if boot != 'bare' else 'bare image':<11} {bits:<32} "
              f"{value.hex() if value else '-'}  {smbios}")
    problems += measured_boot.across_boots(readings)
    if problems:
        print("\nFAILED:")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"\nPCR1 reads the same after every boot and without the driver; the SMBIOS event's digests are "
          f"those of the table Linux read, filtered")
    return 0
