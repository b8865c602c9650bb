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
   and boots on, fault-free.

Every boot is checked from its report (and every cut from the boot after
it): no hang, no CPU exception, no missing report, no boot that starts
twice in one run; Setup keeps its length, attributes and every byte but 123
(only ever set to 1) and 124 (only ever reset to 0); the state variable is
absent or one byte, 0 or 1, with attributes NV|BS, and is never deleted; the
table changes only in the capability bit (cleared) and the state bit (set),
and only inside UnLock/Lock (the chipset drops writes while the region is
locked: every UnLock and Lock took effect, the region locked before and
after ready-to-boot); the driver stays resident exactly when its entry point
succeeds by the rules (a failed AllocatePool or ready-to-boot CreateEventEx
fails it, nothing else does). Where the host model can follow (faults, cuts
at call boundaries), every boot must also show what the host model shows
with the same fault or cut (FeatureSyncFaultRun). At the end of the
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

  firmware-sweep.py --build BUILD --hostrun FeatureSyncHostRun --faultrun FeatureSyncFaultRun
      [--bounded] [--jobs N] [--kills N] [--seed S] [--summary FILE]

--bounded runs the part that make test runs: one fault per service the
driver calls (several faulted boots on one machine), and a few cuts of each
kind on one machine in a row.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import bootreport  # noqa: E402
from ovmf import QEMU_KILLED, QEMU_POWER_CUT, Machine, call_letters, file_guid, firmware_problems  # noqa: E402

SEQUENCE = "10-"
SUFFIX = "10"  # the fault-free boots that bring any machine to the never-failed end (see above)
PLAN = SEQUENCE + SUFFIX
SIGNALS = 2  # OVMF's boot manager signals ready-to-boot twice a boot here

SETUP_SIZE = 1609
SETUP_ATTRIBUTES = 7  # NV | BS | RT
FRESH_SETUP_CRC = zlib.crc32(bytes(SETUP_SIZE))  # all zero once bytes 123 and 124 are masked
STATE_ATTRIBUTES = 3  # NV | BS
CALL_LETTERS = call_letters()
EXCEPTION = re.compile(r"!!!! (X64|IA32) Exception")
END_KEYS = ("setup123", "setup124", "state_end", "cap_after", "statebit_after")
BOOT_SECONDS = 40  # per boot before a run counts as hung (a boot takes about 5 s)
SILENCE_SECONDS = 60  # a run whose debug console is silent this long hangs (a boot prints every few s)


def signals(plan):
    return str(SIGNALS) * len(plan)


