#!/usr/bin/env python3
"""Every firmware call FeatureSyncDxe makes in the three-boot sequence "10-"
failed in turn, and power cuts, in real firmware (OVMF under QEMU): its DXE
core, its variable driver with fault-tolerant writes on the emulated flash
and its event dispatch, with the driver dispatched from the firmware volume.

1. Counting: one fresh machine boots "10-" (with the stand-in's trace, so
   that the run's timeline is known); its driver calls per boot must equal
   the host model's for the same ready-to-boot signals, and each boot must
   show what the rules expect.
2. Faults: for every call k = 1..N of the sequence, a fresh machine boots
   the sequence with call k failing (call J of boot B, from the counting
   run's per-boot counts), then fault-free boots.
3. Power cuts: at each call boundary (the stand-in ends the machine right
   after call k returns), and at seeded random instants (QEMU killed with
   SIGKILL), uniform over the sequence or inside a variable write (the
   driver's, the platform's or the firmware's own) picked from the counting
   run's timeline. After each cut QEMU starts again on the same vars image
   and boots on, fault-free. A kill aimed inside a write must land inside
   one: when it lands elsewhere the vars image goes back to what it held
   before the run and the kill comes again, sooner.

Every boot is checked from its report (and every cut from the boot after
it): no hang (a restart that repairs its variable store first, silent for
tens of seconds while it writes it, is no hang: the figures count those),
no CPU exception or ASSERT, no missing report or report key, no boot
that starts twice in one run; the boot invariants (ovmf/runner/invariants.py)
within each boot and between boots; what only real firmware shows
(firmware_checks.py). Every completed boot must show what the rules' model
(FeatureSyncHostRun --expect, which does not run the driver) says of a
machine with the same faults and cuts, a kill read as the stand-in cuts it
may equal (after the calls that had returned; after the open SetVariable
too; no cut, when the boot had not begun its calls or had done its
report); and, as a second check, what the host model shows when it runs
the driver so (FeatureSyncHostRun --fault/--cut). At the end of the
fault-free boots each machine must hold what a machine that never failed
holds.

Why the fault-free boots are "10" and not the whole plan again: a
fault-free boot "1" records state 1; a fault-free boot "0" that starts with
state 1 sets Setup byte 123 to 1, records state 0, resets byte 124 and at
ready-to-boot keeps the capability bit (byte 123 is 1) and leaves the state
bit clear (state 0). That end (123 = 1, 124 = 0, state 0, capability 1,
state bit 0) depends on nothing before "10", and it is the end of a machine
that never failed; no shorter suffix has it from every start ("0" alone
leaves byte 123 at 0 after a state write failed in boot 1). The script
checks that the rules' model agrees.

  firmware-sweep.py --build BUILD --hostrun FeatureSyncHostRun
      [--bounded] [--jobs N] [--kills N] [--seed S] [--summary FILE]

--bounded runs the part that make test runs: one fault per kind of call
the driver makes that can fail and one per SetVariable of the driver's, and
a boot with two faults (several faulted boots on one machine), and a few
cuts of each kind on one machine in a row, all placed by the counting run's
calls; and a machine given items the stand-in cannot apply, each of which
it must name in a failure line.

Faults go only where a call can fail (oracle/DriverCalls.def's failure
column): no sweep fails SignalEvent or CloseEvent.
"""
import argparse
import collections
import concurrent.futures
import itertools
import os
import random
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "runner"))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "..", "oracle"))
sys.path.insert(0, HERE)
import firmware_checks  # noqa: E402
import firmware_log  # noqa: E402
import hostside  # noqa: E402
import invariants  # noqa: E402
import lines  # noqa: E402
import tables  # noqa: E402
from cuts import (WRITE_KINDS, AimedKillWatch, KillWatch, Timeline, cut_equivalents, place_text, where_cut,
                  write_windows)  # noqa: E402
from machine import DEFAULT_FIRMWARE, FIRMWARES, QEMU_KILLED, QEMU_POWER_CUT, Machine, driver_guid  # noqa: E402

