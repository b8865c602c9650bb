#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Tests of the runner's checkers: the line reader, the firmware-only
checks, the formatter, the Linux reader's parser, and that the runner
surfaces the problems FeatureSyncHostRun --judge finds (the boot invariants
themselves are tested in C++, bench/tests/RunJudgeTest.cpp). Each checker must
catch a report that breaks what it checks. The boots here are the rules'
model's (--expect, which runs no driver) with the observed values a real
boot of that outcome reports, so that a fault of the build's driver does
not fail these tests.

Needs, from the build: FEATURESYNC_HOSTRUN (FeatureSyncHostRun) and
FEATURESYNC_DRIVER_IMAGE (FeatureSyncDxe.efi); without them the tests fail.
"""
import os
import unittest

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables
from bench.ovmf.linux import os_report
from bench.ovmf.runner import bootreport, hostside, judge, lines, planrun
from bench.ovmf.runner.machine import driver_guid


def built(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        raise AssertionError(f"{variable} must name the built program (the CTest sets it)")
    return path


def rules_boots(plan, signals, firmware="spliced"):
    """The rules' boots of plan on firmware, each with the observed values a
    real boot of that outcome reports: Setup as the platform creates it and
    as the boot before left it, the tables' digests unchanged, nothing injected."""
    boots = lines.Report(hostside.run(built("FEATURESYNC_HOSTRUN"), "--expect", plan, signals,
                                      "--firmware", firmware)).boots
    setup = {"setup_size": tables.RECORD_CONSTANTS["SETUP_RECORD_SIZE"], "setup_attr": 7, "setup_crc": 0x5E7A,
             "setup_enable": 0, "setup_option": 1}
    state_size = 0
    for number in sorted(boots):
        seen = boots[number]
        seen.update({start: setup[end] for start, end in tables.START_END.items() if end in setup})
        seen["state_start_size"] = state_size
        setup.update(setup_enable=seen["setup_enable"], setup_option=seen["setup_option"])
        state_size = 1 if seen["state_end"] >= 0 else 0
        seen.update(setup, state_end_size=state_size, table_before=0x7AB1E, table_after=0x7AB1E,
                    table3_before=0x3AB1E, table3_after=0x3AB1E, region_after=0,
                    injected=0, injected_letter="-", injected_join=0, failed_letters="-")
    return boots


def events_of(boots):
    """The report lines' events of boots, each framed by its standin and done lines."""
    return [(number, key, str(word)) for number in sorted(boots)
            for key, word in [("standin", 1), *boots[number].items(), ("done", 1)]]


class LinesTest(unittest.TestCase):
    def test_report_lines_among_a_firmware_log(self):
        text = "\n".join([
            "Loading driver 68805550-7FE5-41ED-A710-0A7126788E7C",
            lines.report_line(1, "standin", 1),
            "featuresync-reporting is not a prefix",
            lines.report_line(1, "base", "0x000000007e1b5000"),
            lines.report_line(1, "file", "68805550-7FE5-41ED-A710-0A7126788E7C"),
            lines.report_line(1, "state_start", -1) + "\r",
            lines.report_line(0, "failure", "standin-install"),
            lines.report_line(2, "standin", 1),
            lines.report_line(2, "standin", 1),
            f"{tables.REPORT_PREFIX} 2 torn",
        ])
        report = lines.Report(text)
        self.assertEqual(report.boots[1], {"standin": 1, "base": 0x7E1B5000, "state_start": -1,
                                           "file": "68805550-7FE5-41ED-A710-0A7126788E7C"})
        self.assertEqual(report.run, [("failure", "standin-install")])
        self.assertEqual(report.starts(), {1: 1, 2: 2})
        self.assertEqual(lines.missing_keys({"resident": 1}, ("Outcome",)), tables.OUTCOME_KEYS[1:])

    def test_every_report_carries_its_keys(self):
        """The host run prints every outcome and observed key; the rules' model every outcome key."""
        for arguments, groups in ((("10-x", "2222"), lines.HOST_GROUPS),
                                  (("--expect", "10-x", "2222"), lines.EXPECTED_GROUPS)):
            boots = lines.Report(hostside.run(built("FEATURESYNC_HOSTRUN"), *arguments)).boots
            for number, seen in boots.items():
                with self.subTest(arguments=arguments, boot=number):
                    self.assertEqual(lines.missing_keys(seen, groups), [])
                    self.assertIn("done", seen)


