#!/usr/bin/env python3
"""Tests of the runner's checkers: the line reader, the boot invariants
(held equal to the C++ ones on the same boots), the firmware-only checks,
the formatter and the Linux reader's parser. Each checker must catch a
report that breaks what it checks.

Needs, from the build: FEATURESYNC_INVARIANT_CASES (tests/InvariantCases),
FEATURESYNC_HOSTRUN (FeatureSyncHostRun) and FEATURESYNC_DRIVER_IMAGE
(FeatureSyncDxe.efi); without them the tests fail.
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "linux"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "oracle"))
import bootreport  # noqa: E402
import firmware_checks  # noqa: E402
import invariants  # noqa: E402
import lines  # noqa: E402
import os_report  # noqa: E402
import tables  # noqa: E402


def built(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        raise AssertionError(f"{variable} must name the built program (the CTest sets it)")
    return path


def host_boots(*arguments):
    done = subprocess.run([built("FEATURESYNC_HOSTRUN"), *arguments], capture_output=True, text=True, check=True)
    return lines.Report(done.stdout).boots


def invariant_cases():
    """[(name, broken, C++ problems, report values)] from tests/InvariantCases."""
    text = subprocess.run([built("FEATURESYNC_INVARIANT_CASES")], capture_output=True, text=True,
                          check=True).stdout
    cases = []
    for chunk in text.split("case ")[1:]:
        head, _, rest = chunk.partition("\n")
        name, verdict, _count = head.split()
        problems = [line[8:] for line in rest.splitlines() if line.startswith("problem ")]
        (seen,) = lines.Report(rest).boots.values()
        cases.append((name, verdict == "broken", problems, seen))
    return cases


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
            for number, seen in host_boots(*arguments).items():
                with self.subTest(arguments=arguments, boot=number):
                    self.assertEqual(lines.missing_keys(seen, groups), [])
                    self.assertIn("done", seen)


class InvariantsTest(unittest.TestCase):
    def test_same_verdicts_as_the_cxx_invariants(self):
        cases = invariant_cases()
        self.assertGreater(sum(broken for _, broken, _, _ in cases), 15)
        for name, broken, cxx, seen in cases:
            with self.subTest(case=name):
                python = invariants.boot_problems(seen)
                self.assertEqual(bool(cxx), broken, f"the C++ invariants on {name}: {cxx}")
                self.assertEqual(bool(python), broken, f"the Python invariants on {name}: {python}")

    def test_no_problem_in_any_boot_the_driver_really_makes(self):
        """Every fault of the three-boot sequence on the host, and a plan with
        each letter: nothing the rules allow is called a problem, within a
        boot or between boots."""
        calls = [seen["call_letters"] for _, seen in sorted(host_boots("10-", "111").items())]
        faults = [None] + [tables.call_item(boot, call) for boot, made in enumerate(calls, 1)
                           for call in range(1, len(made) + 1) if made[call - 1] in tables.FAILING_LETTERS]
        runs = [("10-", "111", "--fault", fault) if fault else ("10-", "111") for fault in faults]
        runs.append(("1x0-1-x0", "22222222"))
        for run in runs:
            boots = host_boots(*run)
            previous = None
            for number in sorted(boots):
                with self.subTest(run=run, boot=number):
                    problems = invariants.boot_problems(boots[number])
                    if previous:
                        problems += invariants.between_problems(previous, boots[number])
                    self.assertEqual(problems, [])
                previous = boots[number]

    def test_between_boots(self):
        end = host_boots("1", "1")[1]
        start = dict(end, setup_start_crc=end["setup_crc"] ^ 1)
        self.assertIn("between boots: a Setup byte other than 123 and 124 changed",
                      invariants.between_problems(end, start))


def firmware_boot():
    """A boot as real firmware reports it: the host run's keys and the firmware's own."""
    seen = host_boots("1", "2")[1]
    seen.update(found=1, fv=firmware_checks.DXE_VOLUME, file=tables_guid(), base=0x7E1B5000,
                calls_after_unload=0, unlocks_held=seen["unlocks"], locks_held=seen["locks"],
                ranges_ok=1, region_before=0, shadow_status=0, smbios_table=0xE0000)
    return seen


def tables_guid():
    import machine
    return machine.driver_guid()


class FirmwareChecksTest(unittest.TestCase):
    def test_each_check_catches_its_fault(self):
        image = built("FEATURESYNC_DRIVER_IMAGE")
        base = firmware_checks.preferred_base(image)
        self.assertEqual(base % 0x10000, 0)
        good = firmware_boot()
        self.assertEqual(lines.missing_keys(good, lines.FIRMWARE_GROUPS), [])
        self.assertEqual(firmware_checks.firmware_problems(good, tables_guid(), base), [])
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
                ({"region_before": 1}, "not locked when ready-to-boot came")):
            with self.subTest(change=change):
                problems = firmware_checks.firmware_problems(dict(good, **change), tables_guid(), base)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(found, problems[0])

    def test_a_failed_unlock_need_not_hold(self):
        seen = dict(firmware_boot(), injected_letter="U")
        seen["unlocks_held"] = seen["unlocks"] - 1
        base = firmware_checks.preferred_base(built("FEATURESYNC_DRIVER_IMAGE"))
        self.assertEqual(firmware_checks.firmware_problems(seen, tables_guid(), base), [])


class BootReportTest(unittest.TestCase):
    def test_formats_host_and_firmware_boots(self):
        host = bootreport.format_boot(1, host_boots("1", "2")[1])
        self.assertIn("loaded by the host model, resident", host)
        self.assertIn("capability bit     1 -> 0", host)
        firmware = bootreport.format_boot(1, firmware_boot())
        self.assertIn(f"dispatched from FvFile({tables_guid()})", firmware)
        self.assertIn("table in shadow RAM at 0xe0000, a write while locked dropped", firmware)


SERIAL = "\n".join(f"[    1.{index:06d}] {tables.LINUX_PREFIX} {line}" for index, line in enumerate([
    "init start",
    "sysfs begin",
    "sysfs | Handle 0xC800, DMI type 200, 40 bytes",
    "sysfs | \tHeader and Data:",
    "sysfs | \t\tC8 28 00 C8 11 {cap:02X} 5A 5A 44 45 46 47 48 49 4A 4B",
    "sysfs | \t\t{state:02X} 4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 5B",
    "sysfs | \t\t5C 5D 5E 5F 77 5A 65 6C",
    "sysfs end 0",
    "sysfs table 0xE0000",
    "devmem begin",
    "devmem end 1",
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


if __name__ == "__main__":
    unittest.main()
