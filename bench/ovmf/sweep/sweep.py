# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every firmware call FeatureSyncDxe makes in the three-boot sequence "10-"
that can fail failed in turn, and power cuts, in real firmware (OVMF under
QEMU); docs/TESTING.md's "Sweeps" says what it shows.
firmware-sweep.py is the command line:

  firmware-sweep.py --build BUILD --hostrun FeatureSyncHostRun
      [--bounded] [--firmware NAME[,NAME...]] [--jobs N] [--kills N] [--seed S] [--summary FILE]

A counting run boots the sequence once and gives the driver's calls per boot
(which must be the host model's) and the timeline the kills are placed by
(lives.py). Then each machine lives its life: a faulted run, or a run per
cut or kill, each cut followed by a restart on the same vars image, and the
fault-free boots "10"; the calls of a boot with a planted state variable
(the driver's delete of it and its rewrite, which the sequence never makes)
are failed and cut after in turn too. Faults go only where a call can fail
(bench/tables/DriverCalls.def's failure column): no sweep fails SignalEvent or
CloseEvent. Every boot is judged from its report: what only real
firmware shows and whether its fault came (bench/ovmf/runner/judge.py), the boot
invariants, between boots and residency over all the life's report lines
(FeatureSyncHostRun --judge), what the rules' model and the host model say
under each reading of its kills (readings.py), and the end every machine
must reach. A kill aimed inside a write comes once the flash has taken
some of it, and the figures say what it left in the store (varstore.py).
--bounded runs make test's part: one fault per kind of call the driver
makes that can fail and one per SetVariable of the driver's, a boot with
two faults and one with its every UnLock failed, on one machine; a few cuts of each kind on another, all
placed by the counting run's calls; on a third the delete and then the
rewrite of a planted variable failed; and a machine given items the
stand-in cannot apply, each of which it must name in a failure line (on a
firmware without a 3.x table, a 3.x table's input too). Each machine runs on
one firmware: the full sweep's all on the one --firmware names; the bounded
sweep's spread over the firmwares it names, in turn: the faults (and the
counting run) on the first, the cuts on the second, the planted variable
(and the items the stand-in cannot apply) on the third.
"""
import argparse
import collections
import concurrent.futures
import os
import random
import shutil
import tempfile
import time

from bench.tables import tables
from bench.ovmf.runner import firmware_log, hostside, judge, lines
from bench.ovmf.runner.machine import DEFAULT_FIRMWARE, FIRMWARES, QEMU_KILLED, QEMU_POWER_CUT, Machine, driver_guid
from bench.ovmf.sweep import readings, varstore
from bench.ovmf.sweep.cuts import WRITE_KINDS, AimedKillWatch, KillWatch, Timeline, cut_equivalents, place_text, where_cut
from bench.ovmf.sweep.lives import (END_KEYS, PLAN, PLANTED_BOOT, REFUSED_PLAN, SEQUENCE, SUFFIX, Life,
                              bounded_cut_life, bounded_fault_life, bounded_planted_life, failing_calls, item_text,
                              kill_steps, planted_lives, refused_items, signals)

# Limits in the machine's own time (machine.py: the wall clock less its
# waits for a CPU), so that a loaded host makes runs slow, not hung.
BOOT_SECONDS = 40  # per boot before a run counts as hung (a boot takes about 5 s)
# A run whose consoles are silent and whose store is unwritten this long
# hangs (a boot prints every few s; a store repair writes all along).
SILENCE_SECONDS = 60
KILL_ATTEMPTS = 4  # tries to land a kill aimed inside a write inside one
# A restart that writes its store this long before its first word repairs it
# (the variable driver reclaims a store a cut left a partial variable in):
# the figures say how often.
REPAIR_SECONDS = 5.0
# QEMU runs below the runner's priority, so that a watch that must kill it
# at an instant is not kept waiting by the machines it watches.
QEMU_NICENESS = 10


def start_as_end(seen):
    """A boot's look at the variables before start-up, under the end keys it pairs with."""
    return {end: seen[start] for start, end in tables.START_END.items() if start in seen}


def has_start_look(seen):
    return all(key in seen for key in tables.START_END)


class Sweep:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.driver_guid = driver_guid()
        self.driver_base = judge.preferred_base(os.path.join(self.build, "FeatureSyncDxe.efi"))
        self.work = tempfile.mkdtemp(prefix="featuresync-sweep-")
        self.expected_ends, self.boot_counts = {}, {}

    def host_boots(self, firmware, *arguments):
        """FeatureSyncHostRun's boots for the arguments, on firmware (what its
        variable driver answers, its tables); raises HostSideError."""
        return lines.Report(hostside.run(self.args.hostrun, *arguments, "--firmware", firmware)).boots

    def boots(self, plan, firmware):
        """How many boots plan has, as the one reader of plans reads it (--describe) on firmware."""
        if (plan, firmware) not in self.boot_counts:
            self.boot_counts[plan, firmware] = len(self.host_boots(firmware, "--describe", plan))
        return self.boot_counts[plan, firmware]

    def story(self, life, options, rules):
        """What the rules' model (rules true) or the host model says of life's plan with options."""
        expect = ("--expect",) if rules else ()
        return self.host_boots(life.firmware, *expect, life.plan, signals(self.boots(life.plan, life.firmware)),
                               *options)

    def expected_end(self, plan, firmware):
        """The rules' end of plan's last boot on firmware."""
        if (plan, firmware) not in self.expected_ends:
            last = self.boots(plan, firmware)
            boots = self.host_boots(firmware, "--expect", plan, signals(last))
            self.expected_ends[plan, firmware] = tuple(boots[last][key] for key in END_KEYS)
        return self.expected_ends[plan, firmware]

    def converged(self, firmware):
        """The end of a machine that never failed, by the rules."""
        return self.expected_end(SEQUENCE, firmware)

    # --- one machine ----------------------------------------------------------

    def run_step(self, life, machine, step):
        """Boots life's machine once with step; a kill aimed inside a write is
        tried again, sooner, on the vars image from before, until it lands
        inside one. Returns (status, log, serial, attempts, what the vars
        image gained between the aimed write's begin and the kill: None when
        nothing or no kill was aimed)."""
        settings = {"plan": life.plan, "trace": "1"}
        if life.runs == 1 and life.faults:
            settings["fault"] = item_text(life.faults)
        if "cut" in step:
            settings["cut"] = item_text([step["cut"]])
        aim, delay = step.get("aim"), step.get("delay", 0.0)
        if aim:
            shutil.copy(machine.variables, machine.variables + ".before")
        timeout, attempts = BOOT_SECONDS * self.boots(life.plan, life.firmware), 0
        while True:
            attempts += 1
            watch = (AimedKillWatch(aim, step["boot"], step["first"], delay, machine.variables) if aim
                     else KillWatch(*step["kill"]) if "kill" in step else None)
            status, log, serial = machine.boot(timeout, settings, name=f"run{life.runs}.{attempts}",
                                               watch=watch, stall=SILENCE_SECONDS)
            landed = status == QEMU_KILLED and aim and where_cut(lines.report_events(log))[1] == f"write:{aim}"
            if not aim or landed or attempts == KILL_ATTEMPTS:
                return status, log, serial, attempts, self.store_change(watch, machine) if landed else None
            # Too late (the watch saw the write end first) or no write long
            # enough: the vars image as it was, and sooner into the write.
            shutil.copy(machine.variables + ".before", machine.variables)
            delay /= 4

    @staticmethod
    def store_change(watch, machine):
        """What the flash took between the aimed write's begin and the kill:
        the write was still open (its return line never came), so only the
        variable driver that served it can have written them; on a machine
        with the store behind SMM the flash takes no other mode's writes."""
        if watch.opened is None:
            return None
        with open(machine.variables, "rb") as source:
            return varstore.change_text(watch.opened, source.read())

    def run_once(self, life, machine, step, tag):
        """One run of life's machine: what its end and the firmware's log show
        wrong. Returns (status, report, attempts, whether its power was cut,
        what an aimed kill left written in the store)."""
        status, log, serial, attempts, store_change = self.run_step(life, machine, step)
        life.qemu_runs += attempts
        report = lines.Report(log)
        life.events += report.events
        problems = [f"the firmware: {fault}" for fault in firmware_log.problems(log + "\n" + serial)]
        problems += [f"the bench failed: {key} {word}" for key, word in report.run]
        problems += [f"boot {number} started {count} times (an unexpected reset)"
                     for number, count in sorted(report.starts().items()) if count > 1]
        cut = status in (QEMU_POWER_CUT, QEMU_KILLED)
        if status is None:
            problems.append(f"a hang: QEMU {machine.hang}, {place_text(where_cut(report.events)[1])}")
        elif not cut and status != 0:
            problems.append(f"QEMU exited with status {status}")
        elif step and not cut:
            problems.append(f"the machine shut down before its cut {step} came"
                            + (f" in {attempts} attempt(s)" if step.get("aim") else ""))
        elif "cut" in step and status != QEMU_POWER_CUT:
            problems.append(f"killed before the cut after call {item_text([step['cut']])}")
        elif status == QEMU_POWER_CUT and "cut" not in step:
            problems.append("the stand-in cut the power, though this run asked for no cut "
                            f"({place_text(where_cut(report.events)[1])})")
        elif status == QEMU_POWER_CUT:
            problems += self.cut_problems(step, report)
        life.problems += [f"{tag}: {problem}" for problem in problems]
        return status, report, attempts, cut, store_change

    def take_boots(self, life, tag, report, cut, looks):
        """The run's boots into life: each completed one checked on its own; the
        latest look at the variables (looks["last"]) and the restart the last
        cut led to (looks["pending"]) for the figures."""
        starts = report.starts()
        for number in sorted(starts):
            seen = report.boots.get(number, {})
            if has_start_look(seen):
                if looks["pending"] is not None:
                    looks["pending"]["restart"] = (number, seen)
                    looks["pending"] = None
                looks["last"] = (number, start_as_end(seen))
            if "done" not in seen:
                if not cut or number != max(starts):
                    life.problems.append(f"{tag}: boot {number} did not complete its report")
                continue
            life.problems += [f"{tag}: boot {number}: {problem}" for problem in self.boot_problems(seen, life, number)]
            looks["last"] = (number, seen)
            life.completed[number] = seen
            life.digests.add((seen.get("table_before"), seen.get("table3_before")))

    def live(self, life):
        """Runs life on a fresh machine; fills in its problems, cuts and completed boots."""
        machine = Machine.for_run(self.build, os.path.join(self.work, life.name), niceness=QEMU_NICENESS,
                                  firmware=life.firmware)
        steps, looks = list(life.steps), {"last": None, "pending": None}
        while True:
            if life.runs >= len(life.steps) + 4:
                life.problems.append(f"{life.name}: the plan did not complete in {life.runs} runs")
                break
            step = steps.pop(0) if steps else {}
            life.runs += 1
            tag, restarting = f"{life.name} run {life.runs}", looks["pending"]
            status, report, attempts, cut, store_change = self.run_once(life, machine, step, tag)
            if restarting is not None:
                # What the restart spent writing the store before its first word.
                restarting["repair"] = machine.quiet_store_writes[0]
            self.take_boots(life, tag, report, cut, looks)
            if status is None or not cut:
                break
            looks["pending"] = self.cut_record(life, tag, step, status, report, attempts, looks["last"],
                                               store_change)
            life.cuts.append(looks["pending"])
        self.check_end(life)
        life.problems += self.invariant_problems(life)
        life.problems += readings.judge_life(life, lambda options, rules: self.story(life, options, rules))
        if not self.args.keep:
            shutil.rmtree(os.path.join(self.work, life.name), ignore_errors=True)
        return life

    @staticmethod
    def cut_record(life, tag, step, status, report, attempts, last, store_change):
        """What a cut hit (with what an aimed kill left written in the store),
        and the stand-in cuts the rules and the host model follow for it."""
        boot, place = where_cut(report.events)
        aim = step.get("aim")
        if aim and place != f"write:{aim}":
            life.problems.append(f"{tag}: a kill aimed inside {WRITE_KINDS[aim]} landed "
                                 f"{place_text(place)} in {attempts} attempt(s)")
        return {"kind": "call" if status == QEMU_POWER_CUT else "kill",
                "what": WRITE_KINDS[aim] if aim else "uniform" if step.get("uniform") else "after a call began",
                "boot": boot, "place": place, "attempts": attempts, "before": last, "restart": None,
                "repair": 0.0, "store_change": store_change,
                "equivalents": [step["cut"]] if status == QEMU_POWER_CUT and "cut" in step
                else cut_equivalents(report.events)}

    @staticmethod
    def cut_problems(step, report):
        """A stand-in's cut must come right after the call it names."""
        number, letter, call = step["cut"]
        calls = [word for boot, key, word in report.events if boot == number and key == "call"]
        made = len([word for word in calls if not letter or word == letter])
        starts = report.starts()
        boot = max(starts) if starts else None
        if boot != number or made != call:
            return [f"the power went after {made} call(s){f' of kind {letter}' if letter else ''} "
                    f"of boot {boot}, not after call {item_text([step['cut']])}"]
        return []

    def boot_problems(self, seen, life, number):
        """What one completed boot's report shows wrong on its own, whatever was failed in it."""
        problems = judge.boot_problems(seen, self.driver_guid, self.driver_base,
                                       FIRMWARES[life.firmware].enforcing)
        asked = [item for item in life.faults if item[0] == number] if life.runs == 1 else []
        # With more than one fault in a boot the stand-in names any it did not apply in a failure line.
        if seen.get("found") and len(asked) == 1:
            problems += judge.fault_problems(seen, asked[0])
        return problems

    def refusal_problems(self, firmware):
        """One machine on firmware given items it cannot apply: the stand-in
        must name each in a failure line of the run, and still boot the plan."""
        settings, refusals = refused_items(self.letters("--expect", plan=REFUSED_PLAN, firmware=firmware),
                                           tables.FIRMWARES[firmware].smbios3_table)
        machine = Machine.for_run(self.build, os.path.join(self.work, "refused"), niceness=QEMU_NICENESS,
                                  firmware=firmware)
        status, log, _ = machine.boot(BOOT_SECONDS * len(REFUSED_PLAN), settings, name="refused",
                                      stall=SILENCE_SECONDS)
        report = lines.Report(log)
        named = {word for key, word in report.run if key == "failure"}
        problems = [f"items the stand-in cannot apply: QEMU ended with status {status}"] if status != 0 else []
        if named != refusals:
            problems.append(f"items the stand-in cannot apply ({settings}): it named {sorted(named)}, "
                            f"not {sorted(refusals)}")
        return problems + [f"items the stand-in cannot apply: boot {number} did not complete"
                           for number in range(1, len(REFUSED_PLAN) + 1) if "done" not in report.boots.get(number, {})]

    def invariant_problems(self, life):
        """The boot invariants, between boots and residency over all of life's report lines."""
        faults = ["--fault", item_text(life.faults)] if life.faults else []
        try:
            found = judge.run_problems(self.args.hostrun, life.events, life.plan,
                                       signals(self.boots(life.plan, life.firmware)),
                                       faults + ["--firmware", life.firmware])
        except hostside.HostSideError as error:
            return [f"{life.name}: the judge could not tell: {error}"]
        return [f"{life.name}: boot {boot}: {problem}" for boot, problem in found]

    def check_end(self, life):
        """After the fault-free boots: the end of a machine that never failed."""
        last = self.boots(life.plan, life.firmware)
        if last not in life.completed:
            life.problems.append(f"{life.name}: the plan's last boot never completed")
            return
        got = tuple(life.completed[last].get(key) for key in END_KEYS)
        for want, whose in ((self.converged(life.firmware), "one that never failed"),
                            (self.expected_end(life.plan, life.firmware), f"the rules after {life.plan}")):
            if got != want:
                life.problems.append(f"{life.name}: after the fault-free boots the machine holds "
                                     f"{dict(zip(END_KEYS, got))}; {whose}: {dict(zip(END_KEYS, want))}")

    # --- the counting run -------------------------------------------------------

    def letters(self, *expect, plan=SEQUENCE, firmware):
        """The driver's calls in each boot of plan (the sequence) on firmware:
        the host model's, or with "--expect" the rules'."""
        last = self.boots(plan, firmware)
        boots = self.host_boots(firmware, *expect, plan, signals(last))
        return [boots.get(number, {}).get("call_letters") for number in range(1, last + 1)]

    def count(self, firmware):
        """Boots the sequence once on firmware: the driver's calls per boot
        (which must be the host model's), the rules' outcome, the timeline and
        the tables' digests, the same every boot."""
        machine = Machine.for_run(self.build, os.path.join(self.work, "count"), niceness=QEMU_NICENESS,
                                  firmware=firmware)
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
        counting = Life("counting run", plan=SEQUENCE)
        counting.events, counting.firmware = report.events, firmware
        problems += self.invariant_problems(counting)
        expected = self.host_boots(firmware, "--expect", SEQUENCE, signals(len(SEQUENCE)))
        letters = []
        for number in range(1, len(SEQUENCE) + 1):
            seen = report.boots.get(number, {})
            found = self.boot_problems(seen, counting, number) if "done" in seen else ["did not complete its report"]
            problems += [f"counting run: boot {number}: {problem}" for problem in found]
            letters.append("" if found else seen["call_letters"])
            if not found:
                counting.digests.add((seen["table_before"], seen["table3_before"]))
                problems += [f"counting run: boot {number}: {difference}" for difference in
                             judge.differences(seen, expected[number], lines.EXPECTED_KEYS, "the rules say")]
        try:
            host_letters = self.letters(firmware=firmware)
        except hostside.HostSideError as error:
            host_letters = None
            problems.append(f"counting run: the host model: {error}")
        if host_letters is not None and letters != host_letters:
            problems.append(f"the driver makes the calls {letters} in OVMF, {host_letters} in the host model")
        converged = self.converged(firmware)
        if self.expected_end(SEQUENCE * 2, firmware) != converged or self.expected_end(PLAN, firmware) != converged:
            problems.append(f"by the rules, {PLAN} does not end as a machine that never failed")
        return letters, timeline.lines, problems, counting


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
        report += store_change_lines(chosen)
        for what, count in sorted(restart_findings(chosen).items()):
            report.append(f"    restart found {what}: {count}")
    return report


def store_change_lines(chosen):
    """The flash's own word that a kill came inside its write, per kind of
    write aimed at: the vars image changed after the write began, and its
    return never came."""
    report = []
    for what in WRITE_KINDS.values():
        aimed = [cut for cut in chosen if cut["what"] == what and cut["place"].startswith("write:")]
        if not aimed:
            continue
        written = [cut["store_change"] for cut in aimed if cut["store_change"]]
        report.append(f"    kills inside {what} whose vars image was written between the write's begin "
                      f"and the kill: {len(written)} of {len(aimed)}")
        for place, count in sorted(collections.Counter(text.split(" in ", 1)[1] for text in written).items()):
            report.append(f"      {place}: {count}")
    return report


def restart_findings(chosen):
    """What the boot after each cut found, counted: {what: how often}."""
    found = collections.Counter()
    state = [start for start in tables.START_END if start.startswith("state_")]
    for cut in chosen:
        if not cut["restart"]:
            continue
        number, seen = cut["restart"]
        before = cut["before"]
        if before is None:
            found["a fresh machine again (Setup created anew)"] += 1
            continue
        found["the interrupted boot again" if number == before[0] else "the next boot (counter advanced)"] += 1
        changed = {start for start, end in tables.START_END.items() if seen.get(start) != before[1].get(end)}
        if changed & set(state):
            found["the state variable already written"] += 1
        if "setup_start_enable" in changed:
            found["Setup already rewritten (the feature-enable byte set)"] += 1
        if "setup_start_option" in changed:
            found["Setup already rewritten (the state-dependent option reset)"] += 1
        if not changed:
            found["the variables as the interrupted boot found them"] += 1
    repaired = [cut["repair"] for cut in chosen if cut["repair"] >= REPAIR_SECONDS]
    if repaired:
        found[f"its store to repair first, writing it without a word for {min(repaired):.0f}-"
              f"{max(repaired):.0f} s (a cut inside a variable's write, reclaimed)"] = len(repaired)
    return found


def bounded_firmwares(firmwares):
    """The bounded sweep's machines by role, on the firmwares given in turn:
    the faults and the counting run on the first, the cuts on the second,
    the planted variable and the items the stand-in cannot apply on the third."""
    pick = lambda index: firmwares[index % len(firmwares)]  # noqa: E731
    return {"faults": pick(0), "count": pick(0), "cuts": pick(1), "planted": pick(2), "refused": pick(2)}


def on(firmware, life):
    """life, given the firmware it runs on."""
    life.firmware = firmware
    return life


def run_lives(sweep, args):
    """The counting run and every life, a process per machine: each watch
    polls its consoles on its own, not in turn with the others. Returns
    (letters, counting problems, lives with the counting run first, phases)."""
    phases = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(args.jobs, 1)) as pool:
        if args.bounded:
            roles = bounded_firmwares(args.firmware)
            # The faults are placed by the rules' calls, which the counting
            # run must show to be the firmware's: they start at once.
            faults = pool.submit(sweep.live, on(roles["faults"], bounded_fault_life(
                sweep.letters("--expect", firmware=roles["faults"]))))
            letters, timeline, count_problems, counting = sweep.count(roles["count"])
            cuts = pool.submit(sweep.live, on(roles["cuts"], bounded_cut_life(letters, random.Random(args.seed))))
            planted = pool.submit(sweep.live, on(roles["planted"], bounded_planted_life()))
            count_problems += sweep.refusal_problems(roles["refused"])
            return letters, count_problems, [counting, faults.result(), cuts.result(), planted.result()], phases
        firmware = args.firmware[0]
        letters, timeline, count_problems, counting = sweep.count(firmware)
        calls = [(boot, "", call) for boot, made in enumerate(letters, 1) for call in range(1, len(made) + 1)]
        planted = sweep.letters("--expect", plan=PLANTED_BOOT, firmware=firmware)[0]
        lives = [counting]
        for title, batch in (
                ("faulted runs", [Life(f"fault{k:02d}", faults=[item])
                                  for k, item in enumerate(failing_calls(letters), 1)]),
                ("cuts at call boundaries", [Life(f"cut{k:02d}", steps=[{"cut": item}])
                                             for k, item in enumerate(calls, 1)]),
                ("SIGKILL cuts", [Life(f"kill{index:02d}", steps=[step]) for index, step in
                                  enumerate(kill_steps(timeline, args.kills, args.seed), 1)]),
                ("planted-variable faults and cuts", planted_lives(planted))):
            started = time.monotonic()
            batch = list(pool.map(sweep.live, [on(firmware, life) for life in batch]))
            phases.append(f"{len(batch)} {title} in {time.monotonic() - started:.0f} s")
            lives += batch
    return letters, count_problems, lives, phases


def firmware_list(text):
    """--firmware's value: names of FIRMWARES, comma-separated."""
    names = text.split(",")
    unknown = [name for name in names if name not in FIRMWARES]
    if unknown or not text:
        raise argparse.ArgumentTypeError(f"{', '.join(unknown) or text!r}: not among {', '.join(sorted(FIRMWARES))}")
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build", help="the build folder holding OVMF_CODE.fd and the images")
    parser.add_argument("--hostrun", required=True, help="FeatureSyncHostRun: the rules and the host model")
    parser.add_argument("--bounded", action="store_true", help="only make test's part")
    parser.add_argument("--firmware", type=firmware_list, default=[DEFAULT_FIRMWARE],
                        help="the firmware image (bench/ovmf/runner/machine.py's FIRMWARES); with --bounded, "
                        "up to three, comma-separated, the machines spread over them")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="QEMUs at a time")
    parser.add_argument("--kills", type=int, default=48, help="SIGKILL cuts in the full sweep")
    parser.add_argument("--seed", type=int, default=1, help="seed of the kills' instants")
    parser.add_argument("--summary", help="append the figures to this file")
    parser.add_argument("--keep", action="store_true", help="keep the machines' logs (printed path)")
    args = parser.parse_args()
    if len(args.firmware) > (3 if args.bounded else 1):
        parser.error("--firmware: the full sweep runs on one firmware, the bounded one on at most three")

    sweep, began = Sweep(args), time.monotonic()
    letters, problems, lives, phases = run_lives(sweep, args)
    seconds = time.monotonic() - began
    # Each firmware publishes the same tables every boot: the driver changes them only at ready-to-boot.
    published = collections.defaultdict(set)
    for life in lives:
        problems += life.problems
        published[life.firmware] |= life.digests
    for firmware, digests in sorted(published.items()):
        if len(digests) > 1:
            problems.append(f"{firmware}: the published tables differ between boots (digests {sorted(digests)})")

    counts = [len(made) for made in letters]
    planted = [life for life in lives if life.plan.startswith(PLANTED_BOOT)]
    faulted = [life for life in lives if life.faults and life not in planted]
    cuts = [cut for life in lives for cut in life.cuts]
    refused = 1 if args.bounded else 0  # the machine given items the stand-in cannot apply
    runs = sum(life.qemu_runs for life in lives) + 1 + refused
    boots = sum(len(life.completed) for life in lives) + len(SEQUENCE)
    print(f"counting run: {sum(counts)} driver calls over {SEQUENCE} ({'+'.join(map(str, counts))}; "
          f"{' '.join(letters)}), the host model's calls for signals {signals(len(SEQUENCE))}: "
          f"{'the same' if not any('in the host model' in p for p in problems) else 'DIFFERENT'}")
    if args.bounded:
        print(f"faults: {len(faulted[0].faults)} faults on one machine, one per kind of call that can fail and "
              f"per SetVariable, two in one boot and every UnLock of another ({item_text(faulted[0].faults)}; "
              f"plan {faulted[0].plan}); "
              f"items the stand-in cannot apply refused, each named")
        print(f"planted state variable: the driver's delete of it failed, then its rewrite "
              f"({item_text(planted[0].faults)}; plan {planted[0].plan})")
    else:
        print(f"faults: N = {sum(counts)}, {len(faulted)} faulted runs (each call k of the sequence that can fail "
              f"failing, then {SUFFIX} fault-free)")
        print(f"planted state variable: {sum(1 for life in planted if life.faults)} faulted runs (each call of "
              f"{PLANTED_BOOT} that can fail) and {sum(1 for life in planted if life.steps)} cuts (after each "
              f"call), then {SUFFIX} fault-free")
    print(f"cuts: {len(cuts)}")
    for line in cut_lines(cuts):
        print(line)
    if args.bounded:
        roles = bounded_firmwares(args.firmware)
        print(f"firmwares: the counting run and the faults on {roles['faults']}, the cuts on {roles['cuts']}, "
              f"the planted variable and the items the stand-in cannot apply on {roles['planted']}")
    print(f"{len(lives) + refused} machines, {runs} QEMU runs, {boots} completed boots, {seconds:.0f} s wall "
          f"with {args.jobs} at a time" + (f" ({', '.join(phases)})" if phases else ""))
    if args.summary:
        with open(args.summary, "a") as out:
            kind = "bounded" if args.bounded else "full"
            out.write(f"firmware sweep ({kind}, OVMF {','.join(args.firmware)}): {sum(counts)} driver calls in the "
                      "sequence, "
                      f"{sum(len(life.faults) for life in faulted + planted)} faults "
                      f"({sum(len(life.faults) for life in planted)} with a planted state variable), "
                      f"{sum(c['kind'] == 'call' for c in cuts)} cuts at call boundaries and "
                      f"{sum(c['kind'] == 'kill' for c in cuts)} SIGKILL cuts ({sum(bool(c.get('store_change')) for c in cuts)} "
                      f"inside a write with the vars image written since it began), {runs} QEMU runs in "
                      f"{seconds:.0f} s\n")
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
