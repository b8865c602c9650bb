#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""make mutants: each wrong driver and each bench fault the tree claims to
catch, a patch in this folder (NN-name.patch, a `git diff` against the tree
after two header lines), applied to a scratch copy of the tree and judged
by the tests its header names:

  # breaks: <what it breaks, one line>
  # must fail: <ctest test name>[, <ctest test name>...]   (or: build)

Each worker keeps a copy of the source tree and a build folder of its own
under BUILD/mutants/ (the EDK II source and the kernel package are the main
build's, linked), and a sanitizer build beside it once a patch names one
of that build's own tests (BUILD/sanitizer-tests.txt: the fuzz targets;
configured with --sanitize-args); for each patch it applies it, builds,
runs the named tests, and reverts. One worker at a time runs tests that
boot QEMU. A patch is killed when the build refuses it (`build`)
or when every test it names fails; one that no longer applies, a build
that fails for a patch that names tests, and a named test that passes fail
the run, each by name.

  run-mutants.py --build BUILD [--jobs N] [--cmake-args ARGS] [--sanitize-args ARGS] [PATCH...]
  run-mutants.py --build BUILD --check
  run-mutants.py --build BUILD --explore [--tests REGEX] [PATCH...]

--check only holds every patch's header to the format and its tests to
ctest's list in BUILD, and each patch to the tree it must still apply to
(make test runs it). --explore runs, for each patch, the tests REGEX
selects instead of those it names (by default every test labelled neither
qemu nor edk2: none boots QEMU or needs the strict platform) and prints
those that fail: where to look for the cheapest ones to name.
"""
import argparse
import glob
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

import treepath  # noqa: F401  (the tree on the import path)
from bench.tables import tables

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = treepath.ROOT
HEADER = re.compile(r"# breaks: (?P<breaks>\S.*)\n# must fail: (?P<tests>\S.*)\n")
BUILD_REFUSES = "build"
TEST_TIMEOUT = 300  # seconds, for a test that sets none
DEFAULT_CMAKE_ARGS = "-G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo"
# ctest's labels (bench/tests/CMakeLists.txt and where each test is added):
# a test that boots QEMU, one that reads the strict platform's EDK II build.
QEMU_LABEL, EDK2_LABEL = "qemu", "edk2"
# The QEMU tests that boot the strict platform (the Makefile builds it before
# make test's ctest): the plans of Plans.def on it among them.
STRICT_TESTS = {"OvmfFaultsAndPowerCutsStrict", "StrictFirmwareGuards"} | {
    name for name, plan in tables.PLANS.items() if plan.firmware == "strict"}


class Patch:
    """One patch of this folder: its name, what it breaks, the tests that must fail (empty: the build)."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)[:-len(".patch")]
        with open(path) as source:
            self.text = source.read()
        match = HEADER.match(self.text)
        self.problem = None
        if not re.fullmatch(r"\d\d[0-9A-Za-z._]*-[0-9A-Za-z._-]+", self.name):
            self.problem = "its name is not NN-name (two digits first)"
        elif not match:
            self.problem = "its first two lines are not '# breaks: ...' and '# must fail: ...'"
        elif not self.text[match.end():].startswith("diff --git "):
            self.problem = "a git diff does not follow its two header lines"
        self.breaks = match.group("breaks") if match else ""
        tests = match.group("tests").strip() if match else ""
        self.build = tests == BUILD_REFUSES
        self.tests = [] if self.build else [name.strip() for name in tests.split(",")]

    def sanitizer_tests(self, known):
        """The tests it names that only the sanitizer build has (known: the main build's)."""
        return [name for name in self.tests if name not in known]

    def needs_strict(self, labels):
        """Whether a test it names needs the strict platform; labels: {test: its labels}."""
        return any(name in STRICT_TESTS or EDK2_LABEL in labels.get(name, ()) for name in self.tests)

    def boots_qemu(self, labels):
        return any(QEMU_LABEL in labels.get(name, ()) for name in self.tests)


def patches(names=()):
    """The folder's patches in name order, or those of names (paths or names)."""
    found = sorted(glob.glob(os.path.join(HERE, "*.patch")))
    if not names:
        return [Patch(path) for path in found]
    chosen = []
    for name in names:
        path = name if os.path.exists(name) else os.path.join(HERE, name if name.endswith(".patch") else name + ".patch")
        if not os.path.exists(path):
            sys.exit(f"run-mutants: no patch {name}")
        chosen.append(Patch(os.path.abspath(path)))
    return chosen