class RunJudgeTest(unittest.TestCase):
    """The runner's one call of FeatureSyncHostRun --judge, over a run's report lines."""

    def problems(self, boots, plan="11"):
        return judge.run_problems(built("FEATURESYNC_HOSTRUN"), events_of(boots), plan, "1" * len(boots))

    def test_the_judge_problems_come_back_boot_by_boot(self):
        self.assertEqual(self.problems(rules_boots("11", "11")), [])
        broken = rules_boots("11", "11")
        broken[2]["setup_crc"] ^= 1
        self.assertEqual(self.problems(broken), [(2, "a Setup byte other than its two options changed")])
        between = rules_boots("11", "11")
        between[2]["setup_start_crc"] ^= 1
        between[2]["setup_crc"] ^= 1
        self.assertEqual(self.problems(between),
                         [(2, "between boots: a Setup byte other than its two options changed")])
        unloaded = rules_boots("11", "11")
        unloaded[1]["resident"] = 0
        self.assertEqual(self.problems(unloaded),
                         [(1, "resident is 0; by the rules' model the driver stays resident")])

    def test_a_judge_that_cannot_read_its_command_line_is_a_host_side_error(self):
        with self.assertRaisesRegex(hostside.HostSideError, "status 2"):
            self.problems(rules_boots("11", "11"), plan="not a plan")


TABLE3 = 0x1F51D000  # where OVMF published its 3.x table in a run


def firmware_boot(firmware="spliced"):
    """A boot as real firmware reports it: the observed keys and the firmware's own."""
    seen = rules_boots("1", "2", firmware)[1]
    seen.update(found=1, fv=judge.DXE_VOLUME, file=driver_guid(), base=0x7E1B5000,
                calls_after_unload=0, unlocks_held=seen["unlocks"], locks_held=seen["locks"],
                ranges_ok=1, region_before=0, shadow_status=0, smbios_table=0xE0000, secure_boot=0,
                smbios3_table=TABLE3 if tables.FIRMWARES[firmware].smbios3_table else 0)
    return seen


class FirmwareChecksTest(unittest.TestCase):
    def test_each_check_catches_its_fault(self):
        base = judge.preferred_base(built("FEATURESYNC_DRIVER_IMAGE"))
        self.assertEqual(base % 0x10000, 0)
        good = firmware_boot()
        self.assertEqual(judge.boot_problems(good, driver_guid(), base), [])
        self.assertEqual(judge.boot_problems(firmware_boot("spliced-smbios3"), driver_guid(), base), [])
        for change, found in (
                ({"found": 0}, "never loaded"),
                ({"fv": "00000000-0000-0000-0000-000000000000"}, "came from"),
                ({"file": "00000000-0000-0000-0000-000000000000"}, "came from"),
                ({"base": base}, "not relocated"),
                ({"base": 0x7E1B5010}, "not relocated"),
                ({"calls_after_unload": 1}, "unloaded driver"),
                ({"shadow_status": 0x800000000000000F}, "shadow RAM"),
                ({"smbios_table": 0x7E000000}, "shadow RAM"),
                ({"ranges_ok": 0}, "E0000h-FFFFFh exactly"),
                ({"unlocks_held": 0}, "did not follow"),
                ({"locks_held": 2}, "did not follow"),
                ({"region_before": 1}, "not locked when ready-to-boot came"),
                ({"secure_boot": 1}, "SecureBoot variable reads 1"),
                ({"smbios3_table": 0xE1000}, "not in ordinary memory"),
                ({"smbios3_table": "?"}, "not in ordinary memory")):
            with self.subTest(change=change):
                problems = judge.boot_problems(dict(good, **change), driver_guid(), base)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(found, problems[0])
        missing = dict(good)
        del missing["ranges_ok"]
        self.assertEqual(judge.boot_problems(missing, driver_guid(), base), ["the report lacks ranges_ok"])
        # Under enforcing keys the variable must say so: 0 and absent are faults.
        enforcing = dict(good, secure_boot=1)
        self.assertEqual(judge.boot_problems(enforcing, driver_guid(), base, enforcing=True), [])
        for value in (0, -1):
            with self.subTest(secure_boot=value, enforcing=True):
                problems = judge.boot_problems(dict(good, secure_boot=value), driver_guid(), base, enforcing=True)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn("Secure Boot enforcing", problems[0])

    def test_a_failed_unlock_or_lock_need_not_hold(self):
        """Each UnLock and Lock that failed is one the chipset need not follow,
        every one of them, not the first failed call's alone."""
        unlock, lock = tables.CALL_LETTER["LegacyRegionUnLock"], tables.CALL_LETTER["LegacyRegionLock"]
        read = tables.CALL_LETTER["GetVariable"]
        base = judge.preferred_base(built("FEATURESYNC_DRIVER_IMAGE"))
        good = dict(firmware_boot(), unlocks=2, locks=2, unlocks_held=2, locks_held=2)
        for failed, unlocks_held, locks_held in ((unlock, 1, 2), (unlock + lock, 1, 1), (read + lock + lock, 2, 0)):
            with self.subTest(failed=failed):
                seen = dict(good, injected_letter=failed[0], failed_letters=failed,
                            unlocks_held=unlocks_held, locks_held=locks_held)
                self.assertEqual(judge.firmware_problems(seen, driver_guid(), base), [])
                held_more = dict(seen, locks_held=locks_held + 1)
                self.assertIn("did not follow", judge.firmware_problems(held_more, driver_guid(), base)[0])

    def test_a_fault_asked_for_must_be_reached(self):
        letter = tables.CALL_LETTER["GetVariable"]
        seen = dict(firmware_boot(), injected=2, injected_letter=letter)
        self.assertEqual(judge.fault_problems(seen, (1, letter, 1)), [])
        self.assertEqual(judge.fault_problems(seen, (1, "", 2)), [])
        self.assertIn("was not reached", judge.fault_problems(seen, (1, "", 3))[0])
        self.assertIn("was not reached", judge.fault_problems(dict(seen, injected=0), (1, letter, 1))[0])

    def test_differences_name_each_key_and_whose_story(self):
        self.assertEqual(judge.differences({"a": 1, "b": 2}, {"a": 1, "b": 3}, ["a", "b"], "the rules say"),
                         ["b is 2, the rules say 3"])


