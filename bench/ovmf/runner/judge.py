# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The one judge of firmware boots on the Python side, used by a plan's run
(run-ovmf.py) and by the sweep: the per-boot checks of what only real
firmware can show (bench/tables/ReportLines.def's Firmware keys: where the DXE
core loaded the driver from and that it relocated it, calls from the driver
once unloaded, the table kept in shadow RAM and the 3.x table in ordinary
memory, the chipset's bracket around
the driver's edits, Secure Boot as the firmware's keys make it), whether a fault a run asked for was reached; the boot
invariants, between-boot checks and residency, which FeatureSyncHostRun
--judge holds for the host side (bench/rules/RunJudge.h) over the run's report
lines; and the one comparison of a boot's report with another story (the
rules' model's, the host model's).
"""
import struct

from bench.tables import tables
from bench.ovmf.runner import hostside, lines

DXE_VOLUME = tables.FACTS["DXE_VOLUME_GUID"]  # OVMF's DXE volume, the driver's home
REGION_LOCKED = 0
SHADOW_TABLE_SEGMENT = (0xE0000, 0xF0000)
LEGACY_REGION = (0xE0000, 0x100000)
UNLOCK, LOCK = tables.CALL_LETTER["LegacyRegionUnLock"], tables.CALL_LETTER["LegacyRegionLock"]


def preferred_base(image_path):
    """The image base a PE32+ image asks for in its optional header."""
    with open(image_path, "rb") as image:
        data = image.read(0x400)
    (pe,) = struct.unpack_from("<I", data, 0x3C)
    if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 24)[0] != 0x20B:
        raise ValueError(f"{image_path} is not a PE32+ image")
    return struct.unpack_from("<Q", data, pe + 24 + 24)[0]


def firmware_problems(seen, driver_guid, driver_base, enforcing=False):
    """The problems one completed boot's report shows that only real firmware
    can show. driver_base is the image's preferred base: the DXE core loads a
    driver wherever its pool has room, so the image must have been relocated.
    enforcing: whether the firmware's keys make Secure Boot enforcing, as the
    SecureBoot variable must then say (and must not otherwise)."""
    if not seen.get("found"):
        return ["the DXE core never loaded the driver from the firmware volume"]
    failed = str(seen.get("failed_letters", ""))
    problems = []
    if seen.get("file") != driver_guid or seen.get("fv") != DXE_VOLUME:
        problems.append(f"the driver came from FvFile({seen.get('file')}) in {seen.get('fv')}")
    base = seen.get("base")
    if not isinstance(base, int) or base == driver_base or base % 0x1000:
        loaded = f"0x{base:x}" if isinstance(base, int) else base
        problems.append(f"the driver was not relocated: loaded at {loaded}, its own base is 0x{driver_base:x}")
    if seen.get("calls_after_unload"):
        problems.append(f"{seen['calls_after_unload']} call(s) came from the unloaded driver")
    table = seen.get("smbios_table")
    if seen.get("shadow_status") != 0 or not isinstance(table, int) or \
            not SHADOW_TABLE_SEGMENT[0] <= table < SHADOW_TABLE_SEGMENT[1]:
        problems.append("the table could not be kept in shadow RAM, or a write to the locked region "
                        f"landed (status {seen.get('shadow_status')}, table at {table})")
    # The 3.x table is the firmware's copy in ordinary memory, never the 2.x one in the legacy region.
    table3 = seen.get("smbios3_table")
    if not isinstance(table3, int) or (table3 and LEGACY_REGION[0] <= table3 < LEGACY_REGION[1]):
        problems.append(f"the 3.x table lies at {table3}, not in ordinary memory")
    if not seen.get("ranges_ok"):
        problems.append("an UnLock or Lock did not cover E0000h-FFFFFh exactly")
    if seen.get("unlocks_held") != seen.get("unlocks", 0) - failed.count(UNLOCK) or \
            seen.get("locks_held") != seen.get("locks", 0) - failed.count(LOCK):
        problems.append("the chipset did not follow every UnLock and Lock that went through "
                        f"({seen.get('unlocks_held')}/{seen.get('unlocks')}, "
                        f"{seen.get('locks_held')}/{seen.get('locks')})")
    if seen.get("ready_to_boot") and seen.get("region_before") != REGION_LOCKED:
        problems.append("the region was not locked when ready-to-boot came")
    if (seen.get("secure_boot") == 1) != enforcing:
        problems.append(f"the SecureBoot variable reads {seen.get('secure_boot')}; the firmware's keys make "
                        f"Secure Boot {'enforcing' if enforcing else 'not enforcing'}")
    return problems


def boot_problems(seen, driver_guid, driver_base, enforcing=False):
    """One completed firmware boot's report on its own: every key there, and
    what only real firmware can show (enforcing as firmware_problems)."""
    missing = lines.missing_keys(seen, lines.FIRMWARE_GROUPS)
    if missing:
        return [f"the report lacks {', '.join(missing)}"]
    return firmware_problems(seen, driver_guid, driver_base, enforcing)


def fault_problems(seen, item):
    """Whether a boot reached the fault (boot, letter, call) its run asked for."""
    _, letter, call = item
    if not seen.get("injected") or (letter and seen.get("injected_letter") != letter) or \
            (not letter and seen.get("injected") != call):
        return [f"the fault {tables.call_item(item[0], call, letter)} was not reached "
                f"(call {seen.get('injected')}, {seen.get('injected_letter')}, failed)"]
    return []


def run_problems(hostrun, events, plan, signals, options=()):
    """What FeatureSyncHostRun --judge finds in a run's report lines
    ((boot, key, word) events) for plan and signals, with the --fault and
    --cut options the run had: [(boot, problem)], boot 0 the run. Raises
    HostSideError when the judge cannot tell."""
    return lines.judged(hostside.run(hostrun, "--judge", plan, signals, *options,
                                     stdin=lines.events_text(events)))


def differences(seen, expected, keys, whose):
    """How a boot's report values differ from another story's on keys, one
    line each: "<key> is <value>, <whose> <value>" (whose: "the rules say", ...)."""
    return [f"{key} is {seen.get(key)}, {whose} {expected.get(key)}" for key in keys
            if seen.get(key) != expected.get(key)]
