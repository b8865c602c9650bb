#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of what the runner makes of Linux's reading of the TPM: the event
log's decoder refuses each malformed log, a PCR that the log does not
replay to and an SMBIOS event whose digest is not that of the filtered
table each fail a reading, the filter treats each kind of structure as
EDK II's measurement does, and the reader of the init's lines takes a
reading per run. The logs and tables are small ones built here; the OVMF
runs hold the decoder and the filter against real firmware.
"""
import hashlib
import struct
import unittest
import uuid

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables
from bench.ovmf.linux import os_report
from bench.ovmf.runner import measured_boot, smbios_filter, tcg_log

SHA1, SHA256 = 0x0004, 0x000B
BANKS = ((SHA1, "sha1"), (SHA256, "sha256"))
EV_SEPARATOR, EV_EFI_VARIABLE_BOOT = 0x4, 0x80000002
SMBIOS_2 = "EB9D2D31-2D88-11D3-9A16-0090273FC14D"


def spec_id_event(algorithms=((SHA1, 20), (SHA256, 32)), signature=tcg_log.SPEC_ID_SIGNATURE):
    """The log's first event: SHA-1 format, the Spec ID event as its data."""
    data = (signature + struct.pack("<IBBBBI", 0, 0, 2, 0, 2, len(algorithms))
            + b"".join(struct.pack("<HH", algorithm, size) for algorithm, size in algorithms) + b"\0")
    return struct.pack("<II", 0, tcg_log.EV_NO_ACTION) + bytes(20) + struct.pack("<I", len(data)) + data


def event(pcr, kind, data, digests=None):
    """A TCG_PCR_EVENT2; digests [(algorithm, bytes)], by default each bank's hash of data."""
    digests = digests if digests is not None else [(algorithm, hashlib.new(name, data).digest())
                                                   for algorithm, name in BANKS]
    return (struct.pack("<III", pcr, kind, len(digests))
            + b"".join(struct.pack("<H", algorithm) + digest for algorithm, digest in digests)
            + struct.pack("<I", len(data)) + data)


def handoff_data(guid=SMBIOS_2, address=0xF0000):
    return struct.pack("<Q", 1) + uuid.UUID(guid).bytes_le + struct.pack("<Q", address)


def structure(kind, formatted=b"", strings=(), handle=0):
    """An SMBIOS structure: the header, the formatted bytes after it, the strings."""
    head = bytes([kind, 4 + len(formatted)]) + struct.pack("<H", handle) + formatted
    return head + (b"".join(text + b"\0" for text in strings) + b"\0" if strings else b"\0\0")


def entry_point_2(length):
    """A 2.x entry point as the kernel shows it: the anchor and the table's length at 16h."""
    point = bytearray(0x1F)
    point[0:4], point[0x10:0x15] = b"_SM_", b"_DMI_"
    point[0x16:0x18] = struct.pack("<H", length)
    return bytes(point)


def extend(*digests, size=32, name="sha256"):
    value = bytes(size)
    for digest in digests:
        value = hashlib.new(name, value + digest).digest()
    return value