class BootReportTest(unittest.TestCase):
    def test_formats_host_and_firmware_boots(self):
        host = bootreport.format_boot(1, rules_boots("1", "2")[1])
        self.assertIn("loaded by the host model, resident", host)
        self.assertIn("capability bit     1 -> 0", host)
        self.assertIn(f"byte {tables.RECORD_CONSTANTS['SETUP_FEATURE_ENABLE_OFFSET']} = 0, "
                      f"byte {tables.RECORD_CONSTANTS['SETUP_STATE_OPTION_OFFSET']} = 1", host)
        firmware = bootreport.format_boot(1, firmware_boot())
        self.assertIn(f"dispatched from FvFile({driver_guid()})", firmware)
        self.assertIn("table in shadow RAM at 0xe0000, a write while locked dropped", firmware)
        self.assertIn("3.x table          none, or no signature structure in it\n", firmware)
        two = bootreport.format_boot(1, firmware_boot("spliced-smbios3"))
        self.assertIn(f"3.x table          capability bit 1 -> 0, state bit 0 -> 1; at 0x{TABLE3:x}\n", two)
        self.assertIn("3.x table          capability bit none -> 0, state bit none -> 1",
                      bootreport.format_boot(1, dict(rules_boots("1", "2")[1], cap3_after=0, statebit3_after=1)))


SERIAL = "\n".join(f"[    1.{index:06d}] {tables.LINUX_PREFIX} {line}" for index, line in enumerate([
    "init start",
    "stage plant-one sees-state no",
    "stage plant-one 1 ok",
    "done",
    "init start",
    "stage plant-nothing sees-state yes",
    "stage plant-nothing 1 differs",
    "done",
    "init start",
    "init mount-proc-failed",
    "stage shadow-write sees-state no",
    "stage shadow-write 2 dropped",
    "stage shadow-write 1 landed",
    "done",
    "init start",
    "sysfs begin",
    "sysfs | Handle 0xC800, DMI type 200, 40 bytes",
    "sysfs | \tHeader and Data:",
    "sysfs | \t\tC8 28 00 C8 11 {cap:02X} 5A 5A 44 45 46 47 48 49 4A 4B",
    "sysfs | \t\t{state:02X} 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B",
    "sysfs | \t\t5C 5D 5E 5F 77 5A 65 6C",
    "sysfs end 0",
    "sysfs table 0xE0000",
    "sysfs entry 3.0.0",
    "devmem begin",
    "devmem end 1",
    "devmem entry 3.0",
    "done",
]))


class OsReportTest(unittest.TestCase):
    def test_bits_from_dmidecode_bytes(self):
        for cap, state, bits in ((0x20, 0x41, (1, 0)), (0x00, 0x61, (0, 1))):
            seen = os_report.parse(SERIAL.format(cap=cap, state=state))
            with self.subTest(cap=cap, state=state):
                self.assertTrue(seen["init"] and seen["done"])
                self.assertEqual((seen["sysfs"]["capability"], seen["sysfs"]["state"]), bits)
                self.assertEqual(seen["sysfs"]["table"], 0xE0000)
                self.assertEqual(seen["devmem"]["verdict"], "dmidecode failed")
                # The 64-bit entry point's version has three numbers; a 32-bit one's two, 3.0 too.
                self.assertEqual((seen["sysfs"]["entry"], seen["sysfs"]["entry_point"]), ("3.0.0", "3.x"))
                self.assertEqual((seen["devmem"]["entry"], seen["devmem"]["entry_point"]), ("3.0", "2.x"))

    def test_each_stage_run_with_its_steps_in_order(self):
        seen = os_report.parse(SERIAL.format(cap=0, state=0))
        self.assertEqual(seen["stages"], [("plant-one", ["ok"], False, []),
                                          ("plant-nothing", ["differs"], True, []),
                                          ("shadow-write", ["landed", "dropped"], False, ["mount-proc-failed"])])
        self.assertEqual(seen["failures"], ["mount-proc-failed"])


