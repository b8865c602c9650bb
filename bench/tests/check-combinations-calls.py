#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""FeatureSyncCombinations judges the driver's calls, not only the boots'
outcomes: over the default plan's sets, with the host model loading a wrong
driver whose boots end as the driver's do but make their calls in another
order (registrations-swapped.patch), the plan without items must disagree,
on the calls alone.

  check-combinations-calls.py FEATURESYNC_COMBINATIONS WRONG_DRIVER
"""
import argparse
import os
import re
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("combinations", help="the FeatureSyncCombinations program")
    parser.add_argument("wrong_driver", help="the wrong driver's shared object")
    args = parser.parse_args()
    done = subprocess.run([args.combinations, "--plans", "1", "--jobs", "1"], capture_output=True, text=True,
                          env=dict(os.environ, FEATURESYNC_HOST_DRIVER=args.wrong_driver))
    # The first disagreement printed is the plan without items, the first combination.
    blocks = done.stdout.split("disagreement:\n")[1:]
    first = blocks[0].splitlines() if blocks else []
    problems = [line.strip() for line in first[2:] if line.startswith("    ")]
    failures = []
    if done.returncode != 1:
        failures.append(f"exit status {done.returncode}, not 1 (a disagreement)")
    if first[:2] != ["  FeatureSyncHostRun '10-' 111", "  FeatureSyncHostRun --expect '10-' 111"]:
        failures.append("the first disagreement is not the default plan without items: " + " / ".join(first[:2]))
    if not problems or not all(re.match(r"boot \d+: the calls are \w+ on the host, the rules say \w+$", line)
                               for line in problems):
        failures.append("its problems are not the calls alone: " + "; ".join(problems))
    if failures:
        print("check-combinations-calls: " + "\n  ".join(failures), file=sys.stderr)
        print(done.stdout[:3000] + done.stderr[:2000], file=sys.stderr)
        return 1
    print("\n".join(first))
    return 0


if __name__ == "__main__":
    sys.exit(main())