class LogDecodeTest(unittest.TestCase):
    def test_a_log_replays_to_what_its_extended_events_make_of_the_pcr(self):
        first, second = event(1, EV_EFI_VARIABLE_BOOT, b"BootOrder"), event(1, EV_SEPARATOR, bytes(4))
        log = tcg_log.decode(spec_id_event() + event(0, EV_SEPARATOR, bytes(4)) + first
                             + event(1, tcg_log.EV_NO_ACTION, b"not extended") + second)
        self.assertEqual(log.algorithms, {SHA1: 20, SHA256: 32})
        self.assertEqual([one.pcr for one in log.events], [0, 0, 1, 1, 1])
        want = extend(hashlib.sha256(b"BootOrder").digest(), hashlib.sha256(bytes(4)).digest())
        self.assertEqual(tcg_log.replay(log.events, 1, "sha256"), want)
        self.assertEqual(tcg_log.replay(log.events, 1, "sha1"),
                         extend(hashlib.sha1(b"BootOrder").digest(), hashlib.sha1(bytes(4)).digest(),
                                size=20, name="sha1"))

    def test_each_malformed_log_is_refused(self):
        good = event(1, EV_SEPARATOR, bytes(4))
        cases = {
            "a SHA-1 log": (spec_id_event(signature=b"Spec ID Event00\0"), "no Spec ID event"),
            "an event cut short": (spec_id_event() + good[:-3], "ends inside event 1's data"),
            "a header cut short": (spec_id_event() + good + good[:6], "ends inside event 2's type"),
            "a digest too few": (spec_id_event() + event(1, EV_SEPARATOR, b"", [(SHA256, bytes(32))]),
                                 "has 1 digests, the Spec ID event names 2"),
            "a bank the log does not name": (spec_id_event() + event(1, EV_SEPARATOR, b"",
                                                                     [(SHA1, bytes(20)), (0x000C, bytes(48))]),
                                             "algorithm 0xc, which the Spec ID event does not name"),
            "a bank twice": (spec_id_event() + event(1, EV_SEPARATOR, b"", [(SHA1, bytes(20)), (SHA1, bytes(20))]),
                             "two sha1 digests"),
            "a sha256 digest of 20 bytes": (spec_id_event(((SHA256, 20),)), "sha256 digests of 20 bytes"),
            "an event size past the log": (spec_id_event() + good[:-8] + struct.pack("<I", 99) + bytes(4),
                                           "ends inside event 1's data"),
        }
        for name, (log, message) in cases.items():
            with self.subTest(name), self.assertRaises(tcg_log.LogError) as caught:
                tcg_log.decode(log)
            self.assertIn(message, str(caught.exception), name)

    def test_an_event_says_its_variable_or_tables(self):
        variable = (uuid.UUID("8BE4DF61-93CA-11D2-AA0D-00E098032B8C").bytes_le + struct.pack("<QQ", 9, 2)
                    + "BootOrder".encode("utf-16-le") + b"\1\0")
        log = tcg_log.decode(spec_id_event() + event(1, EV_EFI_VARIABLE_BOOT, variable)
                             + event(1, tcg_log.EV_EFI_HANDOFF_TABLES, handoff_data()))
        self.assertEqual(tcg_log.describe(log.events[1]),
                         "EV_EFI_VARIABLE_BOOT BootOrder (8BE4DF61-93CA-11D2-AA0D-00E098032B8C)")
        self.assertEqual(tcg_log.describe(log.events[2]), f"EV_EFI_HANDOFF_TABLES: {SMBIOS_2} at 0xf0000")


def table_with(*structures):
    return b"".join(structures) + structure(127)