SEQUENCE = "10-"
SUFFIX = "10"  # the fault-free boots that bring any machine to the never-failed end (see above)
PLAN = SEQUENCE + SUFFIX
SIGNALS = 2  # OVMF's boot manager signals ready-to-boot twice a boot here

END_KEYS = ("setup123", "setup124", "state_end", "cap_after", "statebit_after")
# Limits in the machine's own time (machine.py: the wall clock less its
# waits for a CPU), so that a loaded host makes runs slow, not hung.
BOOT_SECONDS = 40  # per boot before a run counts as hung (a boot takes about 5 s)
# A run whose consoles are silent and whose store is unwritten this long
# hangs (a boot prints every few s; a store repair writes all along).
SILENCE_SECONDS = 60
KILL_ATTEMPTS = 4  # tries to land a kill aimed inside a write inside one
# The shortest write a kill is aimed into: shorter ones changed nothing on
# the flash (the firmware skips rewrites of identical data), and the watch
# that sees the write begin and kills QEMU takes about a millisecond itself.
SHORTEST_AIMED_WRITE = 0.008
# A restart that writes its store this long before its first word repairs it
# (the variable driver reclaims a store a cut left a partial variable in):
# the figures say how often.
REPAIR_SECONDS = 5.0
# QEMU runs below the runner's priority, so that a watch that must kill it
# at an instant is not kept waiting by the machines it watches.
QEMU_NICENESS = 10


def signals(plan):
    return str(SIGNALS) * len(plan)


def run_tool(tool, *arguments):
    """FeatureSyncHostRun's output; raises HostSideError (a RuntimeError) when it crashes or fails."""
    return hostside.run(tool, *arguments)


def item_text(items):
    """A fault or cut list from (boot, letter, call) items."""
    return ",".join(tables.call_item(boot, call, letter) for boot, letter, call in items)


class Life:
    """One machine's whole life: faults for its first run, then one step per
    run (a cut after a call, or a kill), then fault-free runs until its plan
    is done. faults and cut steps are (boot, letter, call) items."""

    def __init__(self, name, plan=PLAN, faults=(), steps=()):
        self.name, self.plan, self.faults, self.steps = name, plan, list(faults), list(steps)
        self.problems, self.cuts, self.completed, self.digests, self.runs = [], [], {}, set(), 0
        self.qemu_runs = 0  # runs, and the kills tried again


