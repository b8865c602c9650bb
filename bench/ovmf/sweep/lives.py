# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The sweep's machines and what each lives through: the plan ("10-", or
boots with a planted state variable, then the fault-free "10"), a life's
faults and steps (a stand-in's cut after a call, a SIGKILL at an instant or
inside a variable write), and where the kills are placed, from the counting
run's timeline.

Why the fault-free boots are "10": a fault-free boot "1" records state 1; a
fault-free boot "0" that starts with state 1 sets Setup's feature-enable
byte, records state 0, resets the state-dependent option and at
ready-to-boot keeps the capability bit and leaves the state bit clear. That
end depends on nothing before "10", and it is the end of a machine that
never failed; no shorter suffix has it from every start ("0" alone leaves
the enable byte at 0 after a state write failed in boot 1). The sweep
checks that the rules' model agrees.
"""
import random

from bench.tables import tables
from bench.ovmf.runner import lines
from bench.ovmf.sweep.cuts import write_windows

SEQUENCE = "10-"
SUFFIX = "10"  # the fault-free boots that bring any machine to the never-failed end
PLAN = SEQUENCE + SUFFIX
SIGNALS = 2  # OVMF's boot manager signals ready-to-boot twice a boot here
# What the end of a plan is judged by: Setup's two options, the state, the two bits.
END_KEYS = ("setup_enable", "setup_option", "state_end", "cap_after", "statebit_after")
# The shortest write a kill is aimed into: shorter ones changed nothing on
# the flash (the firmware skips rewrites of identical data), and the watch
# that sees the write begin and kills QEMU takes about a millisecond itself.
SHORTEST_AIMED_WRITE = 0.008
SETVARIABLE = tables.CALL_LETTER["SetVariable"]
GETVARIABLE = tables.CALL_LETTER["GetVariable"]
CLOSE_EVENT = tables.CALL_LETTER["CloseEvent"]


def signals(boots):
    """The ready-to-boot signals of a plan of boots boots, a digit a boot."""
    return str(SIGNALS) * boots


def item_text(items):
    """A fault or cut list from (boot, letter, call) items."""
    return ",".join(tables.call_item(boot, call, letter) for boot, letter, call in items)


class Life:
    """One machine's whole life: faults for its first run, then one step per
    run (a cut after a call, or a kill), then fault-free runs until its plan
    is done. faults and cut steps are (boot, letter, call) items. A step is
    {"cut": item}, {"kill": (anchor line, its occurrence, delay)} or an
    aimed kill (aimed_kill)."""

    def __init__(self, name, plan=PLAN, faults=(), steps=()):
        self.name, self.plan, self.faults, self.steps = name, plan, list(faults), list(steps)
        self.firmware = None  # the one of FIRMWARES it runs on, which the sweep gives it
        # the digests of the tables (2.x, 3.x) its boots found published
        self.problems, self.cuts, self.completed, self.digests, self.runs = [], [], {}, set(), 0
        self.events = []  # every run's report lines, in order
        self.qemu_runs = 0  # runs, and the kills tried again


def aimed_kill(kind, boot, first, delay):
    """A kill inside a write of kind in boot, from its first-th such write on, delay seconds into it."""
    return {"aim": kind, "boot": boot, "first": first, "delay": delay}


def uniform_kill(timeline, span, rng):
    """A kill at a uniform instant of the counting run's three boots, placed
    by the machine's progress: after the report line last before that
    instant (its occurrence counted), as long after it as in the counting
    run. A delay from QEMU's start would land elsewhere on a machine that
    runs faster or slower than the counting run did, or after its end."""
    instant = rng.uniform(0.0, span)
    before = [(when, line) for when, line in timeline
              if when <= instant and line.startswith(tables.REPORT_PREFIX + " ")]
    if not before:
        return {"kill": (None, 1, instant), "uniform": True}
    when, line = before[-1]
    return {"kill": (line, sum(1 for _, seen in before if seen == line), instant - when), "uniform": True}


def kill_steps(timeline, count, seed):
    """count kills: every other one at a uniform instant over the three boots,
    the rest inside a variable write, each kind of write in turn."""
    rng = random.Random(seed)
    span = max((when for when, line in timeline if line.endswith(" done 1")), default=15.0)
    by_kind = {kind: [window for window in found if window[2] >= SHORTEST_AIMED_WRITE]
               for kind, found in write_windows(timeline).items()}
    by_kind = {kind: found for kind, found in by_kind.items() if found}
    kinds, steps = sorted(by_kind), []
    for index in range(count):
        if index % 2 == 0 or not kinds:
            steps.append(uniform_kill(timeline, span, rng))
        else:
            kind = kinds[(index // 2) % len(kinds)]
            boot, first, seconds = rng.choice(by_kind[kind])
            steps.append(aimed_kill(kind, boot, first, rng.uniform(0.1, 0.6) * seconds))
    return steps


def kinds_called(letters):
    """The kinds of call the counting run's driver made that can fail, in the order it first made each."""
    return "".join(letter for letter in dict.fromkeys("".join(letters)) if letter in tables.FAILING_LETTERS)


