#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""A boot's report formatted for people: the one formatter of the report
lines (bench/tables/ReportLines.def) that the firmware, the host run and the
rules' model print.

As a program it formats the report lines on its standard input:
    FeatureSyncHostRun 10- | python3 bench/ovmf/runner/bootreport.py
"""
import argparse
import sys

if __name__ == "__main__":
    import treepath  # noqa: F401  (run as a program: the tree on the import path)
from bench.tables import tables
from bench.ovmf.runner import lines, tcg_log

REGION_STATES = {0: "locked", 1: "unlocked", 2: "mixed", 3: "not decoded", -1: "not seen"}
# Where Setup's two options lie (platform/FeatureSyncRecords.h).
ENABLE = tables.RECORD_CONSTANTS["SETUP_FEATURE_ENABLE_OFFSET"]
OPTION = tables.RECORD_CONSTANTS["SETUP_STATE_OPTION_OFFSET"]


def byte_text(value):
    return "absent" if value < 0 else str(value)


ATTRIBUTE_NAMES = ((1, "NV"), (2, "BS"), (4, "RT"), (0x20, "AUTH"), (0x40, "APPEND"))


def state_text(value, attributes):
    """The state variable as people read it: its byte and, when it has one, its attributes."""
    if not attributes:
        return "absent" if value < 0 else str(value)
    names = "|".join(name for bit, name in ATTRIBUTE_NAMES if attributes & bit) or str(attributes)
    return f"{'not one byte' if value < 0 else value} ({names})"


def table3_text(seen):
    """The 3.x table's bits before and after ready-to-boot, and where the firmware published it."""
    bits = (seen["cap3_before"], seen["cap3_after"], seen["statebit3_before"], seen["statebit3_after"])
    if all(bit < 0 for bit in bits):
        text = "none, or no signature structure in it"
    else:
        shown = ["none" if bit < 0 else str(bit) for bit in bits]
        text = f"capability bit {shown[0]} -> {shown[1]}, state bit {shown[2]} -> {shown[3]}"
    if seen.get("smbios3_table"):
        text += f"; at 0x{seen['smbios3_table']:x}"
    return text


def format_boot(number, seen):
    """A boot as people read it. Firmware-only lines appear when the firmware
    reported them."""
    if "found" in seen:
        origin = (f"dispatched from FvFile({seen['file']}) in volume {seen['fv']}"
                  if seen["found"] else "never loaded by the DXE core")
    else:
        origin = "loaded by the host model"
    if seen["resident"]:
        fate = "resident"
    else:
        after = seen.get("calls_after_unload")
        fate = "entry point failed, unloaded" + (
            "" if after is None else f"; {after} call(s) from it afterwards")
    recorded = (f"signalled; members saw state {byte_text(seen['state_seen'])}"
                if seen["recorded"] else "not signalled")
    text = (f"boot {number}: driver {origin}, {fate}\n"
            f"  state variable     {state_text(seen['state_start'], seen['state_start_attr'])} at start-up, "
            f"{state_text(seen['state_end'], seen['state_end_attr'])} at the end\n"
            f"  Setup              start-up {'wrote' if seen['wrote_setup'] else 'did not write'} it; "
            f"byte {ENABLE} = {seen['setup_enable']}, byte {OPTION} = {seen['setup_option']}\n"
            f"  feature recorded   {recorded}\n"
            f"  ready-to-boot      signalled {seen['ready_to_boot']} time(s)\n"
            f"  capability bit     {seen['cap_before']} -> {seen['cap_after']}\n"
            f"  state bit          {seen['statebit_before']} -> {seen['statebit_after']}\n"
            f"  3.x table          {table3_text(seen)}\n"
            f"  legacy region      {seen['unlocks']} unlock, {seen['locks']} lock\n")
    if "region_before" in seen:
        text += (f"  chipset            {REGION_STATES.get(seen['region_before'], '?')} before "
                 f"ready-to-boot, {REGION_STATES.get(seen['region_after'], '?')} after; "
                 f"{seen['unlocks_held']} unlock(s) and {seen['locks_held']} lock(s) took effect; "
                 f"table in shadow RAM at 0x{seen['smbios_table']:x}, a write while locked "
                 f"{'dropped' if seen['shadow_status'] == 0 else 'NOT dropped or copy failed'}\n")
    text += f"  firmware calls     {seen['calls']} by the driver\n"
    if "os_steps" in seen:
        text += f"  then the OS        {seen.get('stage', 'a stage')}: {seen['os_steps'].replace(',', ', ')}\n"
    return text


def format_measurements(reading):
    """What Linux read of the TPM after a boot (a measured_boot.Reading) as
    people read it: PCR1 in each bank, the events the log extends it with,
    and what each SMBIOS event's digests were held against."""
    others = sorted(bank for bank in reading.pcrs if bank != "sha256")
    text = ""
    if "sha256" in reading.pcrs:
        text += (f"  PCR1 (sha256)      {reading.pcrs['sha256'].hex()}"
                 + (f"; {', '.join(others)} read too" if others else "") + "\n")
    text += f"  PCR1's events      {len(reading.events)} in the firmware's log\n"
    text += "".join(f"    {event.number:>3} {tcg_log.describe(event)}\n" for event in reading.events)
    for event, measured, matches in reading.smbios:
        if measured is None:
            continue
        held = ", ".join(f"{bank} {'equal' if same else 'NOT equal'}" for bank, same in matches.items())
        text += (f"  SMBIOS event {event.number:<5} digests against the table Linux read, filtered as measured "
                 f"({len(measured)} bytes): {held}\n")
    return text


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    boots = lines.Report(sys.stdin.read()).boots
    for number in sorted(boots):
        sys.stdout.write(format_boot(number, boots[number]))


if __name__ == "__main__":
    main()