class Sweep:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.driver_guid = driver_guid()
        self.driver_base = firmware_checks.preferred_base(os.path.join(self.build, "FeatureSyncDxe.efi"))
        self.work = tempfile.mkdtemp(prefix="featuresync-sweep-")
        self.expected_ends = {}
        self.converged = self.expected_end(SEQUENCE)  # the end of a machine that never failed, by the rules
        self.table_digest = None  # the published table's digest, the same every boot

    def expected_end(self, plan):
        """The rules' end of plan's last boot."""
        if plan not in self.expected_ends:
            boots = lines.Report(run_tool(self.args.hostrun, "--expect", plan, signals(plan))).boots
            self.expected_ends[plan] = tuple(boots[len(plan)][key] for key in END_KEYS)
        return self.expected_ends[plan]

    # --- one machine ----------------------------------------------------------

    def run_step(self, life, machine, step):
        """Boots life's machine once with step; a kill aimed inside a write is
        tried again, sooner, on the vars image from before, until it lands
        inside one. Returns (status, log, serial, attempts)."""
        settings = {"plan": life.plan, "trace": "1"}
        if life.runs == 1 and life.faults:
            settings["fault"] = item_text(life.faults)
        if "cut" in step:
            settings["cut"] = item_text([step["cut"]])
        aim, delay = step.get("aim"), step.get("delay", 0.0)
        if aim:
            shutil.copy(machine.variables, machine.variables + ".before")
        timeout, attempts = BOOT_SECONDS * len(life.plan), 0
        while True:
            attempts += 1
            watch = (AimedKillWatch(aim, step["boot"], step["first"], delay) if aim
                     else KillWatch(*step["kill"]) if "kill" in step else None)
            status, log, serial = machine.boot(timeout, settings, name=f"run{life.runs}.{attempts}",
                                               watch=watch, stall=SILENCE_SECONDS)
            if not aim or attempts == KILL_ATTEMPTS:
                return status, log, serial, attempts
            if status == QEMU_KILLED and where_cut(lines.report_events(log))[1] == f"write:{aim}":
                return status, log, serial, attempts
            # Too late (the watch saw the write end first) or no write long
            # enough: the vars image as it was, and sooner into the write.
            shutil.copy(machine.variables + ".before", machine.variables)
            delay /= 4

    def live(self, life):
        """Runs life on a fresh machine; fills in its problems, cuts and completed boots."""
        machine = Machine.for_run(self.build, os.path.join(self.work, life.name), niceness=QEMU_NICENESS,
                                  firmware=self.args.firmware)
        steps, last = list(life.steps), None  # last: (boot, report values) of the latest look
        pending = None  # the last cut, until the restart's start-up shows what it left
        while True:
            if life.runs >= len(life.steps) + 4:
                life.problems.append(f"{life.name}: the plan did not complete in {life.runs} runs")
                break
            step = steps.pop(0) if steps else {}
            life.runs += 1
            tag = f"{life.name} run {life.runs}"
            cut_before = pending
            status, log, serial, attempts = self.run_step(life, machine, step)
            life.qemu_runs += attempts
            if cut_before is not None:
                # What the restart spent writing the store before its first word.
                cut_before["repair"] = machine.quiet_store_writes[0]
            for fault in firmware_log.problems(log + "\n" + serial):
                life.problems.append(f"{tag}: the firmware: {fault}")
            report = lines.Report(log)
            for key, word in report.run:
                life.problems.append(f"{tag}: the bench failed: {key} {word}")
            starts = report.starts()
            for number, count in sorted(starts.items()):
                if count > 1:
                    life.problems.append(f"{tag}: boot {number} started {count} times (an unexpected reset)")
            cut = status in (QEMU_POWER_CUT, QEMU_KILLED)
            if status is None:
                where = place_text(where_cut(report.events)[1])
                life.problems.append(f"{tag}: a hang: QEMU {machine.hang}, {where}")
            elif not cut and status != 0:
                life.problems.append(f"{tag}: QEMU exited with status {status}")
            elif step and not cut:
                life.problems.append(f"{tag}: the machine shut down before its cut {step} came"
                                     + (f" in {attempts} attempt(s)" if step.get("aim") else ""))
            elif "cut" in step and status != QEMU_POWER_CUT:
                life.problems.append(f"{tag}: killed before the cut after call {item_text([step['cut']])}")
            elif status == QEMU_POWER_CUT and "cut" not in step:
                life.problems.append(f"{tag}: the stand-in cut the power, though this run asked for no cut "
                                     f"({place_text(where_cut(report.events)[1])})")
            elif status == QEMU_POWER_CUT:
                life.problems += self.cut_problems(tag, step, report, starts)

            for number in sorted(starts):
                seen = report.boots.get(number, {})
                if "setup_start_crc" in seen:
                    if last is not None:
                        for problem in invariants.between_problems(last[1], seen):
                            life.problems.append(f"{tag}: boot {number} at start-up: {problem}")
                    if pending is not None:
                        pending["restart"] = (number, seen)
                        pending = None
                    last = (number, self.end_view_of_start(seen))
                if "done" not in seen:
                    if not cut or number != max(starts):
                        life.problems.append(f"{tag}: boot {number} did not complete its report")
                    continue
                for problem in self.boot_problems(seen, life, number):
                    life.problems.append(f"{tag}: boot {number}: {problem}")
                last = (number, seen)
                life.completed[number] = seen
                life.digests.add(seen.get("table_before"))
            if status is None or not cut:
                break
            boot, place = where_cut(report.events)
            aim = step.get("aim")
            if aim and place != f"write:{aim}":
                life.problems.append(f"{tag}: a kill aimed inside {WRITE_KINDS[aim]} landed "
                                     f"{place_text(place)} in {attempts} attempt(s)")
            pending = {"kind": "call" if status == QEMU_POWER_CUT else "kill",
                       "what": WRITE_KINDS[aim] if aim else
                       "uniform" if step.get("uniform") else "after a call began",
                       "boot": boot, "place": place,
                       "attempts": attempts, "before": last, "restart": None, "repair": 0.0,
                       # the stand-in cuts the rules and the host model follow for it
                       "equivalents": [step["cut"]] if status == QEMU_POWER_CUT and "cut" in step
                       else cut_equivalents(report.events)}
            life.cuts.append(pending)
        self.check_end(life)
        self.judge(life)
        if not self.args.keep:
            shutil.rmtree(os.path.join(self.work, life.name), ignore_errors=True)
        return life

    @staticmethod
    def end_view_of_start(seen):
        """A boot's start as an end view, for the look between it and the next start."""
        pairs = (("setup_size", "setup_start_size"), ("setup_attr", "setup_start_attr"),
                 ("setup_crc", "setup_start_crc"), ("setup123", "setup_start123"),
                 ("setup124", "setup_start124"), ("state_end_size", "state_start_size"),
                 ("state_end_attr", "state_start_attr"), ("state_end", "state_start"))
        return {end: seen[start] for end, start in pairs if start in seen}

    @staticmethod
    def cut_problems(tag, step, report, starts):
        """A stand-in's cut must come right after the call it names."""
        number, letter, call = step["cut"]
        calls = [word for boot, key, word in report.events if boot == number and key == "call"]
        made = len([word for word in calls if not letter or word == letter])
        boot = max(starts) if starts else None
        if boot != number or made != call:
            return [f"{tag}: the power went after {made} call(s){f' of kind {letter}' if letter else ''} "
                    f"of boot {boot}, not after call {item_text([step['cut']])}"]
        return []

    def boot_problems(self, seen, life, number):
        """What one completed boot's report shows wrong, whatever was failed in it."""
        missing = lines.missing_keys(seen, lines.FIRMWARE_GROUPS)
        if missing:
            return [f"the report lacks {', '.join(missing)}"]
        problems = firmware_checks.firmware_problems(seen, self.driver_guid, self.driver_base)
        if not seen.get("found"):
            return problems
        asked = [item for item in life.faults if item[0] == number] if life.runs == 1 else []
        # With more than one fault in a boot the stand-in reports any it did not apply.
        if len(asked) == 1:
            _, letter, call = asked[0]
            if not seen["injected"] or (letter and seen["injected_letter"] != letter) or \
                    (not letter and seen["injected"] != call):
                problems.append(f"the fault {item_text(asked[:1])} was not reached (call {seen['injected']}, "
                                f"{seen['injected_letter']}, failed)")
        return problems + invariants.boot_problems(seen)

    def check_end(self, life):
        """After the fault-free boots: the end of a machine that never failed."""
        if len(life.plan) not in life.completed:
            life.problems.append(f"{life.name}: the plan's last boot never completed")
            return
        got = tuple(life.completed[len(life.plan)].get(key) for key in END_KEYS)
        for want, whose in ((self.converged, "one that never failed"),
                            (self.expected_end(life.plan), f"the rules after {life.plan}")):
            if got != want:
                life.problems.append(f"{life.name}: after the fault-free boots the machine holds "
                                     f"{dict(zip(END_KEYS, got))}; {whose}: {dict(zip(END_KEYS, want))}")

    def judge(self, life):
        """Every completed boot of life against what the rules' model says of
        a machine with its faults and cuts, and then against what the host
        model shows when it runs the driver so. A kill is read as any
        stand-in cut it may equal (cut_equivalents); the rules see less than
        the host model (not Setup's bytes at a boot's start), so a reading
        they accept may still be the wrong one: the first reading that both
        accept stands. Otherwise the first reading the rules accept gives the
        host model's differences, or the first of all the rules' ones."""
        faults = ["--fault", item_text(life.faults)] if life.faults else []
        rules_first, host_first = None, None
        for reading in itertools.product(*(cut["equivalents"] for cut in life.cuts)):
            items = [item for item in reading if item is not None]
            options = faults + (["--cut", item_text(items)] if items else [])
            differ = self.rules_differences(life, options)
            if differ:
                rules_first = rules_first or (options, differ)
                continue
            differ = self.host_differences(life, options)
            if not differ:
                return
            host_first = host_first or differ
        if host_first:
            life.problems += host_first
            return
        options, differ = rules_first
        given = " ".join(options) or "no fault or cut"
        life.problems += [f"{life.name} ({given}): {problem}" for problem in differ]
        life.problems += self.host_differences(life, options)

    def rules_differences(self, life, options):
        """How the completed boots differ from the rules' model given options."""
        try:
            expected = lines.Report(run_tool(self.args.hostrun, "--expect", life.plan, signals(life.plan),
                                             *options)).boots
            return [f"boot {number}: {key} is {seen[key]}, the rules say {expected[number][key]}"
                    for number, seen in sorted(life.completed.items())
                    for key in lines.EXPECTED_KEYS if seen[key] != expected.get(number, {}).get(key)]
        except (RuntimeError, KeyError) as error:
            return [f"the rules' model could not follow: {error}"]

    def host_differences(self, life, options):
        """How the completed boots differ from the host model's run given options."""
        try:
            host = lines.Report(run_tool(self.args.hostrun, life.plan, signals(life.plan), *options)).boots
        except RuntimeError as error:
            return [f"{life.name}: the host model: {error}"]
        problems = []
        for number, seen in sorted(life.completed.items()):
            model = host.get(number, {})
            missing = lines.missing_keys(model, lines.HOST_GROUPS)
            if missing:
                problems.append(f"{life.name}: boot {number}: the host model's report lacks {', '.join(missing)}")
                continue
            differ = [key for key in lines.HOST_COMPARED_KEYS if model[key] != seen[key]]
            if differ:
                problems.append(
                    f"{life.name}: boot {number}: the host model ({' '.join(options)}) disagrees with "
                    "OVMF on " + ", ".join(f"{key} (OVMF {seen[key]}, host {model[key]})" for key in differ))
        return problems

    def refusal_problems(self):
        """One machine given items it cannot apply: the stand-in must name
        each in a failure line of the run, and still boot the plan."""
        machine = Machine.for_run(self.build, os.path.join(self.work, "refused"), niceness=QEMU_NICENESS,
                                  firmware=self.args.firmware)
        plan = REFUSED_ITEMS["plan"]
        status, log, _ = machine.boot(BOOT_SECONDS * len(plan), dict(REFUSED_ITEMS), name="refused",
                                      stall=SILENCE_SECONDS)
        report = lines.Report(log)
        named = {word for key, word in report.run if key == "failure"}
        problems = [f"items the stand-in cannot apply: QEMU ended with status {status}"] if status != 0 else []
        if named != REFUSALS:
            problems.append(f"items the stand-in cannot apply ({REFUSED_ITEMS}): it named {sorted(named)}, "
                            f"not {sorted(REFUSALS)}")
        return problems + [f"items the stand-in cannot apply: boot {number} did not complete"
                           for number in range(1, len(plan) + 1) if "done" not in report.boots.get(number, {})]

    # --- the counting run -------------------------------------------------------

    def letters(self, *expect):
        """The driver's calls in each boot of the sequence: the host model's,
        or with "--expect" the rules'."""
        boots = lines.Report(run_tool(self.args.hostrun, *expect, SEQUENCE, signals(SEQUENCE))).boots
        return [boots.get(number, {}).get("call_letters") for number in range(1, len(SEQUENCE) + 1)]

    def count(self):
        """Boots the sequence once: the driver's calls per boot (which must be the
        host model's), the rules' outcome, the timeline and the table's digest."""
        machine = Machine.for_run(self.build, os.path.join(self.work, "count"), niceness=QEMU_NICENESS,
                                  firmware=self.args.firmware)
        timeline = Timeline()
        status, log, serial = machine.boot(BOOT_SECONDS * len(SEQUENCE), {"plan": SEQUENCE, "trace": "1"},
                                           name="count", watch=lambda elapsed, text: timeline.feed(elapsed, text) and False,
                                           stall=SILENCE_SECONDS)
        report = lines.Report(log)
        problems = []
        if status != 0:
            problems.append(f"counting run: QEMU ended with status {status}" +
                            (f" ({machine.hang})" if machine.hang else ""))
        problems += [f"counting run: the firmware: {fault}" for fault in firmware_log.problems(log + "\n" + serial)]
        expected = lines.Report(run_tool(self.args.hostrun, "--expect", SEQUENCE, signals(SEQUENCE))).boots
        letters, digests = [], set()
        counting = Life("count", plan=SEQUENCE)
        counting.runs = 2  # no fault list to check
        for number in range(1, len(SEQUENCE) + 1):
            seen = report.boots.get(number, {})
            if "done" not in seen:
                problems.append(f"counting run: boot {number} did not complete its report")
                letters.append("")
                continue
            found = self.boot_problems(seen, counting, number)
            problems += [f"counting run: boot {number}: {problem}" for problem in found]
            if found:
                letters.append("")
                continue
            letters.append(seen["call_letters"])
            digests.add(seen["table_before"])
            for key in lines.EXPECTED_KEYS:
                if seen[key] != expected[number][key]:
                    problems.append(f"counting run: boot {number}: {key} is {seen[key]}, "
                                    f"the rules say {expected[number][key]}")
        try:
            host_letters = self.letters()
        except hostside.HostSideError as error:
            host_letters = None
            problems.append(f"counting run: the host model: {error}")
        if host_letters is not None and letters != host_letters:
            problems.append(f"the driver makes the calls {letters} in OVMF, {host_letters} in the host model")
        if self.expected_end(SEQUENCE * 2) != self.converged or self.expected_end(PLAN) != self.converged:
            problems.append(f"by the rules, {PLAN} does not end as a machine that never failed")
        self.table_digest = digests.pop() if len(digests) == 1 else None
        if self.table_digest is None:
            problems.append("counting run: the published table differs between boots")
        return letters, timeline.lines, problems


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


