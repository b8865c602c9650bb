# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Boots FeatureSyncDxe in real firmware (run-ovmf.py is the command line):
Debian's OVMF code image with the driver and the platform stand-in added to
its DXE volume (build/OVMF_CODE.fd), under QEMU, through a plan of
consecutive boots of one machine. The DXE core dispatches both from the
volume; the ESP's removable-media application reports each boot over the
debug console. Prints a report per boot and exits non-zero when the
firmware did not do what the driver's rules expect, broke a boot invariant,
or when the host model tells another story.

A plan (bench/tables/RunPlan.def) has one letter per boot, with inputs the
platform plants before it and a stage the operating system runs after it:
{letters}

A stage runs in Linux, as root: its writes go through efivarfs and
/dev/mem, and each step must come to what the rules say (the firmware
refuses the OS what the OS may not do). With --linux the last boot goes on
into Linux, whose dmidecode reads the signature structure back: through
sysfs from the 3.x table when the platform publishes a well-formed one, else
from the 2.x one, and from the F segment's 2.x entry point through
/dev/mem; the bits it shows must be those the last boot's report and the
rules' model give the table it read.
"""
import argparse
import os
import shutil
import tempfile

from bench.tables import tables
from bench.ovmf.linux import os_report
from bench.ovmf.runner import bootreport, firmware_log, hostside, judge, lines, measured_boot
from bench.ovmf.runner.machine import DEFAULT_FIRMWARE, FIRMWARES, Machine, driver_guid

SHADOW_TABLE = 0xE0000  # where the stand-in keeps the table, as a legacy BIOS does
STALL_SECONDS = 60  # both consoles silent this long: the machine hangs (a boot prints every few s)


def host_report(hostrun, groups, *arguments):
    """The host side's boots for the plan: the rules' (--expect) or the host model's."""
    boots = lines.Report(hostside.run(hostrun, *arguments)).boots
    for number, seen in boots.items():
        missing = lines.missing_keys(seen, groups)
        if missing:
            raise hostside.HostSideError(f"{os.path.basename(hostrun)} boot {number} lacks {', '.join(missing)}")
    return boots


def os_tables(last):
    """What each of Linux's readers must take after the last boot (its report
    last): {reader: (the table's address, its entry point, 2.x or 3.x, the
    report keys of its bits, what to call it)}. Through sysfs Linux reads
    the configuration table's 3.x table when a well-formed one is published,
    else the 2.x one; through /dev/mem the F segment's 2.x entry point."""
    shadow = (SHADOW_TABLE, "2.x", ("cap_after", "statebit_after"), f"the 2.x table in shadow RAM at 0x{SHADOW_TABLE:x}")
    table3 = last.get("smbios3_table") or 0
    sysfs = (table3, "3.x", ("cap3_after", "statebit3_after"), f"the 3.x table at 0x{table3:x}") if table3 else shadow
    return {"sysfs": sysfs, "devmem": shadow}


def check_os(seen, last, expected=None):
    """Linux's dmidecode (os_report.parse's reading) must read, through each
    reader, the table os_tables names, through the entry point of its
    version, with the bits the last boot's report (last) and the rules'
    model (expected, its story of that boot, when told) give that table; a
    table without the signature structure (-1) must show none."""
    problems, shown = [], []
    for reader, (table, entry_point, keys, name) in os_tables(last).items():
        view = seen.get(reader) or {}
        read = view.get("table")
        shown.append(f"  {reader:<6} capability bit {view.get('capability')}, state bit {view.get('state')}, "
                     f"table at 0x{read or 0:x} (SMBIOS {view.get('entry')} present, a {view.get('entry_point')} "
                     "entry point)")
        if read != table or view.get("entry_point") != entry_point:
            # Another table would show bits the report did not look at.
            problems.append(f"Linux's dmidecode ({reader}) read a table at {read} through a "
                            f"{view.get('entry_point')} entry point, not {name} through a {entry_point} one")
        bits = (view.get("capability"), view.get("state"))
        for whose, story in (("the report says", last), ("the rules say", expected)):
            if story is None:
                continue
            want = tuple(None if story.get(key, -1) < 0 else story.get(key) for key in keys)
            if bits != want:
                problems.append(f"Linux's dmidecode ({reader}) shows capability {bits[0]}, state {bits[1]} in "
                                f"{name}; {whose} {want[0]}, {want[1]}")
    return shown, problems