def failing_calls(letters):
    """The (boot, "", call) items of the calls in letters (a boot's calls
    each) that can fail: faults go only there (bench/tables/DriverCalls.def's
    failure column)."""
    return [(boot, "", call) for boot, made in enumerate(letters, 1) for call, letter in enumerate(made, 1)
            if letter in tables.FAILING_LETTERS]


# The driver's three SetVariable writes, each failed in a boot of its own
# after boots of the feature on (state 1, the state-dependent option still
# set): (letter of the boot, the boot's SetVariable to fail, or 0 for none).
SETVARIABLE_BOOTS = (
    ("0", 3),  # feature-ready's Setup write (the option reset), after start-up's and the state write
    ("1", 1),  # the state write (state 0 from the boot before, so no write-back before it)
    ("1", 0),  # fault-free: state 1 recorded again
    ("0", 1),  # start-up's Setup write-back (the enable byte set), the state recorded as 1
)


# A boot with two faults, both placed by kind, after a boot of the feature
# on: start-up's Setup read fails (no write-back of the feature-enable byte
# then), so the first SetVariable is feature-ready's state write, which
# fails too.
TWO_FAULT_BOOT = ("0", ((GETVARIABLE, 1), (SETVARIABLE, 1)))
UNLOCK = tables.CALL_LETTER["LegacyRegionUnLock"]
# A boot whose every UnLock fails, each of OVMF's two ready-to-boot
# signals': no table may change, not even the 3.x table the region does not
# cover. (With one failed, the second signal's bracket makes the edits the
# first should have made, and a table edited after the failure looks right.)
UNLOCK_FAULT_BOOT = ("1", ((UNLOCK, 1), (UNLOCK, 2)))


def bounded_fault_life(letters):
    """make test's faults: one per kind of call the driver made in the
    counting run that can fail, and one per SetVariable the driver makes, a
    faulted boot each on one machine, a boot with two faults, and one with
    its every UnLock failed; then the fault-free boots."""
    plan, faults = "", []
    for letter in kinds_called(letters):
        for boot_letter, call in (SETVARIABLE_BOOTS if letter == SETVARIABLE else (("1", 1),)):
            plan += boot_letter
            if call:
                faults.append((len(plan), letter, call))
    plan += "1" + TWO_FAULT_BOOT[0]
    faults += [(len(plan), letter, call) for letter, call in TWO_FAULT_BOOT[1]]
    plan += UNLOCK_FAULT_BOOT[0]
    faults += [(len(plan), letter, call) for letter, call in UNLOCK_FAULT_BOOT[1]]
    return Life("faults", plan=plan + SUFFIX, faults=faults)


# The plan a machine is given items for that the stand-in cannot apply.
REFUSED_PLAN = "11"
# An input a platform without a 3.x table cannot plant (bench/tables/PlatformInputs.def).
SMBIOS3_INPUT = "smbios3-malformed"