def ctest_labels(build):
    """{test: its labels} of every test ctest knows in the build folder."""
    done = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"run-mutants: ctest --show-only in {build} failed:\n{done.stdout}{done.stderr}")
    return {test["name"]: {label for prop in test.get("properties", []) if prop["name"] == "LABELS"
                           for label in prop["value"]}
            for test in json.loads(done.stdout)["tests"]}


def sanitizer_only_tests(build):
    """The tests only the sanitizer build runs, as the main build lists them."""
    path = os.path.join(build, "sanitizer-tests.txt")
    if not os.path.exists(path):
        return set()
    with open(path) as source:
        return {line.strip() for line in source if line.strip()}


def header_problems(found, known):
    """What is wrong with each patch's header, tests it names that ctest does not know, and
    patches that no longer apply to the tree."""
    problems = []
    for patch in found:
        if patch.problem:
            problems.append(f"{patch.name}: {patch.problem}")
            continue
        applies = subprocess.run(["git", "-C", ROOT, "apply", "--check", patch.path], capture_output=True, text=True)
        if applies.returncode != 0:
            problems.append(f"{patch.name}: no longer applies to the tree: {applies.stderr.strip()}")
        problems += [f"{patch.name}: must fail names {name}, which is no test of the build or the sanitizer build"
                     for name in patch.tests if name not in known]
        if not patch.build and len(set(patch.tests)) != len(patch.tests):
            problems.append(f"{patch.name}: must fail names a test twice")
    return problems


def tree_files():
    """The source tree's files as a clone of the working tree would hold them (tracked and new, not ignored)."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True)
    return sorted(name for name in listed.stdout.decode().split("\0")
                  if name and os.path.lexists(os.path.join(ROOT, name)))


def same_file(a, b):
    if os.path.islink(a) or os.path.islink(b):
        return os.path.islink(a) and os.path.islink(b) and os.readlink(a) == os.readlink(b)
    if not os.path.exists(b) or os.path.getsize(a) != os.path.getsize(b):
        return False
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()


def copy_file(source, target):
    """target as source (a link as a link), written now: whatever was built from another content
    of it is older, and is built again."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    if os.path.lexists(target):
        os.remove(target)
    if os.path.islink(source):
        os.symlink(os.readlink(source), target)
    else:
        shutil.copyfile(source, target)
        shutil.copymode(source, target)


def sync_tree(files, target):
    """target/ holds exactly files of the tree (besides its .git), a file copied only when it
    differs, so that what was built from the others stays built."""
    wanted = set(files)
    for name in files:
        if not same_file(os.path.join(ROOT, name), os.path.join(target, name)):
            copy_file(os.path.join(ROOT, name), os.path.join(target, name))
    for folder, folders, names in os.walk(target, topdown=True):
        folders[:] = [f for f in folders if not (folder == target and f == ".git")]
        for name in names:
            relative = os.path.relpath(os.path.join(folder, name), target)
            if relative not in wanted:
                os.remove(os.path.join(folder, name))


