# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The one reader of the bench's report lines and the Secure Boot check's
lines (bench/tables/ReportLines.def): the lines the stand-in, the report
application and the host run print. Each line protocol is its prefix and
then words; everything else on the console (the firmware's own log) is
passed over. The Linux reader's lines are read in bench/ovmf/linux/os_report.py.
"""
from bench.tables import tables


def value(word):
    """A report value: an int (0x... read as hex), or the word itself (a GUID, a letter, ...)."""
    if word.startswith("0x"):
        try:
            return int(word, 16)
        except ValueError:
            return word
    if word.lstrip("-").isdigit():
        return int(word)
    return word


def protocol_lines(text, prefix):
    """The words after prefix of each line of text that starts with it."""
    return [line[len(prefix) + 1:] for line in text.replace("\r", "").splitlines()
            if line.startswith(prefix + " ")]


def report_line(boot, key, word):
    """The text of one report line, as the programs print it."""
    return f"{tables.REPORT_PREFIX} {boot} {key} {word}"


def report_events(text):
    """Every report line of text, in order: [(boot, key, word)]."""
    events = []
    for rest in protocol_lines(text, tables.REPORT_PREFIX):
        fields = rest.split()
        if len(fields) == 3 and fields[0].isdigit():
            events.append((int(fields[0]), fields[1], fields[2]))
    return events


def events_text(events):
    """Report lines for (boot, key, word) events, one a line, as a reader of them takes them."""
    return "".join(report_line(*event) + "\n" for event in events)


class Report:
    """What the report lines of one run say: boots[n] maps each key of boot n
    to its value (the last one printed), run is boot 0's (key, value) pairs
    (the run's own failures), events every line in order."""

    def __init__(self, text):
        self.events = report_events(text)
        self.boots, self.run = {}, []
        for boot, key, word in self.events:
            if boot == 0:
                self.run.append((key, value(word)))
            else:
                self.boots.setdefault(boot, {})[key] = value(word)

    def starts(self):
        """How often each boot's stand-in started: {boot: count}."""
        counts = {}
        for boot, key, _ in self.events:
            if key == "standin":
                counts[boot] = counts.get(boot, 0) + 1
        return counts


def missing_keys(seen, groups):
    """The keys of groups (ReportLines.def) that a completed boot's report lacks."""
    return [key for group in groups for key in tables.keys(group) if key not in seen]


# What each kind of report carries: the rules' model, the host run, real firmware.
EXPECTED_GROUPS = ("Outcome",)
# What the rules' model says of a boot beside its outcome.
EXPECTED_KEYS = tables.OUTCOME_KEYS + ["call_letters"]
HOST_GROUPS = ("Outcome", "Observed")
FIRMWARE_GROUPS = ("Outcome", "Observed", "Firmware")
# What a host run and a firmware run of the same plan must agree on: all they
# both report but the tables' digests (the two platforms' tables differ).
HOST_COMPARED_KEYS = [key for group in HOST_GROUPS for key in tables.keys(group)
                      if key not in ("table_before", "table_after", "table3_before", "table3_after")]


def judged(text):
    """FeatureSyncHostRun --judge's problems: [(boot, problem)], boot 0 the run."""
    found = []
    for rest in protocol_lines(text, tables.JUDGE_PREFIX):
        boot, _, problem = rest.partition(" ")
        if boot.isdigit():
            found.append((int(boot), problem))
    return found


def secure_boot(text):
    """The Secure Boot check's lines: {key: value}."""
    seen = {}
    for rest in protocol_lines(text, tables.SECURE_BOOT_PREFIX):
        fields = rest.split()
        if len(fields) == 2:
            seen[fields[0]] = value(fields[1])
    return seen