def describe(hostrun, plan, firmware=DEFAULT_FIRMWARE):
    """What the plan says of each boot ({boot: {letter, inputs, stage}}) on
    firmware, from the one reader of plans; raises HostSideError when it is
    no plan, or one whose inputs that firmware's platform cannot plant."""
    return lines.Report(hostside.run(hostrun, "--describe", plan, "--firmware", firmware)).boots


RUNTIME_ACCESS = 0x04  # EFI_VARIABLE_RUNTIME_ACCESS: only such variables efivarfs shows


def stage_results(ran, planned, boots):
    """The operating system's stages as Linux ran them (os_report.parse's
    reading), given to the boots they follow: {boot: (steps, problems)}.
    Linux must see the state variable exactly when the boot's report left
    one with runtime access (one the OS planted): the driver's own record
    it may not see."""
    staged = [number for number in sorted(planned) if planned[number]["stage"] != "-"]
    results = {}
    for index, number in enumerate(staged):
        name = planned[number]["stage"]
        if index >= len(ran):
            results[number] = (None, [f"boot {number}: the operating system never ran its stage {name}"])
            continue
        stage, steps, sees, failures = ran[index]
        problems = [f"boot {number}: the stage Linux ran is {stage}, the plan says {name}"] if stage != name else []
        problems += [f"boot {number}: the stage's init failed: {failure}" for failure in failures]
        attributes = boots.get(number, {}).get("state_end_attr")
        if isinstance(attributes, int) and sees is not None and sees != bool(attributes & RUNTIME_ACCESS):
            problems.append(f"boot {number}: the operating system {'sees' if sees else 'does not see'} the "
                            f"state variable, which the boot left with attributes {attributes}")
        results[number] = (",".join(steps) or "-", problems)
    return results


def tpm_findings(args, planned, linux):
    """What Linux read of the machine's TPM after each boot it ran after,
    judged (measured_boot.py): PCR1 replayed from the log, the SMBIOS events
    as the firmware measures the table, PCR1 the same after every boot.
    Returns ({boot: measured_boot.Reading}, {boot: text for the report}, problems)."""
    readings, problems = {}, []
    measures = FIRMWARES[args.firmware].measures_smbios
    for index, number in enumerate(measured_boot.linux_boots(planned, args.linux)):
        if index >= len(linux["tpm"]):
            problems.append(f"boot {number}: Linux never read the TPM after it")
            continue
        readings[number] = measured_boot.judge_reading(linux["tpm"][index], measures)
        problems += [f"boot {number}: {problem}" for problem in readings[number].problems]
    problems += measured_boot.across_boots(readings)
    return (readings, {number: bootreport.format_measurements(reading) for number, reading in readings.items()},
            problems)


def firmware_findings(args, status, hang, log, serial, report, planned, measured=None):
    """What the firmware's boots show wrong on their own, before any host
    side is asked: QEMU's end, what the firmware logs of a fault (a CPU
    exception, an ASSERT), the stand-in's failures, missing keys and the
    firmware-only checks; measured: {boot: what Linux read of the TPM after
    it}, shown with the boot. Returns (text, problems)."""
    problems = []
    if status is None:
        problems.append(f"a hang: QEMU {hang}")
    elif status != 0:
        problems.append(f"QEMU exited with status {status}")
    problems += [f"the firmware: {fault}" for fault in firmware_log.problems(log + "\n" + serial)]
    for key, word in report.run:
        problems.append(f"the bench failed: {key} {word}")
    guid, base = driver_guid(), judge.preferred_base(os.path.join(args.build, "FeatureSyncDxe.efi"))
    text = ""
    for number in range(1, len(planned) + 1):
        seen = report.boots.get(number)
        if seen is None or "done" not in seen:
            problems.append(f"boot {number} did not complete its report")
            continue
        found = judge.boot_problems(seen, guid, base, FIRMWARES[args.firmware].enforcing)
        if not lines.missing_keys(seen, lines.FIRMWARE_GROUPS):
            text += bootreport.format_boot(number, seen) + (measured or {}).get(number, "")
        problems += [f"boot {number}: {problem}" for problem in found]
    return text, problems