# The driver's three SetVariable writes, each failed in a boot of its own
# after boots of the feature on (state 1, Setup byte 124 still 1): (letter
# of the boot, the boot's SetVariable to fail, or 0 for none).
SETVARIABLE_BOOTS = (
    ("0", 3),  # feature-ready's Setup write (byte 124 reset), after start-up's and the state write
    ("1", 1),  # the state write (state 0 from the boot before, so no write-back before it)
    ("1", 0),  # fault-free: state 1 recorded again
    ("0", 1),  # start-up's Setup write-back (byte 123 set), the state recorded as 1
)


# A boot with two faults, both placed by kind, after a boot of the feature
# on: start-up's Setup read fails (no write-back of byte 123 then), so the
# first SetVariable is feature-ready's state write, which fails too.
TWO_FAULT_BOOT = ("0", (("G", 1), ("V", 1)))


def bounded_fault_life(letters):
    """make test's faults: one per kind of call the driver made in the
    counting run that can fail, and one per SetVariable the driver makes, a
    faulted boot each on one machine, and a boot with two faults; then the
    fault-free boots."""
    plan, faults = "", []
    for letter in kinds_called(letters):
        for boot_letter, call in (SETVARIABLE_BOOTS if letter == "V" else (("1", 1),)):
            plan += boot_letter
            if call:
                faults.append((len(plan), letter, call))
    plan += "1" + TWO_FAULT_BOOT[0]
    faults += [(len(plan), letter, call) for letter, call in TWO_FAULT_BOOT[1]]
    return Life("faults", plan=plan + SUFFIX, faults=faults)