class SmbiosFilterTest(unittest.TestCase):
    def filtered_structure(self, one):
        """The first structure of a table holding one, as the filter leaves it."""
        table = table_with(one)
        return smbios_filter.filtered(smbios_filter.measured_table(entry_point_2(len(table)), table))[:len(one)]

    def test_each_kind_of_structure_as_the_measurement_filters_it(self):
        uuid_bytes = bytes(range(1, 17))
        system = bytes([1, 2, 3, 4]) + uuid_bytes + b"\6"  # maker, product, version, serial; UUID; wake-up
        cases = {
            "an OEM structure keeps its header alone": (
                structure(200, b"\x12\x34wZel", [b"oem"], 0x0C80),
                bytes([200, 10, 0x80, 0x0C]) + bytes(6 + 4 + 1)),
            "an OEM-strings structure (type 11) alike": (
                structure(11, b"\1", [b"secret"]), bytes([11, 5, 0, 0]) + bytes(1 + 7 + 1)),
            "the system's serial blanked, its UUID and wake-up type zeroed": (
                structure(1, system, [b"QEMU", b"PC", b"v1", b"SN-42"]),
                bytes([1, 25, 0, 0, 1, 2, 3, 0]) + bytes(17) + b"QEMU\0PC\0v1\0" + b"     \0\0"),
            "a field the structure is too short for is left": (
                structure(1, bytes([1, 0, 0, 2]) + uuid_bytes[:8], [b"QEMU", b"SN"]),
                bytes([1, 16, 0, 0, 1, 0, 0, 0]) + uuid_bytes[:8] + b"QEMU\0  \0\0"),
            "a string number past the last string blanks the last": (
                structure(3, bytes([1, 1, 0, 9]), [b"QEMU", b"pc"]),
                bytes([3, 8, 0, 0, 1, 1, 0, 0]) + b"QEMU\0  \0\0"),
            "the processor's counts, voltage and speed zeroed": (
                structure(4, bytes(range(1, 0x2D)), [b"a"] * 0x22),
                None),
            "a structure the filter does not name is left": (
                structure(0, b"\1\2", [b"EFI Development Kit II"]), None),
        }
        for name, (one, want) in cases.items():
            with self.subTest(name):
                got = self.filtered_structure(one)
                if name.startswith("the processor"):
                    cleared = [0x11, 0x16, 0x17, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F]
                    self.assertEqual([at for at in range(4, one[1]) if got[at] == 0], cleared)
                    self.assertEqual(got[one[1]:].count(b" "), 3)  # strings 0x20, 0x21 and 0x22 blanked
                else:
                    self.assertEqual(got, want or one)

    def test_the_measured_bytes_by_the_entry_point(self):
        table = table_with(structure(0, b"\1", [b"x"]))
        self.assertEqual(smbios_filter.measured_table(entry_point_2(7), table + b"junk"), table[:7])
        point_3 = b"_SM3_" + bytes(7) + struct.pack("<I", len(table) + 4) + bytes(8)
        self.assertEqual(smbios_filter.measured_table(point_3, table + b"\1\4\0\0\0\0"), table)
        with self.assertRaises(smbios_filter.TableError):
            smbios_filter.measured_table(b"_XX_" + bytes(20), table)
        with self.assertRaises(smbios_filter.TableError):
            smbios_filter.filtered(structure(0, b"\1")[:-1])  # no closing zeros


def tpm_view(log, pcr=None, table=None, present=True):
    """A run's TPM view (os_report.parse's) from its parts."""
    table = table if table is not None else table_with(structure(200, b"\xff\xff", [b"x"]))
    return {"present": present, "stage": None, "pcrs": {"sha256": {1: pcr}} if pcr is not None else {},
            "dumps": {"tpm log": log, "dmi entry": entry_point_2(len(table)), "dmi table": table}}