def host_findings(args, report, planned, complete, stories):
    """What the host side makes of the firmware's boots: the boot invariants,
    between boots and residency (FeatureSyncHostRun --judge), the rules'
    model's outcome and the stage's steps, and the host model's story of the
    same plan and signals, call by call; each on the run's firmware, whose
    facts (bench/tables/Firmwares.def) say what its variable driver answers. The rules' model does not run the
    driver; the host model does: a crash of the one leaves the other's
    judgement standing. The stories told go into stories ({whose: boots})."""
    problems = []
    signals = "".join(str(report.boots.get(n, {}).get("ready_to_boot", 0)) for n in range(1, len(planned) + 1))
    firmware = ("--firmware", args.firmware)  # what its variable driver answers the OS
    try:
        problems += [f"boot {boot}: {problem}" for boot, problem in
                     judge.run_problems(args.hostrun, report.events, args.plan, signals, firmware)]
    except hostside.HostSideError as error:
        problems.append(f"the judge could not tell: {error}")
    for whose, groups, arguments in (("the rules' model", lines.EXPECTED_GROUPS, ("--expect",)),
                                     ("the host model", lines.HOST_GROUPS, ())):
        try:
            stories[whose] = host_report(args.hostrun, groups, *arguments, args.plan, signals, *firmware)
        except hostside.HostSideError as error:
            problems.append(f"{whose} could not tell its story: {error}")
    expected, host = stories.get("the rules' model"), stories.get("the host model")
    for number in complete:
        seen = report.boots[number]
        if expected:
            keys = lines.EXPECTED_KEYS + (["os_steps"] if planned[number]["stage"] != "-" else [])
            problems += [f"boot {number}: {difference}" for difference in
                         judge.differences(seen, expected[number], keys, "the rules say")]
        if host is None:
            continue
        if planned[number]["stage"] != "-":
            problems += [f"boot {number}: {difference}" for difference in
                         judge.differences(seen, host[number], ["os_steps"], "the host model says")]
        # The host model, given the same plan and ready-to-boot signals, must
        # tell the same story as the firmware, call by call.
        differ = judge.differences(seen, host[number], lines.HOST_COMPARED_KEYS, "the host model says")
        if differ:
            problems.append(f"boot {number}: the host model disagrees with OVMF: {'; '.join(differ)}; "
                            "the host model says:\n" + bootreport.format_boot(number, host[number]))
    return problems