def linux_view(table, entry, capability, state):
    """What os_report.parse makes of one reader that read table through an entry point of version entry."""
    return {"verdict": "seen" if capability is not None else "no such structure", "status": 0, "bytes": None,
            "capability": capability, "state": state, "table": table, "entry": entry,
            "entry_point": {3: "3.x", 2: "2.x"}[len(entry.split("."))]}


class CheckOsTest(unittest.TestCase):
    """Which table each of Linux's readers must read, and with which bits."""

    def problems(self, sysfs, devmem, last, expected=None):
        return planrun.check_os({"sysfs": linux_view(*sysfs), "devmem": linux_view(*devmem)}, last, expected)[1]

    def test_sysfs_reads_the_3x_table_when_one_is_published(self):
        last = firmware_boot("spliced-smbios3")
        rules = rules_boots("1", "2", "spliced-smbios3")[1]
        shadow = (0xE0000, "3.0", 0, 1)
        self.assertEqual(self.problems((TABLE3, "3.0.0", 0, 1), shadow, last, rules), [])
        for sysfs, found in (((0xE0000, "3.0", 0, 1), "read a table at 917504 through a 2.x entry point, not the 3.x"),
                             ((TABLE3, "3.0", 0, 1), "through a 2.x entry point"),
                             ((TABLE3, "3.0.0", None, None), "shows capability None, state None in the 3.x table")):
            with self.subTest(sysfs=sysfs):
                problems = self.problems(sysfs, shadow, last, rules)
                self.assertTrue(problems and all(found in problem or "the rules say" in problem
                                                 for problem in problems), problems)
                self.assertIn(found, problems[0])
        # The driver as it was before it settled the 3.x table: the report and Linux
        # agree on the bits as published, the rules do not.
        old = dict(last, cap3_after=1, statebit3_after=0)
        self.assertEqual(self.problems((TABLE3, "3.0.0", 1, 0), shadow, old, rules),
                         [f"Linux's dmidecode (sysfs) shows capability 1, state 0 in the 3.x table at 0x{TABLE3:x}; "
                          "the rules say 0, 1"])

    def test_without_a_well_formed_3x_table_both_read_the_2x_one(self):
        last = dict(firmware_boot("spliced-smbios3"), smbios3_table=0, cap3_after=-1, statebit3_after=-1)
        shadow = (0xE0000, "3.0", 0, 1)
        self.assertEqual(self.problems(shadow, shadow, last), [])
        self.assertIn("not the 2.x table in shadow RAM", self.problems((TABLE3, "3.0.0", 0, 1), shadow, last)[0])
        # A 3.x table without the signature structure: Linux must show none there.
        empty = dict(firmware_boot("spliced-smbios3"), cap3_after=-1, statebit3_after=-1)
        self.assertEqual(self.problems((TABLE3, "3.0.0", None, None), shadow, empty), [])
        self.assertIn("shows capability 0, state 1 in the 3.x table",
                      self.problems((TABLE3, "3.0.0", 0, 1), shadow, empty)[0])


class StageResultsTest(unittest.TestCase):
    PLANNED = {1: {"stage": "plant-one"}, 2: {"stage": "-"}, 3: {"stage": "remove-state"}}

    def problems(self, sees_first, sees_last, attributes_first=0, attributes_last=7):
        ran = [("plant-one", ["ok"], sees_first, []), ("remove-state", ["ok"], sees_last, [])]
        boots = {1: {"state_end_attr": attributes_first}, 3: {"state_end_attr": attributes_last}}
        results = planrun.stage_results(ran, self.PLANNED, boots)
        self.assertEqual(results[1][0], "ok")
        return [problem for _, found in results.values() for problem in found]

    def test_linux_sees_the_state_variable_only_when_the_boot_left_a_runtime_one(self):
        self.assertEqual(self.problems(False, True), [])
        self.assertEqual(self.problems(False, False, 0, 3), [], "the driver's record is hidden from the OS")
        self.assertIn("boot 1: the operating system sees the state variable",
                      self.problems(True, True, 3)[0])
        self.assertIn("boot 3: the operating system does not see the state variable",
                      self.problems(False, False)[0])


if __name__ == "__main__":
    unittest.main()