class Worker:
    """A scratch copy of the tree and its own build folder, under BUILD/mutants/wN."""

    def __init__(self, index, args, files, cpus, labels):
        self.index = index
        self.args = args
        self.labels = labels
        self.files = files
        self.cpus = cpus
        self.home = os.path.join(os.path.abspath(args.build), "mutants", f"w{index}")
        self.src = os.path.join(self.home, "src")
        self.build = os.path.join(self.home, "build")
        self.sanitize = os.path.join(self.home, "build-sanitize")

    def run(self, command, log, **options):
        """Runs command with its output appended to log, on this worker's CPUs; returns its status."""
        with open(log, "a") as out:
            out.write(f"$ {' '.join(command)}\n")
            out.flush()
            return subprocess.run(command, stdout=out, stderr=subprocess.STDOUT,
                                  preexec_fn=lambda: os.sched_setaffinity(0, self.cpus), **options).returncode

    def prepare(self, log):
        """The copy as the tree is now, a git repository of its own (the patches apply at its root),
        and the build folder configured, the EDK II source and the kernel package linked from the main build."""
        sync_tree(self.files, self.src)
        if not os.path.isdir(os.path.join(self.src, ".git")):
            self.run(["git", "init", "-q", self.src], log)
        main_build = os.path.abspath(self.args.build)
        for tree in glob.glob(os.path.join(main_build, "edk2", "edk2-*")):
            link = os.path.join(self.build, "edk2", os.path.basename(tree))
            if os.path.isdir(tree) and not os.path.lexists(link):
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(tree, link)
        cache, link = os.path.join(main_build, "linux", "cache"), os.path.join(self.build, "linux", "cache")
        if os.path.isdir(cache) and not os.path.lexists(link):
            os.makedirs(os.path.dirname(link), exist_ok=True)
            os.symlink(cache, link)
        return self.run(["cmake", "-S", self.src, "-B", self.build, *self.args.cmake_args.split()], log) == 0

    def apply(self, patch, log, reverse=False):
        command = ["git", "-C", self.src, "apply", "--whitespace=nowarn"] + (["-R"] if reverse else [])
        return self.run(command + [patch.path], log) == 0

    def revert(self, patch, log):
        """Takes the patch out again; whatever it left is put back from the tree."""
        self.apply(patch, log, reverse=True)
        sync_tree(self.files, self.src)

    def make(self, patch, log):
        """Builds what the patch's tests need (the sanitizer build too when it names one of its
        tests); returns whether the build succeeded."""
        jobs = str(max(1, len(self.cpus)))
        targets = ["all", "LinuxReader"] + (["StrictPlatform"] if patch.needs_strict(self.labels) else [])
        if not all(self.run(["cmake", "--build", self.build, "-j", jobs, "--target", target], log) == 0
                   for target in targets):
            return False
        if not patch.sanitizer_tests(self.labels):
            return True
        if not os.path.exists(os.path.join(self.sanitize, "CMakeCache.txt")) and self.run(
                ["cmake", "-S", self.src, "-B", self.sanitize, *self.args.sanitize_args.split()], log) != 0:
            return False
        return self.run(["cmake", "--build", self.sanitize, "-j", jobs], log) == 0

    def test(self, names, log, regex=None, jobs=None):
        """Runs the named tests, each in the build that has it (or the main build's tests regex
        selects, jobs at once); returns {test: passed}."""
        main = [name for name in names if name in self.labels]
        results = {}
        for build, chosen in ((self.build, main), (self.sanitize, [name for name in names if name not in main])):
            if not chosen and not (regex and build == self.build):
                continue
            junit = os.path.join(self.home, "junit.xml")
            if os.path.exists(junit):
                os.remove(junit)
            selection = regex or "^(" + "|".join(re.escape(name) for name in chosen) + ")$"
            # A test with no timeout of its own gets one: a wrong model can loop for ever.
            command = ["ctest", "--test-dir", build, "--output-on-failure", "--output-junit", junit,
                       "--timeout", str(TEST_TIMEOUT), "-j", str(jobs or self.args.test_jobs), "-R", selection]
            if regex == ".":
                command += ["-LE", f"^({QEMU_LABEL}|{EDK2_LABEL})$"]
            self.run(command, log)
            if os.path.exists(junit):
                for case in ElementTree.parse(junit).getroot().iter("testcase"):
                    results[case.get("name")] = case.get("status") == "run" and case.find("failure") is None
        return results


# Held while a worker runs tests that boot QEMU: one such run at a time.
QEMU_RUNS = threading.Lock()


def judge(worker, patch, log):
    """Applies, builds, tests and reverts one patch; returns (verdict, detail): verdict killed,
    survived, stale or broken."""
    with open(log, "w") as out:
        out.write(f"{patch.name}: {patch.breaks}\n")
    if patch.problem:
        return "broken", patch.problem
    if not worker.apply(patch, log):
        return "stale", "no longer applies"
    try:
        if patch.sanitizer_tests(worker.labels) and not worker.args.sanitize_args:
            return "broken", "it names a test of the sanitizer build, and no --sanitize-args configure one"
        built = worker.make(patch, log)
        if patch.build:
            return ("killed", "the build refuses it") if not built else ("survived", "the build takes it")
        if not built:
            return "broken", "the build fails, and the patch names tests"
        if patch.boots_qemu(worker.labels):
            with QEMU_RUNS:
                results = worker.test(patch.tests, log)
        else:
            results = worker.test(patch.tests, log)
        missing = [name for name in patch.tests if name not in results]
        passed = [name for name in patch.tests if results.get(name)]
        if missing:
            return "broken", "ctest ran no test " + ", ".join(missing)
        if passed:
            return "survived", "passed: " + ", ".join(passed)
        return "killed", "failed: " + ", ".join(patch.tests)
    finally:
        worker.revert(patch, log)


