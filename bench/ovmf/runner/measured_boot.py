# SPDX-License-Identifier: BSD-2-Clause-Patent
"""What Linux read of a machine's TPM shows, judged: PCR1 as the kernel read
it, replayed from the firmware's event log (tcg_log.py) in every bank the
kernel shows; PCR1's events; and each SMBIOS handoff-table event's digests
against the SMBIOS table the kernel read, filtered as EDK II's measurement
filters it (smbios_filter.py). A firmware either measures the SMBIOS table
into PCR1 (exactly one such event) or does not (none).

    judge_reading(tpm, measures_smbios) -> Reading   # tpm: one of os_report.parse's "tpm" views
    linux_boots(planned, linux) -> the boots after which Linux ran, in order
    across_boots({boot: Reading}) -> problems: PCR1 must read the same after every boot
"""
import hashlib
from dataclasses import dataclass, field

from bench.ovmf.runner import smbios_filter, tcg_log

PCR = 1  # platform configuration: where the SMBIOS table is measured
BANK = "sha256"  # the bank every reading must have
# The configuration tables an SMBIOS handoff event names.
SMBIOS_GUIDS = {"EB9D2D31-2D88-11D3-9A16-0090273FC14D": "SMBIOS 2.x",
                "F2FD1544-9794-4A2C-992E-E5BBCF20E394": "SMBIOS 3.x"}


@dataclass
class Reading:
    """One Linux run's reading of the TPM, with what is wrong with it."""
    pcrs: dict = field(default_factory=dict)  # {bank: PCR1 as the kernel read it}
    events: list = field(default_factory=list)  # [tcg_log.Event] extended into PCR1, in order
    smbios: list = field(default_factory=list)  # [(event, measured bytes or None, {bank: digest matches})]
    problems: list = field(default_factory=list)


def smbios_tables(event):
    """The SMBIOS tables (SMBIOS_GUIDS' names) a handoff-table event names; [] for any other event."""
    if event.type not in (tcg_log.EV_EFI_HANDOFF_TABLES, tcg_log.EV_EFI_HANDOFF_TABLES2):
        return []
    try:
        tables, _ = tcg_log.handoff_tables(event)
    except tcg_log.LogError:
        return []
    return [SMBIOS_GUIDS[guid] for guid, _ in tables if guid in SMBIOS_GUIDS]


def _check_smbios(event, dumps, reading):
    """Holds an SMBIOS event's digests against the table the kernel read, filtered."""
    entry, table = dumps.get("dmi entry"), dumps.get("dmi table")
    if entry is None or table is None:
        reading.problems.append("Linux did not dump the SMBIOS table it read (/sys/firmware/dmi/tables)")
        reading.smbios.append((event, None, {}))
        return
    try:
        measured = smbios_filter.filtered(smbios_filter.measured_table(entry, table))
    except smbios_filter.TableError as error:
        reading.problems.append(f"the SMBIOS table Linux read cannot be filtered as the measurement does: {error}")
        reading.smbios.append((event, None, {}))
        return
    matches = {}
    for bank, digest in event.digests.items():
        if bank in hashlib.algorithms_available:
            matches[bank] = hashlib.new(bank, measured).digest() == digest
    reading.smbios.append((event, measured, matches))
    if not matches:
        reading.problems.append(f"event {event.number}'s digests are of no bank this side can compute")
    for bank, same in matches.items():
        if not same:
            reading.problems.append(f"event {event.number} ({event.type_name}, PCR{PCR}): its {bank} digest "
                                    f"{event.digests[bank].hex()} is not that of the SMBIOS table Linux read, "
                                    f"filtered ({len(measured)} bytes: {hashlib.new(bank, measured).hexdigest()})")


def judge_reading(tpm, measures_smbios):
    """The Reading of one Linux run's TPM view (os_report.parse's "tpm"
    item) on a machine with a TPM whose firmware measures the SMBIOS table
    into PCR1 (measures_smbios) or does not."""
    reading = Reading()
    if tpm["present"] is not True:
        reading.problems.append("Linux saw no TPM" if tpm["present"] is False else "Linux said nothing of a TPM")
        return reading
    reading.pcrs = {bank: values[PCR] for bank, values in tpm["pcrs"].items() if PCR in values}
    if BANK not in reading.pcrs:
        reading.problems.append(f"Linux read no {BANK} PCR{PCR}")
    if tpm["dumps"].get("tpm log") is None:
        reading.problems.append("Linux could not read the firmware's event log (binary_bios_measurements)")
        return reading
    try:
        log = tcg_log.decode(tpm["dumps"]["tpm log"])
        reading.events = [event for event in log.events
                          if event.pcr == PCR and event.type != tcg_log.EV_NO_ACTION]
        for bank, value in reading.pcrs.items():
            replayed = tcg_log.replay(log.events, PCR, bank)
            if replayed != value:
                reading.problems.append(f"PCR{PCR} ({bank}) reads {value.hex()}, its {len(reading.events)} events "
                                        f"in the log replay to {replayed.hex()}")
    except tcg_log.LogError as error:
        reading.problems.append(f"the event log: {error}")
        return reading
    measured = [event for event in reading.events if smbios_tables(event)]
    if not measures_smbios and measured:
        reading.problems.append(f"PCR{PCR} holds {len(measured)} SMBIOS event(s) on a firmware that measures none")
    if measures_smbios and len(measured) != 1:
        reading.problems.append(f"PCR{PCR} holds {len(measured)} SMBIOS events; the firmware measures the table once")
    for event in measured if measures_smbios else []:
        _check_smbios(event, tpm["dumps"], reading)
    return reading


def linux_boots(planned, linux):
    """The boots after which Linux ran, in the order its runs came: each
    boot with a stage, then the last boot when Linux read the table after it
    (a last boot with a stage reads it in the same run)."""
    boots = [number for number in sorted(planned) if planned[number]["stage"] != "-"]
    if linux and (not boots or boots[-1] != len(planned)):
        boots.append(len(planned))
    return boots


def across_boots(readings):
    """Problems of PCR1 across boots ({boot: Reading}): it must read the same
    in every boot, whatever the driver settled in each."""
    values = {boot: reading.pcrs.get(BANK) for boot, reading in readings.items()
              if reading.pcrs.get(BANK) is not None}
    if len(set(values.values())) <= 1:
        return []
    return [f"PCR{PCR} ({BANK}) differs between boots: " +
            ", ".join(f"{'boot ' if isinstance(boot, int) else ''}{boot} {value.hex()}" for boot, value in values.items())]
