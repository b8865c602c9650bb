"""The one reader of the bench's line protocols (oracle/ReportLines.def):
the report lines the stand-in, the report application and the host run
print, the Secure Boot check's lines, and the Linux reader's lines. Each
line protocol is its prefix and then words; everything else on the console
(the firmware's own log, the kernel's messages) is passed over.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "oracle"))
import tables  # noqa: E402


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


def protocol_lines(text, prefix, anywhere=False):
    """The words after prefix of each line of text that starts with it (or,
    with anywhere, holds it: the kernel may put a timestamp first)."""
    found = []
    for line in text.replace("\r", "").splitlines():
        at = line.find(prefix + " ") if anywhere else (0 if line.startswith(prefix + " ") else -1)
        if at >= 0:
            found.append(line[at + len(prefix) + 1:])
    return found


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
# both report but the table digests (the two platforms' tables differ).
HOST_COMPARED_KEYS = [key for group in HOST_GROUPS for key in tables.keys(group)
                      if key not in ("table_before", "table_after")]


def secure_boot(text):
    """The Secure Boot check's lines: {key: value}."""
    seen = {}
    for rest in protocol_lines(text, tables.SECURE_BOOT_PREFIX):
        fields = rest.split()
        if len(fields) == 2:
            seen[fields[0]] = value(fields[1])
    return seen


def linux(text):
    """The Linux reader's lines, the words after the prefix, in order."""
    return protocol_lines(text, tables.LINUX_PREFIX, anywhere=True)


def os_stages(text):
    """What each stage the operating system ran came to, in the order it ran
    them: [(stage, [result of each step], sees the state variable: True,
    False or None, [failures the init reported])]."""
    runs = []
    for line in linux(text):
        fields = line.split()
        if fields[:2] == ["init", "start"]:
            runs.append({"stage": None, "steps": {}, "sees": None, "failures": []})
        elif not runs:
            continue
        elif fields[:1] == ["init"] and len(fields) > 1:
            runs[-1]["failures"].append(fields[1])
        elif fields[:1] == ["stage"] and len(fields) >= 4:
            runs[-1]["stage"] = fields[1]
            if fields[2] == "sees-state":
                runs[-1]["sees"] = fields[3] == "yes"
            elif fields[2].isdigit():
                runs[-1]["steps"][int(fields[2])] = fields[3]
    return [(run["stage"], [run["steps"][index] for index in sorted(run["steps"])], run["sees"],
             run["failures"]) for run in runs if run["stage"] is not None]