def run_tool(tool, *arguments):
    done = subprocess.run([tool, *arguments], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{os.path.basename(tool)} {' '.join(arguments)}: {done.stderr.strip()}")
    return done.stdout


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


def trace_of(log):
    """The trace and report lines of one run, in order: [(boot, key, value)]."""
    events = []
    for line in log.splitlines():
        fields = line.strip().split()
        if len(fields) == 4 and fields[0] == "FSR" and fields[1].isdigit():
            events.append((int(fields[1]), fields[2], fields[3]))
    return events


def where_cut(log):
    """Where a run's log says the machine was when its power went: (boot, place)."""
    boot, place, open_call, writes, done = None, "firmware start, before the stand-in", None, [], False
    for number, key, value in trace_of(log):
        if key == "standin":
            boot, open_call, writes, done = number, None, [], False
        elif key == "call":
            open_call = value
        elif key == "return":
            open_call = None
        elif key == "fwvar":
            writes.append(value)
        elif key == "fwvar_done" and value in writes:
            writes.remove(value)
        elif key == "done":
            done = True
    if boot is None:
        return None, place
    if open_call == "V":
        return boot, "inside the driver's SetVariable"
    if open_call:
        return boot, f"inside the driver's {open_call} call"
    if writes:
        name = writes[-1]
        if name == "Setup":
            return boot, "inside the platform's Setup creation"
        if name == "FeatureSyncRunBoot":
            return boot, "inside the report's boot-counter write"
        return boot, "inside a firmware variable write"
    return boot, "after the report (reset, or the next boot's firmware start)" if done else \
        "in the boot, between the driver's calls"


def observed(seen, prefix):
    """(Setup, state) as a report shows them: at the stand-in's start or at the end."""
    if prefix == "start":
        setup = tuple(seen.get(key) for key in ("setup_start_size", "setup_start_attr",
                                                "setup_start_crc", "setup_start123", "setup_start124"))
        state = (seen.get("state_start_size"), seen.get("state_start_attr"), seen.get("state_start_value"))
    else:
        setup = tuple(seen.get(key) for key in ("setup_size", "setup_attr", "setup_crc",
                                                "setup123", "setup124"))
        state = (seen.get("state_end_size"), seen.get("state_end_attr"), seen.get("state_end"))
    return setup, state


def variable_problems(before, after):
    """What is wrong with the variables going from before to after (before None: a fresh machine)."""
    problems = []
    setup, state = after
    size, attributes, crc, enable, option = setup
    if size != SETUP_SIZE or attributes != SETUP_ATTRIBUTES:
        problems.append(f"Setup is {size} bytes with attributes {attributes}")
    if crc != FRESH_SETUP_CRC:
        problems.append(f"a Setup byte other than 123 and 124 changed (CRC 0x{crc or 0:08x})")
    if before is None:
        if (enable, option) != (0, 1):
            problems.append(f"a fresh machine's Setup holds {enable}, {option} at 123, 124")
    else:
        old_enable, old_option = before[0][3], before[0][4]
        if enable != old_enable and enable != 1:
            problems.append(f"Setup byte 123 went from {old_enable} to {enable}")
        if option != old_option and option != 0:
            problems.append(f"Setup byte 124 went from {old_option} to {option}")
    size, attributes, value = state
    if size == 0:
        if before is not None and before[1][0]:
            problems.append("the state variable was deleted")
    elif (size, attributes) != (1, STATE_ATTRIBUTES) or value not in (0, 1):
        problems.append(f"the state variable is malformed: {size} byte(s), attributes {attributes}, "
                        f"value {value}")
    return problems



def fault_item(faults, boot):
    """(item, letter, call) of boot's first item in a fault list, or None."""
    for item in (faults or "").split(","):
        number, _, rest = item.partition(".")
        if number.isdigit() and int(number) == boot:
            letter = rest[:1] if rest[:1] in tuple(CALL_LETTERS) else ""
            digits = rest[len(letter):]
            return item, letter, int(digits) if digits else 1
    return None


class Life:
    """One machine's whole life: a fault list for its first run, then one step
    per run (a cut after a call, or a kill), then fault-free runs until its
    plan is done. host: FeatureSyncFaultRun's options when the host model can
    follow the same life."""

    def __init__(self, name, plan=PLAN, fault=None, steps=(), host=None):
        self.name, self.plan, self.fault, self.steps, self.host = name, plan, fault, list(steps), host
        self.problems, self.cuts, self.completed, self.digests, self.runs = [], [], [], set(), 0


class Sweep:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.driver_guid = file_guid("FEATURESYNC_DXE_FILE_GUID")
        self.work = tempfile.mkdtemp(prefix="featuresync-sweep-")
        self.converged = None  # the end of a machine that never failed, by the rules
        self.table_digest = None  # the published table's digest, the same every boot
        self.expected_ends = {}

    def expected_end(self, plan):
        """The rules' end of plan's last boot."""
        if plan not in self.expected_ends:
            boots, _ = bootreport.parse_lines(run_tool(self.args.hostrun, "--expect", plan, signals(plan)))
            self.expected_ends[plan] = tuple(boots[len(plan)].get(key) for key in END_KEYS)
        return self.expected_ends[plan]

    # --- one machine ----------------------------------------------------------

    def live(self, life):
        """Runs life on a fresh machine; fills in its problems, cuts and completed boots."""
        machine = Machine(self.build, os.path.join(self.work, life.name), False)
        steps, last, timeout = list(life.steps), None, BOOT_SECONDS * len(life.plan)
        pending = None  # the last cut, until the restart's start-up shows what it left
        while True:
            if life.runs >= len(life.steps) + 4:
                life.problems.append(f"{life.name}: the plan did not complete in {life.runs} runs")
                break
            step = steps.pop(0) if steps else {}
            life.runs += 1
            tag = f"{life.name} run {life.runs}"
            kill = step.get("kill")
            status, log, serial = machine.boot(
                life.plan, timeout, fault=life.fault if life.runs == 1 else None, cut=step.get("cut"),
                name=f"run{life.runs}", trace=True, watch=KillWatch(*kill) if kill else None,
                stall=SILENCE_SECONDS)
            found = EXCEPTION.search(log) or EXCEPTION.search(serial)
            if found:
                life.problems.append(f"{tag}: a CPU exception ({found.group(0)})")
            boots, stand_in = bootreport.parse_lines(log)
            if stand_in:
                life.problems.append(f"{tag}: the platform stand-in failed: {stand_in}")
            events = trace_of(log)
            starts = collections.Counter(number for number, key, _ in events if key == "standin")
            for number, count in sorted(starts.items()):
                if count > 1:
                    life.problems.append(f"{tag}: boot {number} started {count} times (an unexpected reset)")
            cut = status in (QEMU_POWER_CUT, QEMU_KILLED)
            if status is None:
                life.problems.append(f"{tag}: a hang (QEMU did not shut down within {timeout} s, or its "
                                     f"debug console was silent for {SILENCE_SECONDS} s)")
            elif not cut and status != 0:
                life.problems.append(f"{tag}: QEMU exited with status {status}")
            elif step and not cut:
                life.problems.append(f"{tag}: the machine shut down before its cut {step} came")
            elif step.get("cut") and status != QEMU_POWER_CUT:
                life.problems.append(f"{tag}: killed before the cut after call {step['cut']}")
            elif status == QEMU_POWER_CUT:
                number, call = (int(part) for part in step.get("cut", "0.0").split("."))
                made = sum(1 for n, key, _ in events if n == number and key == "call")
                if (max(starts) if starts else None) != number or made != call:
                    life.problems.append(f"{tag}: the power went after {made} call(s) of boot "
                                         f"{max(starts) if starts else None}, not after call {call} of boot {number}")

            for number in sorted(starts):
                seen = boots.get(number, {})
                if "setup_start_crc" in seen:
                    start = observed(seen, "start")
                    for problem in variable_problems(last[1] if last else None, start):
                        life.problems.append(f"{tag}: boot {number} at start-up: {problem}")
                    if pending is not None:
                        pending["restart"] = (number, start)
                        pending = None
                    last = (number, start)
                if "done" not in seen:
                    if not cut or number != max(starts):
                        life.problems.append(f"{tag}: boot {number} did not complete its report")
                    continue
                for problem in self.boot_problems(seen, life.fault, number):
                    life.problems.append(f"{tag}: boot {number}: {problem}")
                end = observed(seen, "end")
                for problem in variable_problems(last[1] if last else None, end):
                    life.problems.append(f"{tag}: boot {number} at the end: {problem}")
                last = (number, end)
                life.completed.append((number, seen))
                life.digests.add(seen.get("table_before"))
            if status is None or not cut:
                break
            boot, place = where_cut(log)
            pending = {"kind": "call" if status == QEMU_POWER_CUT else "kill", "what": step.get("what"),
                       "boot": boot, "place": place, "before": last, "restart": None}
            life.cuts.append(pending)
        self.check_end(life)
        self.compare_host(life)
        if not self.args.keep:
            shutil.rmtree(os.path.join(self.work, life.name), ignore_errors=True)
        return life

    def boot_problems(self, seen, fault, number):
        """What one completed boot's report shows wrong, whatever was failed in it."""
        injected = seen.get("injected_letter", "-")
        problems = firmware_problems(seen, self.driver_guid, injected)
        if not seen.get("found"):
            return problems
        asked = fault_item(fault, number)
        if asked and (not seen.get("injected") or (asked[1] and injected != asked[1]) or
                      (not asked[1] and seen.get("injected") != asked[2])):
            problems.append(f"the fault {asked[0]} was not reached (call {seen.get('injected')}, "
                            f"{injected}, failed)")
        # The entry point fails only when its context cannot be allocated or
        # it cannot join ready-to-boot.
        resident = not (injected == "A" or seen.get("injected_join") == 1)
        if seen.get("resident") != int(resident):
            problems.append(f"resident is {seen.get('resident')} with call {injected} failed; "
                            f"the entry point {'succeeds' if resident else 'fails'} by the rules")
        for problem in variable_problems(observed(seen, "start"), observed(seen, "end")):
            problems.append(f"over the boot: {problem}")
        return problems

    def check_end(self, life):
        """After the fault-free boots: the end of a machine that never failed."""
        if not life.completed or life.completed[-1][0] != len(life.plan):
            life.problems.append(f"{life.name}: the plan's last boot never completed")
            return
        got = tuple(life.completed[-1][1].get(key) for key in END_KEYS)
        for want, whose in ((self.converged, "one that never failed"),
                            (self.expected_end(life.plan), f"the rules after {life.plan}")):
            if got != want:
                life.problems.append(f"{life.name}: after the fault-free boots the machine holds "
                                     f"{dict(zip(END_KEYS, got))}; {whose}: {dict(zip(END_KEYS, want))}")

    def compare_host(self, life):
        """The host model, given the same faults or cuts, must show the same boots."""
        if life.host is None:
            return
        try:
            host, _ = bootreport.parse_lines(run_tool(self.args.faultrun, life.plan, signals(life.plan), *life.host))
        except RuntimeError as error:
            life.problems.append(f"{life.name}: {error}")
            return
        for number, seen in sorted(dict(life.completed).items()):
            model = host.get(number, {})
            differ = [key for key in bootreport.COMMON_KEYS if model.get(key) != seen.get(key)]
            if differ:
                life.problems.append(
                    f"{life.name}: boot {number}: the host model ({' '.join(life.host)}) disagrees with "
                    "OVMF on " + ", ".join(f"{key} (OVMF {seen.get(key)}, host {model.get(key)})" for key in differ))

    # --- the counting run -------------------------------------------------------

    def count(self):
        """Boots the sequence once: the driver's calls per boot (which must be the
        host model's), the rules' outcome, the timeline and the table's digest."""
        machine = Machine(self.build, os.path.join(self.work, "count"), False)
        timeline = Timeline()
        status, log, serial = machine.boot(SEQUENCE, BOOT_SECONDS * len(SEQUENCE), name="count", trace=True,
                                           watch=lambda elapsed, text: timeline.feed(elapsed, text) and False)
        boots, _ = bootreport.parse_lines(log)
        problems = []
        if status != 0 or EXCEPTION.search(log + serial):
            problems.append(f"counting run: QEMU ended with status {status}")
        expected, _ = bootreport.parse_lines(run_tool(self.args.hostrun, "--expect", SEQUENCE, signals(SEQUENCE)))
        host, _ = bootreport.parse_lines(run_tool(self.args.hostrun, SEQUENCE, signals(SEQUENCE)))
        counts, digests = [], set()
        for number in range(1, len(SEQUENCE) + 1):
            seen = boots.get(number, {})
            if "done" not in seen:
                problems.append(f"counting run: boot {number} did not complete its report")
                counts.append(0)
                continue
            counts.append(seen["calls"])
            digests.add(seen.get("table_before"))
            for problem in self.boot_problems(seen, None, number):
                problems.append(f"counting run: boot {number}: {problem}")
            for key in bootreport.COMMON_KEYS:
                if seen.get(key) != expected[number].get(key):
                    problems.append(f"counting run: boot {number}: {key} is {seen.get(key)}, "
                                    f"the rules say {expected[number].get(key)}")
        host_calls = [host.get(number, {}).get("calls") for number in range(1, len(SEQUENCE) + 1)]
        if counts != host_calls:
            problems.append(f"the driver makes {counts} calls per boot in OVMF, {host_calls} in the host model")
        self.converged = self.expected_end(SEQUENCE)
        if self.expected_end(SEQUENCE * 2) != self.converged or self.expected_end(PLAN) != self.converged:
            problems.append(f"by the rules, {PLAN} does not end as a machine that never failed")
        self.table_digest = digests.pop() if len(digests) == 1 else None
        if self.table_digest is None:
            problems.append("counting run: the published table differs between boots")
        letters = [boots.get(n, {}).get("call_letters", "") for n in range(1, len(SEQUENCE) + 1)]
        return counts, letters, timeline.lines, problems


def write_windows(timeline):
    """The variable writes of the counting run: [(begin line, occurrence, seconds, kind)]."""
    windows, open_writes, occurrences = [], {}, collections.Counter()
    for when, line in timeline:
        fields = line.split()
        if len(fields) != 4 or fields[0] != "FSR":
            continue
        key, value = fields[2], fields[3]
        occurrences[line] += 1
        if key == "call":
            open_writes.pop("driver", None)
            if value == "V":
                open_writes["driver"] = (line, occurrences[line], when, "the driver's SetVariable")
        elif key == "return" and "driver" in open_writes:
            begin, occurrence, start, kind = open_writes.pop("driver")
            windows.append((begin, occurrence, when - start, kind))
        elif key == "fwvar":
            kind = {"Setup": "the platform's Setup creation",
                    "FeatureSyncRunBoot": "the report's boot-counter write"}.get(value, "a firmware variable write")
            open_writes[value] = (line, occurrences[line], when, kind)
        elif key == "fwvar_done" and value in open_writes:
            begin, occurrence, start, kind = open_writes.pop(value)
            windows.append((begin, occurrence, when - start, kind))
    return windows


def kill_steps(timeline, count, seed):
    """count kills: every other one at a uniform instant over the three boots,
    the rest inside a variable write, each kind of write in turn."""
    rng = random.Random(seed)
    span = max((when for when, line in timeline if line.endswith(" done 1")), default=15.0)
    by_kind = collections.defaultdict(list)
    for window in write_windows(timeline):
        by_kind[window[3]].append(window)
    kinds, steps = sorted(by_kind), []
    for index in range(count):
        if index % 2 == 0 or not kinds:
            at = rng.uniform(0.0, span)
            steps.append({"kill": (None, 1, at), "what": "uniform", "label": f"at {at:.3f} s"})
        else:
            kind = kinds[(index // 2) % len(kinds)]
            begin, occurrence, seconds, _ = rng.choice(by_kind[kind])
            delay = rng.uniform(0.0, max(seconds, 0.001))
            steps.append({"kill": (begin, occurrence, delay), "what": kind,
                          "label": f"{delay * 1000:.1f} ms into \"{begin}\" #{occurrence}"})
    return steps


def window(timeline, begin, occurrence=1):
    """The measured length of the write that begin opens, for a kill inside it."""
    for line, seen, seconds, _ in write_windows(timeline):
        if line == begin and seen == occurrence:
            return seconds
    return 0.01


BOUNDED_SERVICES = "ACRXLVGSZEUK"


def span(timeline, first, last):
    """Seconds from line first to line last in the counting run's timeline."""
    times = {line: when for when, line in reversed(timeline)}
    return times.get(last, 0.0) - times.get(first, 0.0) if first in times and last in times else 1.0


def bounded_fault_life():
    """make test's faults: one per service the driver calls, a faulted boot
    each on one machine (the V fault in a feature-off boot), then the
    fault-free boots."""
    plan = "11111" + "0" + "111111" + SUFFIX
    fault = ",".join(f"{boot}.{letter}1" for boot, letter in enumerate(BOUNDED_SERVICES, 1))
    return Life("faults", plan=plan, fault=fault, host=["--fault", fault])


def bounded_cut_life(timeline, rng):
    """make test's cuts: three of each kind in a row on one machine, each cut
    boot run again after it."""

    def inside(begin):
        # Early in the write: the poll that sees the line and the kill take a little while.
        return {"kill": (begin, 1, rng.uniform(0.05, 0.5) * window(timeline, begin)),
                "what": "the driver's SetVariable"}

    return Life("cuts", steps=[
        inside("FSR 1 call V"),  # the state's first write
        {"cut": "1.12"},  # after the recorded group's CloseEvent
        inside("FSR 2 call V"),  # start-up's Setup write (byte 123)
        {"cut": "2.9"},  # after the state write (1 -> 0)
        # Before boot 3's report, so that the boot runs again and meets the next cut.
        {"kill": ("FSR 3 standin 1", 1, rng.uniform(0.0, 0.8) * span(timeline, "FSR 3 standin 1", "FSR 3 done 1")),
         "what": "uniform"},
        {"cut": "3.18"},  # after the last call of the sequence
    ])


def cut_lines(cuts):
    """What the cuts hit and what the boot after each found."""
    lines = []
    for kind, title in (("call", "at call boundaries (the stand-in's cut)"), ("kill", "SIGKILL at chosen instants")):
        chosen = [cut for cut in cuts if cut["kind"] == kind]
        if not chosen:
            continue
        lines.append(f"  {len(chosen)} cut(s) {title}")
        if kind == "kill":
            for what, count in sorted(collections.Counter(cut["what"] for cut in chosen).items()):
                lines.append(f"    aimed {what}: {count}")
        for place, count in sorted(collections.Counter(cut["place"] for cut in chosen).items()):
            lines.append(f"    landed {place}: {count}")
        found = collections.Counter()
        for cut in chosen:
            if not cut["restart"]:
                continue
            number, (setup, state) = cut["restart"]
            before = cut["before"]
            if before is None:
                found["a fresh machine again (Setup created anew)"] += 1
                continue
            found["the interrupted boot again" if number == before[0] else "the next boot (counter advanced)"] += 1
            old_setup, old_state = before[1]
            if state != old_state:
                found["the state variable already written"] += 1
            if setup[3] != old_setup[3]:
                found["Setup already rewritten (byte 123 set)"] += 1
            if setup[4] != old_setup[4]:
                found["Setup already rewritten (byte 124 reset)"] += 1
            if state == old_state and setup == old_setup:
                found["the variables as the interrupted boot found them"] += 1
        for what, count in sorted(found.items()):
            lines.append(f"    restart found {what}: {count}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder holding OVMF_CODE.fd and the images")
    parser.add_argument("--hostrun", required=True, help="FeatureSyncHostRun: the rules and the host model")
    parser.add_argument("--faultrun", required=True, help="FeatureSyncFaultRun: the host model with faults and cuts")
    parser.add_argument("--bounded", action="store_true", help="only make test's part")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="QEMUs at a time")
    parser.add_argument("--kills", type=int, default=48, help="SIGKILL cuts in the full sweep")
    parser.add_argument("--seed", type=int, default=1, help="seed of the kills' instants")
    parser.add_argument("--summary", help="append the figures to this file")
    parser.add_argument("--keep", action="store_true", help="keep the machines' logs (printed path)")
    args = parser.parse_args()

    sweep, began = Sweep(args), time.monotonic()
    problems, phases = [], []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        if args.bounded:
            # The faults need nothing from the counting run: they start at once.
            sweep.converged = sweep.expected_end(SEQUENCE)
            faults = pool.submit(sweep.live, bounded_fault_life())
            counts, letters, timeline, count_problems = sweep.count()
            cuts = pool.submit(sweep.live, bounded_cut_life(timeline, random.Random(args.seed)))
            lives = [faults.result(), cuts.result()]
        else:
            counts, letters, timeline, count_problems = sweep.count()
            calls, ends, lives = [], [sum(counts[:boot + 1]) for boot in range(len(counts))], []
            for k in range(1, sum(counts) + 1):
                boot = next(index for index, end in enumerate(ends) if k <= end)
                calls.append((k, f"{boot + 1}.{k - (ends[boot - 1] if boot else 0)}"))
            for title, batch in (
                    ("faulted runs", [Life(f"fault{k:02d}", fault=call, host=["--fault", call])
                                      for k, call in calls]),
                    ("cuts at call boundaries", [Life(f"cut{k:02d}", steps=[{"cut": call}], host=["--cut", call])
                                                 for k, call in calls]),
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
            problems.append(f"{life.name}: a boot's table differs from the published one (0x{digest or 0:08x})")

    calls = sum(counts)
    faulted = [life for life in lives if life.fault]
    cuts = [cut for life in lives for cut in life.cuts]
    runs = sum(life.runs for life in lives) + 1
    boots = sum(len(life.completed) for life in lives) + len(SEQUENCE)
    print(f"counting run: {calls} driver calls over {SEQUENCE} ({'+'.join(map(str, counts))}; "
          f"{' '.join(letters)}), the host model's count for signals {signals(SEQUENCE)}: "
          f"{'equal' if not any('calls per boot' in p for p in count_problems) else 'DIFFERENT'}")
    if args.bounded:
        print(f"faults: {len(faulted[0].fault.split(','))} faulted boots on one machine, one per service "
              f"({faulted[0].fault}), then {SUFFIX} fault-free")
    else:
        print(f"faults: N = {calls}, {len(faulted)} faulted runs (call k of the sequence failing, "
              f"then {SUFFIX} fault-free)")
    print(f"cuts: {len(cuts)}")
    for line in cut_lines(cuts):
        print(line)
    print(f"{len(lives) + 1} machines, {runs} QEMU runs, {boots} completed boots, {seconds:.0f} s wall "
          f"with {args.jobs} at a time" + (f" ({', '.join(phases)})" if phases else ""))
    if args.summary:
        with open(args.summary, "a") as out:
            kind = "bounded" if args.bounded else "full"
            out.write(f"firmware sweep ({kind}, OVMF): {calls} driver calls in the sequence, "
                      f"{sum(len(life.fault.split(',')) for life in faulted)} faulted boots, "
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
    print("every boot kept the invariants and every machine converged; "
          "the host model agrees on every boot it can follow")
    return 0


if __name__ == "__main__":
    sys.exit(main())
