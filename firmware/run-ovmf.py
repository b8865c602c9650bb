#!/usr/bin/env python3
"""Boots FeatureSyncDxe in real firmware: Debian's OVMF code image with the
driver and the platform stand-in added to its DXE volume (build/OVMF_CODE.fd),
under QEMU, through a plan of consecutive boots of one machine. The DXE core
dispatches both from the volume; the ESP's removable-media application
reports each boot over the debug console. Prints a report per boot and exits
non-zero when the firmware did not do what the driver's rules expect, or
when the host model tells another story.

A plan has one letter per boot:
  1  the platform makes the feature ready with the feature on
  0  ... with the feature off
  -  the platform never makes the feature ready
  x  the driver cannot join ready-to-boot, so its entry point fails; the
     platform then makes the feature ready (on) and boots regardless

With --linux the last boot goes on into Linux, whose dmidecode reads the
signature structure back (through sysfs, and from the F segment through
/dev/mem); the bits it shows must be those the last boot's report gives.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "linux"))
import bootreport  # noqa: E402
from ovmf import Machine, file_guid, firmware_problems  # noqa: E402

SHADOW_TABLE = 0xE0000  # where the stand-in keeps the table, as a legacy BIOS does

def host_lines(hostrun, *arguments):
    done = subprocess.run([hostrun, *arguments], capture_output=True, text=True, check=True)
    return bootreport.parse_lines(done.stdout)[0]


def check_firmware_boot(number, seen, want, driver_guid):
    """What the firmware shows wrong, and where it differs from the rules."""
    problems = firmware_problems(seen, driver_guid)
    for key in bootreport.COMMON_KEYS:
        if seen.get(key) != want.get(key):
            problems.append(f"{key} is {seen.get(key)}, the rules say {want.get(key)}")
    return [f"boot {number}: {problem}" for problem in problems]


def check_os(serial, last):
    """The bits Linux's dmidecode shows must be those the last report gives."""
    import os_report
    seen = os_report.parse(serial)
    problems, lines = [], []
    for reader in ("sysfs", "devmem"):
        view = seen.get(reader)
        if not view or view.get("capability") is None:
            problems.append(f"Linux's dmidecode ({reader}) did not show the signature structure")
            continue
        lines.append(f"  {reader:<6} capability bit {view['capability']}, state bit {view['state']}, "
                     f"table at 0x{view['table'] or 0:x}")
        if view.get("table") != SHADOW_TABLE:
            # Another table (an SMBIOS 3 entry, the firmware's original) would
            # show the bits as published, not as the driver left them.
            problems.append(f"Linux's dmidecode ({reader}) read a table at {view.get('table')}, "
                            f"not the one in shadow RAM at 0x{SHADOW_TABLE:x}")
        if (view["capability"], view["state"]) != (last["cap_after"], last["statebit_after"]):
            problems.append(f"Linux's dmidecode ({reader}) shows capability {view['capability']}, "
                            f"state {view['state']}; the report says {last['cap_after']}, "
                            f"{last['statebit_after']}")
    return lines, problems


def run(args):
    build = os.path.abspath(args.build)
    driver_guid = file_guid("FEATURESYNC_DXE_FILE_GUID")
    work = tempfile.mkdtemp(prefix="featuresync-ovmf-")
    try:
        machine = Machine(build, work, args.linux)
        status, log, serial = machine.boot(args.plan, args.timeout)
        if args.keep_log:
            with open(args.keep_log, "w") as out:
                out.write(log + serial)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    problems = []
    if status is None:
        problems.append(f"QEMU did not shut down within {args.timeout} s")
    elif status != 0:
        problems.append(f"QEMU exited with status {status}")
    boots, stand_in = bootreport.parse_lines(log)
    if stand_in:
        problems.append(f"the platform stand-in failed: {stand_in}")
    signals = "".join(str(boots.get(number, {}).get("ready_to_boot", 0))
                      for number in range(1, len(args.plan) + 1))
    expected = host_lines(args.hostrun, "--expect", args.plan, signals)
    host = host_lines(args.hostrun, args.plan, signals)
    report = ""
    for number in range(1, len(args.plan) + 1):
        seen = boots.get(number)
        if seen is None or "done" not in seen:
            problems.append(f"boot {number} did not complete its report")
            continue
        report += bootreport.format_boot(number, seen)
        problems += check_firmware_boot(number, seen, expected[number], driver_guid)
        # The host model, given the same plan and ready-to-boot signals, must
        # tell the same story as the firmware.
        differ = [key for key in bootreport.COMMON_KEYS if host[number].get(key) != seen.get(key)]
        if differ:
            problems.append(f"boot {number}: the host model disagrees with OVMF on {', '.join(differ)}; "
                            "the host model says:\n" + bootreport.format_boot(number, host[number]))
    if args.linux and len(args.plan) in boots:
        lines, os_problems = check_os(serial, boots[len(args.plan)])
        report += "operating system (Linux dmidecode, after the last boot)\n" + "\n".join(lines) + "\n"
        problems += os_problems
    print(report, end="")
    if problems:
        print("\nFAILED: the firmware did not do what the report expects:")
        for problem in problems:
            print("  " + problem)
        return 1
    print(f"\nall {len(args.plan)} boots as expected; the host model agrees with OVMF on every boot"
          + ("; Linux reads the same bits" if args.linux else ""))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder holding OVMF_CODE.fd and the images")
    parser.add_argument("--plan", default="10-", help="one letter per boot: 1, 0, - or x")
    parser.add_argument("--timeout", type=int, default=300, help="seconds before QEMU counts as hung")
    parser.add_argument("--linux", action="store_true", help="boot Linux after the last boot and read the table back")
    parser.add_argument("--keep-log", help="copy the firmware's debug console and serial logs here")
    parser.add_argument("--hostrun", required=True, metavar="HOSTRUN",
                        help="the host model's FeatureSyncHostRun: the rules' expectation and the host's own run")
    args = parser.parse_args()
    if not args.plan or len(args.plan) > 16 or set(args.plan) - set("10-x"):
        parser.error("the plan is 1 to 16 letters of 1, 0, - and x")
    sys.exit(run(args))


if __name__ == "__main__":
    main()
