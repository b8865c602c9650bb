# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Where a power cut lands, from the stand-in's trace of a run (its report
lines, bench/tables/ReportLines.def): the timeline of the debug console, the
variable writes in it, the watches that kill QEMU at an instant or inside a
write, and where a killed run's machine was when its power went.
"""
import collections

from bench.tables import tables
from bench.ovmf.runner import lines

SETVARIABLE = tables.CALL_LETTER["SetVariable"]
# The variable writes a kill can aim at, by the name the trace gives them.
WRITE_KINDS = {"driver": "the driver's SetVariable", "setup": "the platform's Setup creation",
               "counter": "the report's boot-counter write", "firmware": "a firmware variable write"}


def write_kind(name):
    """The kind of a traced write of another program than the driver, by its variable's name."""
    return {"Setup": "setup", "FeatureSyncRunBoot": "counter"}.get(name, "firmware")


class Timeline:
    """Complete debug-console lines with the time QEMU had run when each appeared."""

    def __init__(self):
        self.lines, self.partial = [], ""

    def feed(self, elapsed, text):
        self.partial += text
        *complete, self.partial = self.partial.split("\n")
        fresh = [(elapsed, line.strip()) for line in complete]
        self.lines += fresh
        return fresh


class KillWatch:
    """Kills QEMU Delay seconds after Anchor: None (QEMU's start) or the
    Occurrence-th appearance of a debug-console line in this run."""

    def __init__(self, anchor, occurrence, delay):
        self.anchor, self.occurrence, self.delay = anchor, occurrence, delay
        self.timeline, self.seen, self.at = Timeline(), 0, (delay if anchor is None else None)

    def __call__(self, elapsed, text):
        for when, line in self.timeline.feed(elapsed, text):
            if self.at is None and line == self.anchor:
                self.seen += 1
                if self.seen == self.occurrence:
                    self.at = when + self.delay
        return self.at is not None and elapsed >= self.at


def write_edge(boot, key, word):
    """(kind, name, True for a begin or False for an end) when a report line
    opens or closes a variable write, else None. A driver call closes with
    its return line, which names no variable: its name is None."""
    if key == "call":
        return ("driver", None, True) if word == SETVARIABLE else None
    if key == "returned":
        return ("driver", None, False)
    if key in ("fwvar", "fwvar_done"):
        return (write_kind(word), word, key == "fwvar")
    return None


class AimedKillWatch:
    """Kills QEMU inside a variable write of Kind in boot Boot: the first one,
    from its First-th on, that is still open Delay seconds after it began
    (a shorter write is let be, and the next one waited for). With Store
    (the machine's vars image), it keeps the image as it was when that
    write was seen to begin (opened), and kills only once the flash has
    taken some of the write: on a loaded host a delay alone can pass before
    the machine ran far enough to write anything."""

    def __init__(self, kind, boot, first, delay, store=None):
        self.kind, self.boot, self.first, self.delay, self.store = kind, boot, first, delay, store
        self.timeline, self.begun, self.open = Timeline(), 0, None  # open: (name, when)
        self.opened = None

    def __call__(self, elapsed, text):
        for when, line in self.timeline.feed(elapsed, text):
            for boot, key, word in lines.report_events(line):
                edge = write_edge(boot, key, word)
                if boot != self.boot or edge is None or edge[0] != self.kind:
                    continue
                kind, name, begins = edge
                if begins:
                    self.begun += 1
                    self.open = (name, when) if self.begun >= self.first else None
                    if self.open and self.store:
                        with open(self.store, "rb") as source:
                            self.opened = source.read()
                elif self.open is not None and (name is None or name == self.open[0]):
                    self.open = None
        if self.open is None or elapsed - self.open[1] < self.delay:
            return False
        if self.store is None:
            return True
        with open(self.store, "rb") as source:
            return source.read() != self.opened


def where_cut(events):
    """Where a run's report lines say the machine was when its power went:
    (boot, place); place is "write:<kind>", "call:<letter>", "start",
    "between calls" or "after the report"."""
    boot, place, open_call, writes, done = None, "start", None, [], False
    for number, key, word in events:
        if key == "standin":
            boot, open_call, writes, done = number, None, [], False
        elif key == "call":
            open_call = word
        elif key == "returned":
            open_call = None
        elif key == "fwvar":
            writes.append(word)
        elif key == "fwvar_done" and word in writes:
            writes.remove(word)
        elif key == "done":
            done = True
    if boot is None:
        return None, place
    if open_call == SETVARIABLE:
        return boot, "write:driver"
    if open_call:
        return boot, f"call:{open_call}"
    if writes:
        return boot, f"write:{write_kind(writes[-1])}"
    return boot, "after the report" if done else "between calls"


def cut_equivalents(events):
    """The stand-in cuts a killed run may equal, from its report lines: a
    list of (boot, "", calls) items, each "the power went right after the
    boot's calls-th driver call", and None for "as if no cut came" (the
    boot ran again from its start, or its report and counter were done).
    A kill inside the driver's SetVariable may have come before the write
    took effect or after: both. The rest of the driver's calls leave
    nothing that outlives the power."""
    boot, calls, open_call, done = None, 0, None, False
    for number, key, word in events:
        if key == "standin":
            boot, calls, open_call, done = number, 0, None, False
        elif key == "call":
            calls, open_call = calls + 1, word
        elif key == "returned":
            open_call = None
        elif key == "done":
            done = True
    if boot is None:
        return [None]
    completed = calls - (1 if open_call else 0)
    found = [(boot, "", completed) if completed else None]
    if open_call == SETVARIABLE:
        found.append((boot, "", completed + 1))
    if done and completed:
        found.append(None)  # the boot counter may have gone on before the power went
    return found


def place_text(place):
    if place.startswith("write:"):
        return "inside " + WRITE_KINDS[place[6:]]
    if place.startswith("call:"):
        return f"inside the driver's {tables.CALL_NAMES.get(place[5:], place[5:])} call"
    return {"start": "at the firmware's start, before the stand-in",
            "between calls": "in the boot, between the driver's calls",
            "after the report": "after the report (reset, or the next boot's firmware start)"}[place]


def write_windows(timeline):
    """The variable writes of the counting run, by kind: {kind: [(boot, its
    place among that boot's writes of the kind, 1 the first, seconds)]}."""
    windows, open_writes, begun = collections.defaultdict(list), {}, collections.Counter()
    for when, line in timeline:
        for boot, key, word in lines.report_events(line):
            edge = write_edge(boot, key, word)
            if key == "call":
                open_writes.pop("driver", None)
            if edge is None:
                continue
            kind, name, begins = edge
            slot = "driver" if kind == "driver" else name
            if begins:
                begun[(boot, kind)] += 1
                open_writes[slot] = (boot, begun[(boot, kind)], when, kind)
            elif slot in open_writes:
                boot, place, start, kind = open_writes.pop(slot)
                windows[kind].append((boot, place, when - start))
    return windows