def run(args, planned):
    """Runs the plan and prints its report; returns (exit status, {boot:
    measured_boot.Reading} of what Linux read of the TPM after each boot,
    {boot: the firmware's report of it})."""
    work = tempfile.mkdtemp(prefix="featuresync-ovmf-")
    try:
        staged = any(boot["stage"] != "-" for boot in planned.values())
        machine = Machine.for_run(args.build, work, args.linux or staged, firmware=args.firmware, tpm=args.tpm)
        tpm = machine.tpm is not None
        settings = {"plan": args.plan}
        if args.linux:
            settings["linux"] = "1"
        status, log, serial = machine.boot(args.timeout, settings, stall=STALL_SECONDS)
        hang = machine.hang
        if args.keep_log:
            with open(args.keep_log, "w") as out:
                out.write(log + serial)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    # The firmware's own findings come first, whatever the host side makes of the plan.
    report, linux = lines.Report(log), os_report.parse(serial)
    stages = stage_results(linux["stages"], planned, report.boots)
    for number, (steps, _) in stages.items():
        if number in report.boots and steps is not None:
            report.boots[number].update(os_steps=steps, stage=planned[number]["stage"])
    readings, measured, tpm_problems = tpm_findings(args, planned, linux) if tpm else ({}, {}, [])
    text, problems = firmware_findings(args, status, hang, log, serial, report, planned, measured)
    problems += tpm_problems
    if FIRMWARES[args.firmware].debug:
        # A DEBUG DXE core says itself which file it dispatched.
        loading = firmware_log.loading_driver_line(log, driver_guid())
        if loading is None:
            problems.append(f"the {args.firmware} firmware's log has no \"Loading driver\" line for the driver's file")
        text = f"firmware's own log: {loading}\n" + text
    for _, stage_problems in stages.values():
        problems += stage_problems
    boots = len(planned)
    complete = [n for n in range(1, boots + 1) if "done" in report.boots.get(n, {})
                and not lines.missing_keys(report.boots[n], lines.FIRMWARE_GROUPS)]
    stories = {}
    problems += host_findings(args, report, planned, complete, stories)
    if args.linux and boots in complete:
        expected = stories.get("the rules' model")
        shown, os_problems = check_os(linux, report.boots[boots], expected and expected.get(boots))
        text += "operating system (Linux dmidecode, after the last boot)\n" + "\n".join(shown) + "\n"
        problems += os_problems
    print(text, end="")
    if problems:
        print("\nFAILED: the firmware did not do what the report expects:")
        for problem in problems:
            print("  " + problem)
        return 1, readings, report.boots
    print(f"\nall {boots} boots as expected; the host model agrees with OVMF on every boot"
          + ("; Linux reads the same bits" if args.linux else "")
          + ("; PCR1 replays from the firmware's log" if tpm else "")
          + (f", the same after each of the {len(measured)} boots Linux read it" if len(measured) > 1 else ""))
    return 0, readings, report.boots


def main():
    parser = argparse.ArgumentParser(description=__doc__.format(letters=tables.plan_help()),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder holding OVMF_CODE.fd and the images")
    parser.add_argument("--plan", default=tables.DEFAULT_PLAN, help="one letter per boot")
    parser.add_argument("--firmware", choices=sorted(FIRMWARES), default=DEFAULT_FIRMWARE,
                        help="spliced: Debian's OVMF with the FFS files added (the default); spliced-policy: "
                        "the same with the variable policy module; smm, smm-enforcing: Debian's Secure Boot "
                        "OVMF so, the variables behind SMM, keys not enrolled or enforcing; spliced-smbios3, "
                        "smm-smbios3: spliced and smm with QEMU's 64-bit SMBIOS entry point, a 3.x table beside "
                        "the 2.x one; release, strict, "
                        "strict-smm, strict-policy, strict-measured: OVMF built from source by EDK II (make "
                        "edk2-platform; strict-policy has the variable policy module too, strict-measured the "
                        "TPM 2.0 stack and the SMBIOS measurement, and always a TPM)")
    parser.add_argument("--timeout", type=int, default=300, help="seconds before QEMU counts as hung")
    parser.add_argument("--linux", action="store_true", help="boot Linux after the last boot and read the table back")
    parser.add_argument("--tpm", action="store_true",
                        help="a TPM 2.0 in the machine (swtpm; the firmware's own choice when it always has one)")
    parser.add_argument("--keep-log", help="copy the firmware's debug console and serial logs here")
    parser.add_argument("--hostrun", required=True, metavar="HOSTRUN",
                        help="the host model's FeatureSyncHostRun: the rules' expectation and the host's own run")
    parser.add_argument("--named", choices=[name for name, plan in tables.PLANS.items() if plan.run != "HOST"],
                        help="one of make test's OVMF runs (bench/tables/Plans.def): its plan, firmware, Linux "
                        "and timeout, in place of those options")
    args = parser.parse_args()
    if args.named:
        named = tables.PLANS[args.named]
        args.plan, args.firmware, args.timeout = named.plan, named.firmware, named.seconds
        args.linux = named.run == "OVMF_LINUX"
        args.tpm = args.tpm or named.run == "OVMF_TPM"
    try:
        planned = describe(args.hostrun, args.plan, args.firmware)
    except hostside.HostSideError as error:
        parser.error(f"--plan {args.plan}: {error}")
    args.build = os.path.abspath(args.build)
    return run(args, planned)[0]