class JudgeReadingTest(unittest.TestCase):
    TABLE = table_with(structure(1, bytes([1, 0, 0, 2]), [b"QEMU", b"SN"]), structure(200, b"\x20\x00wZel", [b"o"]))

    def measured_log(self, filtered=True):
        """A log whose PCR1 holds a boot variable, the SMBIOS table measured
        (filtered, or as it is), a separator; and PCR1's value."""
        measured = smbios_filter.filtered(self.TABLE) if filtered else self.TABLE
        events = [event(1, EV_EFI_VARIABLE_BOOT, b"BootOrder"),
                  event(1, tcg_log.EV_EFI_HANDOFF_TABLES, handoff_data(),
                        [(algorithm, hashlib.new(name, measured).digest()) for algorithm, name in BANKS]),
                  event(1, EV_SEPARATOR, bytes(4))]
        value = extend(hashlib.sha256(b"BootOrder").digest(), hashlib.sha256(measured).digest(),
                       hashlib.sha256(bytes(4)).digest())
        return spec_id_event() + b"".join(events), value

    def test_a_sound_reading_has_no_problem(self):
        log, value = self.measured_log()
        reading = measured_boot.judge_reading(tpm_view(log, value, self.TABLE), measures_smbios=True)
        self.assertEqual(reading.problems, [])
        self.assertEqual(len(reading.events), 3)
        self.assertEqual([matches for _, _, matches in reading.smbios], [{"sha1": True, "sha256": True}])

    def test_each_fault_fails_the_reading(self):
        log, value = self.measured_log()
        unfiltered, unfiltered_value = self.measured_log(filtered=False)
        corrupt = bytearray(log)
        corrupt[len(spec_id_event()) + 8] = 3  # the first event's digest count
        cases = {
            "a PCR the log does not replay to": (tpm_view(log, bytes(32), self.TABLE), True,
                                                 "replay to " + value.hex()),
            "a corrupted event": (tpm_view(bytes(corrupt), value, self.TABLE), True, "the event log: event 1"),
            "an SMBIOS event on a firmware that measures none": (tpm_view(log, value, self.TABLE), False,
                                                                 "on a firmware that measures none"),
            "no SMBIOS event on one that measures it": (
                tpm_view(spec_id_event(), bytes(32), self.TABLE), True, "holds 0 SMBIOS events"),
            "an SMBIOS digest not that of the filtered table": (
                tpm_view(unfiltered, unfiltered_value, self.TABLE), True, "is not that of the SMBIOS table"),
            "no TPM": (tpm_view(log, value, present=False), True, "Linux saw no TPM"),
            "no sha256 PCR1": (tpm_view(log, None, self.TABLE), True, "read no sha256 PCR1"),
            "no log": (dict(tpm_view(log, value), dumps={"tpm log": None}), True, "could not read"),
        }
        for name, (view, measures, message) in cases.items():
            with self.subTest(name):
                problems = measured_boot.judge_reading(view, measures).problems
                self.assertTrue(any(message in problem for problem in problems), f"{name}: {problems}")

    def test_pcr1_must_read_the_same_after_every_boot(self):
        readings = {1: measured_boot.Reading(pcrs={"sha256": b"\1" * 32}),
                    2: measured_boot.Reading(pcrs={"sha256": b"\1" * 32})}
        self.assertEqual(measured_boot.across_boots(readings), [])
        readings["bare"] = measured_boot.Reading(pcrs={"sha256": b"\2" * 32})
        self.assertIn("differs between boots", measured_boot.across_boots(readings)[0])

    def test_the_boots_linux_ran_after(self):
        planned = {1: {"stage": "look"}, 2: {"stage": "-"}, 3: {"stage": "-"}}
        self.assertEqual(measured_boot.linux_boots(planned, linux=True), [1, 3])
        self.assertEqual(measured_boot.linux_boots(planned, linux=False), [1])
        self.assertEqual(measured_boot.linux_boots({**planned, 3: {"stage": "look"}}, linux=True), [1, 3])


class TpmLinesTest(unittest.TestCase):
    def test_a_reading_per_run_of_the_init(self):
        say = tables.LINUX_PREFIX
        serial = "\n".join([
            f"{say} init start", f"{say} tpm pcr sha256 1 {'AB' * 32}", f"{say} tpm pcr sha1 1 {'CD' * 20}",
            f"{say} tpm log begin", f"{say} tpm log | 0102", f"[  1.0] {say} tpm log | 03", f"{say} tpm log end 0",
            f"{say} dmi table begin", f"{say} dmi table | zz", f"{say} dmi table end 0",
            f"{say} dmi entry begin", f"{say} dmi entry end 1", f"{say} stage look sees-state no",
            f"{say} done", f"{say} init start", f"{say} tpm none", f"{say} done"])
        first, second = os_report.parse(serial)["tpm"]
        self.assertEqual((first["present"], first["stage"]), (True, "look"))
        self.assertEqual(first["pcrs"], {"sha256": {1: b"\xab" * 32}, "sha1": {1: b"\xcd" * 20}})
        # A dump whose hex does not read, or whose xxd failed, is no dump.
        self.assertEqual(first["dumps"], {"tpm log": b"\1\2\3", "dmi entry": None, "dmi table": None})
        self.assertEqual((second["present"], second["pcrs"], second["stage"]), (False, {}, None))


if __name__ == "__main__":
    unittest.main()