def explore(worker, patch, log, regex):
    """Applies, builds, runs the tests regex selects and reverts one patch; returns ("explored",
    what fails)."""
    with open(log, "w") as out:
        out.write(f"{patch.name}: {patch.breaks}\n")
    if not worker.apply(patch, log):
        return "stale", "no longer applies"
    try:
        if not worker.make(patch, log):
            return "explored", "the build refuses it"
        results = worker.test([], log, regex=regex, jobs=len(worker.cpus))
    finally:
        worker.revert(patch, log)
    failed = sorted(name for name, passed in results.items() if not passed)
    return "explored", f"{len(failed)} of {len(results)} fail" + "".join(f"\n    {name}" for name in failed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True, help="the main build folder (its ctest list; scratch under it)")
    parser.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)),
                        help="CPUs to use: a worker per two, each building with two jobs")
    parser.add_argument("--test-jobs", type=int, default=1, help="tests a worker runs at once (1)")
    parser.add_argument("--cmake-args", default=DEFAULT_CMAKE_ARGS, help="the scratch builds' CMake options")
    parser.add_argument("--sanitize-args", default="", help="the scratch sanitizer builds' CMake options (the "
                        "Makefile's SANITIZE_ARGS)")
    parser.add_argument("--check", action="store_true", help="only hold the headers to the format and ctest's list")
    parser.add_argument("--explore", action="store_true", help="print the tests each patch fails")
    parser.add_argument("--tests", default=".", help="with --explore: the tests to run (default: all labelled "
                        "neither qemu nor edk2)")
    parser.add_argument("patches", nargs="*", help="patches to run (default: every *.patch here)")
    args = parser.parse_args()

    found = patches(args.patches)
    labels = ctest_labels(args.build)
    problems = header_problems(found, set(labels) | sanitizer_only_tests(args.build))
    if args.check:
        for problem in problems:
            print(f"run-mutants: {problem}")
        print(f"run-mutants: {len(found)} patches, {len(problems)} header problem(s)")
        return 1 if problems else 0

    files = tree_files()
    allowed = sorted(os.sched_getaffinity(0))
    workers_wanted = max(1, min(args.jobs // 2, len(found)))
    per_worker = max(1, min(len(allowed), args.jobs) // workers_wanted)
    workers = [Worker(index, args, files, allowed[(index * per_worker) % len(allowed):][:per_worker] or allowed,
                      labels) for index in range(workers_wanted)]
    logs = os.path.join(os.path.abspath(args.build), "mutants", "logs")
    os.makedirs(logs, exist_ok=True)
    started = time.monotonic()
    # The costliest first: patches naming QEMU runs, then the rest in order.
    order = sorted(found, key=lambda patch: (not patch.boots_qemu(labels), patch.name))
    work = queue.Queue()
    for patch in order:
        work.put(patch)
    verdicts = {}
    lock = threading.Lock()

    def serve(worker):
        log = os.path.join(logs, f"w{worker.index}.prepare.log")
        with open(log, "w"):
            pass
        ready = worker.prepare(log)
        while True:
            try:
                patch = work.get_nowait()
            except queue.Empty:
                return
            began = time.monotonic()
            patch_log = os.path.join(logs, patch.name + ".log")
            if not ready:
                verdict = ("broken", f"no scratch build ({log})")
            elif args.explore:
                verdict = explore(worker, patch, patch_log, args.tests)
            else:
                verdict = judge(worker, patch, patch_log)
            with lock:
                verdicts[patch.name] = verdict + (time.monotonic() - began,)
                print(f"{verdict[0]:>8}  {patch.name} ({time.monotonic() - began:.0f} s): {verdict[1]}", flush=True)

    threads = [threading.Thread(target=serve, args=(worker,)) for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    elapsed = time.monotonic() - started
    if args.explore:
        print(f"\nmutants: {len(found)} explored in {elapsed:.0f} s (logs in {logs})")
        return 0
    killed = [name for name, verdict in verdicts.items() if verdict[0] == "killed"]
    print(f"\nmutants: {len(killed)} killed of {len(found)} in {elapsed:.0f} s with {len(workers)} worker(s)"
          f" (logs in {logs})")
    for problem in problems:
        print(f"  header: {problem}")
    for name in sorted(verdicts):
        verdict, detail, _ = verdicts[name]
        if verdict != "killed":
            print(f"  {verdict}: {name}: {detail}")
    return 0 if len(killed) == len(found) and not problems else 1


if __name__ == "__main__":
    sys.exit(main())
