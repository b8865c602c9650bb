# SPDX-License-Identifier: BSD-2-Clause-Patent
"""How the sweep judges a machine's life by the rules' model and the host
model: a kill is read as each stand-in cut it may equal
(cuts.cut_equivalents), and the life's completed boots are held against
what the rules' model says of a machine with its faults and those cuts, and
then against the host model's run of the driver so. The rules see less than
the host model (not Setup's bytes at a boot's start), so a reading they
accept may still be the wrong one: the first reading both accept stands.
Otherwise the first reading the rules accept gives the host model's
differences, or the first of all the rules' ones.
"""
import itertools

from bench.ovmf.runner import hostside, judge, lines
from bench.ovmf.sweep.lives import item_text


def rules_differences(life, expected):
    """How the life's completed boots differ from the rules' boots expected."""
    return [f"boot {number}: {difference}" for number, seen in sorted(life.completed.items())
            for difference in judge.differences(seen, expected.get(number, {}), lines.EXPECTED_KEYS,
                                                "the rules say")]


def host_differences(life, host, options):
    """How the life's completed boots differ from the host model's boots host."""
    problems = []
    for number, seen in sorted(life.completed.items()):
        model = host.get(number, {})
        missing = lines.missing_keys(model, lines.HOST_GROUPS)
        if missing:
            problems.append(f"{life.name}: boot {number}: the host model's report lacks {', '.join(missing)}")
            continue
        differ = judge.differences(seen, model, lines.HOST_COMPARED_KEYS, "the host model says")
        if differ:
            problems.append(f"{life.name}: boot {number}: the host model ({' '.join(options)}) disagrees with "
                            f"OVMF: {'; '.join(differ)}")
    return problems


def judge_life(life, story):
    """The problems of life's completed boots under the readings of its
    kills; story(options, rules) gives the boots ({boot: values}) that the
    rules' model (rules true) or the host model tells for the --fault/--cut
    options, raising HostSideError when it cannot."""
    faults = ["--fault", item_text(life.faults)] if life.faults else []
    rules_first, host_first = None, None

    def rules(options):
        try:
            return rules_differences(life, story(options, True))
        except hostside.HostSideError as error:
            return [f"the rules' model could not follow: {error}"]

    def host(options):
        try:
            return host_differences(life, story(options, False), options)
        except hostside.HostSideError as error:
            return [f"{life.name}: the host model: {error}"]

    for reading in itertools.product(*(cut["equivalents"] for cut in life.cuts)):
        items = [item for item in reading if item is not None]
        options = faults + (["--cut", item_text(items)] if items else [])
        differ = rules(options)
        if differ:
            rules_first = rules_first or (options, differ)
            continue
        differ = host(options)
        if not differ:
            return []
        host_first = host_first or differ
    if host_first:
        return host_first
    options, differ = rules_first
    given = " ".join(options) or "no fault or cut"
    return [f"{life.name} ({given}): {problem}" for problem in differ] + host(options)