def refused_items(letters, smbios3_table):
    """Items the stand-in cannot apply on REFUSED_PLAN, whose boots make the
    calls letters (the rules'), and the failure line's word it must print
    for each: the first call of boot 1 that never fails, named by its place;
    a call boot 2 never makes; and a cut in a boot the plan does not have;
    on a firmware without a 3.x table (smbios3_table false) also a 3.x
    table's input at boot 1, which the stand-in cannot plant. Returns (the
    run's settings, the words)."""
    never = next(call for call, letter in enumerate(letters[0], 1) if letter not in tables.FAILING_LETTERS)
    beyond, missing = len(letters[1]) + 1, len(REFUSED_PLAN) + 1
    plan = REFUSED_PLAN if smbios3_table else f"[{SMBIOS3_INPUT}]{REFUSED_PLAN}"
    settings = {"plan": plan, "fault": f"1.{never},2.{beyond}", "cut": f"{missing}.1"}
    words = {f"fault:1.{never}:never-fails", f"fault:2.{beyond}:no-such-call", f"cut:{missing}.1:no-such-boot"}
    return settings, words | (set() if smbios3_table else {f"input:1:{SMBIOS3_INPUT}:no-smbios3-table"})


# A boot with the state variable planted as the operating system plants it
# (the byte 1, NV|BS|RT): the firmware refuses the driver's write of its
# record, and the driver deletes the variable and writes the state again,
# feature-ready's second and third SetVariable (start-up reads no record, so
# it writes no Setup). Neither the sequence nor any other life reaches them.
PLANTED_BOOT = "[planted-state]1"
PLANTED_DELETE, PLANTED_REWRITE = 2, 3


def bounded_planted_life():
    """make test's planted variable: two boots with it planted, the first
    failing the driver's delete of it, the second its rewrite after the
    delete, on one machine, then the fault-free boots."""
    return Life("planted", plan=PLANTED_BOOT * 2 + SUFFIX,
                faults=[(1, SETVARIABLE, PLANTED_DELETE), (2, SETVARIABLE, PLANTED_REWRITE)])


def planted_lives(letters):
    """The full sweep's planted variable: every driver call of the planted
    boot (its calls, letters, as the rules make them) that can fail failed
    in turn, and the power cut right after each call, a machine each, then
    the fault-free boots."""
    plan, calls = PLANTED_BOOT + SUFFIX, range(1, len(letters) + 1)
    return ([Life(f"planted-fault{item[2]:02d}", plan=plan, faults=[item]) for item in failing_calls([letters])] +
            [Life(f"planted-cut{call:02d}", plan=plan, steps=[{"cut": (1, "", call)}]) for call in calls])


def bounded_cut_life(letters, rng):
    """make test's cuts: three of each kind in a row on one machine, each cut
    boot run again after it, placed by the counting run's calls."""

    def inside_a_write(boot):
        # A few milliseconds into the first of the boot's writes that lasts
        # that long: the firmware skips the rewrite of identical data, which
        # a cut before may have left.
        return aimed_kill("driver", boot, 1, rng.uniform(SHORTEST_AIMED_WRITE / 4, SHORTEST_AIMED_WRITE / 2))

    call = rng.randint(1, len(letters[2]))
    letter = letters[2][call - 1]
    return Life("cuts", steps=[
        inside_a_write(1),  # boot 1's state write
        {"cut": (1, CLOSE_EVENT, 1)},  # after the recorded group's event is closed
        inside_a_write(2),  # start-up's Setup write-back (the enable byte), or the state write
        {"cut": (2, SETVARIABLE, 2)},  # after the state write (1 -> 0)
        # Among boot 3's calls, so that the boot runs again and meets the next
        # cut: a few milliseconds after one of them begins. (A delay from the
        # boot's start, measured on the counting run, may pass its report on
        # a machine that runs faster now; the counter then goes on.)
        {"kill": (lines.report_line(3, "call", letter), letters[2][:call].count(letter),
                  rng.uniform(0.0, SHORTEST_AIMED_WRITE / 2))},
        {"cut": (3, "", len(letters[2]))},  # after the last call of the sequence
    ])