# Items the stand-in cannot apply, each with the failure line it must print:
# a call that never fails named by its place (boot 1's twelfth, CloseEvent),
# a call boot 2 never makes, and a cut in a boot the plan does not have.
REFUSED_ITEMS = {"plan": "11", "fault": "1.12,2.99", "cut": "9.1"}
REFUSALS = {"fault:1.12:never-fails", "fault:2.99:no-such-call", "cut:9.1:no-such-boot"}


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
        {"cut": (1, "Z", 1)},  # after the recorded group's event is closed
        inside_a_write(2),  # start-up's Setup write-back (byte 123), or the state write
        {"cut": (2, "V", 2)},  # after the state write (1 -> 0)
        # Among boot 3's calls, so that the boot runs again and meets the next
        # cut: a few milliseconds after one of them begins. (A delay from the
        # boot's start, measured on the counting run, may pass its report on
        # a machine that runs faster now; the counter then goes on.)
        {"kill": (lines.report_line(3, "call", letter), letters[2][:call].count(letter),
                  rng.uniform(0.0, SHORTEST_AIMED_WRITE / 2))},
        {"cut": (3, "", len(letters[2]))},  # after the last call of the sequence
    ])


def cut_lines(cuts):
    """What the cuts hit and what the boot after each found."""
    report = []
    for kind, title in (("call", "at call boundaries (the stand-in's cut)"), ("kill", "SIGKILL at chosen instants")):
        chosen = [cut for cut in cuts if cut["kind"] == kind]
        if not chosen:
            continue
        report.append(f"  {len(chosen)} cut(s) {title}")
        if kind == "kill":
            for what, count in sorted(collections.Counter(cut["what"] for cut in chosen).items()):
                report.append(f"    aimed {what}: {count}")
            again = sum(cut["attempts"] - 1 for cut in chosen)
            if again:
                report.append(f"    kills tried again because they landed outside their write: {again}")
        for place, count in sorted(collections.Counter(place_text(cut["place"]) for cut in chosen).items()):
            report.append(f"    landed {place}: {count}")
        found = collections.Counter()
        for cut in chosen:
            if not cut["restart"]:
                continue
            number, seen = cut["restart"]
            before = cut["before"]
            if before is None:
                found["a fresh machine again (Setup created anew)"] += 1
                continue
            found["the interrupted boot again" if number == before[0] else "the next boot (counter advanced)"] += 1
            old = before[1]
            state = invariants.state_view(seen, "start")
            setup = invariants.setup_view(seen, "start")
            old_state, old_setup = invariants.state_view(old, "end"), invariants.setup_view(old, "end")
            if state != old_state:
                found["the state variable already written"] += 1
            if setup[3] != old_setup[3]:
                found["Setup already rewritten (byte 123 set)"] += 1
            if setup[4] != old_setup[4]:
                found["Setup already rewritten (byte 124 reset)"] += 1
            if state == old_state and setup == old_setup:
                found["the variables as the interrupted boot found them"] += 1
        repaired = [cut["repair"] for cut in chosen if cut["repair"] >= REPAIR_SECONDS]
        if repaired:
            found[f"its store to repair first, writing it without a word for {min(repaired):.0f}-"
                  f"{max(repaired):.0f} s (a cut inside a variable's write, reclaimed)"] = len(repaired)
        for what, count in sorted(found.items()):
            report.append(f"    restart found {what}: {count}")
    return report


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder holding OVMF_CODE.fd and the images")
    parser.add_argument("--hostrun", required=True, help="FeatureSyncHostRun: the rules and the host model")
    parser.add_argument("--bounded", action="store_true", help="only make test's part")
    parser.add_argument("--firmware", choices=sorted(FIRMWARES), default=DEFAULT_FIRMWARE,
                        help="the firmware image (ovmf/runner/machine.py's FIRMWARES)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="QEMUs at a time")
    parser.add_argument("--kills", type=int, default=48, help="SIGKILL cuts in the full sweep")
    parser.add_argument("--seed", type=int, default=1, help="seed of the kills' instants")
    parser.add_argument("--summary", help="append the figures to this file")
    parser.add_argument("--keep", action="store_true", help="keep the machines' logs (printed path)")
    args = parser.parse_args()

    sweep, began = Sweep(args), time.monotonic()
    problems, phases = [], []
    # A process per machine: each watch polls its consoles on its own, not
    # in turn with the others.
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        if args.bounded:
            # The faults are placed by the rules' calls, which the counting
            # run must show to be the firmware's: they start at once.
            faults = pool.submit(sweep.live, bounded_fault_life(sweep.letters("--expect")))
            letters, timeline, count_problems = sweep.count()
            cuts = pool.submit(sweep.live, bounded_cut_life(letters, random.Random(args.seed)))
            count_problems += sweep.refusal_problems()
            lives = [faults.result(), cuts.result()]
        else:
            letters, timeline, count_problems = sweep.count()
            calls = [(boot, "", call) for boot, made in enumerate(letters, 1) for call in range(1, len(made) + 1)]
            # Faults only where the call can fail (oracle/DriverCalls.def's failure column).
            failing = [(boot, "", call) for boot, _, call in calls if letters[boot - 1][call - 1] in tables.FAILING_LETTERS]
            lives = []
            for title, batch in (
                    ("faulted runs", [Life(f"fault{k:02d}", faults=[item]) for k, item in enumerate(failing, 1)]),
                    ("cuts at call boundaries", [Life(f"cut{k:02d}", steps=[{"cut": item}])
                                                 for k, item in enumerate(calls, 1)]),
                    ("SIGKILL cuts", [Life(f"kill{index:02d}", steps=[step]) for index, step in
                                      enumerate(kill_steps(timeline, args.kills, args.seed), 1)])):
                started = time.monotonic()
                batch = list(pool.map(sweep.live, batch))
                phases.append(f"{len(batch)} {title} in {time.monotonic() - started:.0f} s")
                lives += batch
    seconds = time.monotonic() - began
    problems += count_problems
    for life in lives:
        problems += life.problems
        for digest in life.digests - {sweep.table_digest}:
            problems.append(f"{life.name}: a boot's table differs from the published one ({digest})")

    counts = [len(made) for made in letters]
    faulted = [life for life in lives if life.faults]
    cuts = [cut for life in lives for cut in life.cuts]
    runs = sum(life.qemu_runs for life in lives) + 1
    boots = sum(len(life.completed) for life in lives) + len(SEQUENCE)
    print(f"counting run: {sum(counts)} driver calls over {SEQUENCE} ({'+'.join(map(str, counts))}; "
          f"{' '.join(letters)}), the host model's calls for signals {signals(SEQUENCE)}: "
          f"{'the same' if not any('in the host model' in p for p in count_problems) else 'DIFFERENT'}")
    if args.bounded:
        print(f"faults: {len(faulted[0].faults)} faults on one machine, one per kind of call that can fail and "
              f"per SetVariable, and two in one boot ({item_text(faulted[0].faults)}; plan {faulted[0].plan}); "
              f"items the stand-in cannot apply refused: {', '.join(sorted(REFUSALS))}")
    else:
        print(f"faults: N = {sum(counts)}, {len(faulted)} faulted runs (each call k of the sequence that can fail "
              f"failing, then {SUFFIX} fault-free)")
    print(f"cuts: {len(cuts)}")
    for line in cut_lines(cuts):
        print(line)
    print(f"{len(lives) + 1} machines, {runs} QEMU runs, {boots} completed boots, {seconds:.0f} s wall "
          f"with {args.jobs} at a time" + (f" ({', '.join(phases)})" if phases else ""))
    if args.summary:
        with open(args.summary, "a") as out:
            kind = "bounded" if args.bounded else "full"
            out.write(f"firmware sweep ({kind}, OVMF {args.firmware}): {sum(counts)} driver calls in the sequence, "
                      f"{sum(len(life.faults) for life in faulted)} faults, "
                      f"{sum(c['kind'] == 'call' for c in cuts)} cuts at call boundaries and "
                      f"{sum(c['kind'] == 'kill' for c in cuts)} SIGKILL cuts, {runs} QEMU runs in {seconds:.0f} s\n")
    if not args.keep:
        shutil.rmtree(sweep.work, ignore_errors=True)
    else:
        print(f"logs kept in {sweep.work}")
    if problems:
        print(f"\nFAILED: {len(problems)} problem(s):")
        for problem in problems:
            print("  " + problem)
        return 1
    print("every boot kept the invariants and showed what the rules say, every machine converged; "
          "the host model agrees on every boot")
    return 0


if __name__ == "__main__":
    sys.exit(main())
