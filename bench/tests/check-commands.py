#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Every command of the tree answers as a command does: --help prints its
usage on standard output and exits 0; an unknown option prints its usage on
standard error and exits 2. The commands are found, not listed: every
tracked file that starts with a shebang (run by its interpreter) or is a
Python program (a `__main__` block; run by python3), and the build's
programs that PROGRAMS names, one a line (bench/tests/CMakeLists.txt writes
it: every executable target but those whose command line is GoogleTest's or
libFuzzer's). Each runs in a scratch folder with no standard input. Exits 1
naming each command that answers otherwise.
"""
import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

UNKNOWN_OPTION = "--no-such-option"
# What each command is asked: (argument, the status it must exit with, where its usage must go).
ASKED = (("--help", 0, "standard output"), (UNKNOWN_OPTION, 2, "standard error"))
SECONDS = 20  # a command that has not answered by then is doing its work, not printing its usage
MAIN_BLOCK = re.compile(rb"^if __name__ == [\"']__main__[\"']:", re.M)


def tracked_files(root):
    """The tree's files: git's list in a clone, else every file outside the build folders."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0:
        return [name for name in listed.stdout.decode().split("\0") if name]
    found = []
    for directory, folders, files in os.walk(root):
        folders[:] = [f for f in folders if not f.startswith((".", "build", "__pycache__"))]
        found += [os.path.relpath(os.path.join(directory, name), root) for name in files]
    return found


def tree_commands(root):
    """{name: command line without its arguments} of the tree's scripts."""
    commands = {}
    for name in tracked_files(root):
        path = os.path.join(root, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as source:
            text = source.read()
        if text.startswith(b"#!"):
            commands[name] = text[2:].split(b"\n", 1)[0].decode().split() + [path]
        elif name.endswith(".py") and MAIN_BLOCK.search(text):
            commands[name] = [sys.executable, path]
    return commands


def build_programs(listing):
    """{name: command line} of the build's programs listed in the file listing."""
    with open(listing) as source:
        paths = [line.strip() for line in source if line.strip()]
    return {os.path.basename(path): [path] for path in paths}


def answer(command, argument, scratch):
    """(exit status, or None when it had not ended in time, standard output, standard error) of
    command with argument. It runs in a session of its own, so that whatever it started is
    stopped with it: a command that takes --help for a folder may have set off its work."""
    try:
        process = subprocess.Popen(command + [argument], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True, errors="replace", cwd=scratch,
                                   start_new_session=True)
    except OSError as error:
        return f"not started ({error.strerror})", "", ""
    try:
        out, err = process.communicate(timeout=SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return None, "", ""
    return process.returncode, out, err


def problems_of(name, command, scratch):
    """What is wrong with the way command answers --help and an unknown option."""
    problems = []
    for argument, wanted, stream in ASKED:
        status, *said = answer(command, argument, scratch)
        usage = "usage" in said[stream == "standard error"].lower()
        if status != wanted or not usage:
            problems.append(f"{name}: {argument} {describe(status)}, with {'a' if usage else 'no'} usage on "
                            f"{stream}; it must print its usage there and exit {wanted}")
    return problems


def describe(status):
    """How a command ended, as answer() gives it."""
    if status is None:
        return f"still ran after {SECONDS} s"
    return status if isinstance(status, str) else f"exits {status}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("source", help="the source tree")
    parser.add_argument("--programs", help="the file naming the build's programs, one a line")
    parser.add_argument("--jobs", type=int, default=4, help="commands asked at once (4)")
    args = parser.parse_args()
    commands = tree_commands(os.path.abspath(args.source))
    if args.programs:
        commands.update(build_programs(args.programs))
    with tempfile.TemporaryDirectory() as scratch, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        found = pool.map(lambda item: problems_of(*item, scratch), sorted(commands.items()))
        problems = [problem for listed in found for problem in listed]
    for problem in problems:
        print(problem)
    print(f"check-commands: {len(commands)} commands asked, {len(problems)} answers not as a command's")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
