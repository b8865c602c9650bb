"""The boot invariants over a boot's report values: what must hold after
every boot, whatever the firmware did. These restate, on purpose, the C++
invariants of oracle/BootInvariants.cpp, which judge host boots from their
raw bytes, for boots whose report is all there is (real firmware's). The
two are held equal by ovmf/runner/test_runner.py, which feeds both the same
broken boots (tests/InvariantCases.cpp) and requires the same verdicts.

Each check returns a list of one-line problems; none means the boot kept it.
"""

STATE_ATTRIBUTES = 3  # NV | BS: the only attributes the driver writes its state with

# The entry point fails only when its context cannot be allocated ("A") or
# when it cannot join ready-to-boot.
ENTRY_FAILING_LETTER = "A"


def setup_view(seen, when):
    """(size, attributes, digest, byte 123, byte 124) of Setup at the boot's start or end."""
    keys = (("setup_start_size", "setup_start_attr", "setup_start_crc", "setup_start123", "setup_start124")
            if when == "start" else ("setup_size", "setup_attr", "setup_crc", "setup123", "setup124"))
    return tuple(seen.get(key) for key in keys)


def state_view(seen, when):
    """(size, attributes, byte) of the state variable at the boot's start or end."""
    keys = (("state_start_size", "state_start_attr", "state_start") if when == "start"
            else ("state_end_size", "state_end_attr", "state_end"))
    return tuple(seen.get(key) for key in keys)


def setup_problems(before, after):
    """Setup kept its presence, length, attributes and every byte but 123
    (only set to 1) and 124 (only reset to 0)."""
    (old_size, old_attributes, old_digest, old_enable, old_option) = before
    (size, attributes, digest, enable, option) = after
    if not old_size:
        return ["Setup was created"] if size else []
    if not size:
        return ["Setup was deleted"]
    problems = []
    if attributes != old_attributes:
        problems.append(f"Setup changed its attributes from {old_attributes} to {attributes}")
    if size != old_size:
        return problems + [f"Setup changed its length from {old_size} to {size}"]
    if digest != old_digest:
        problems.append("a Setup byte other than 123 and 124 changed")
    if enable != old_enable and enable != 1:
        problems.append(f"Setup byte 123 changed from {old_enable} to {enable}")
    if option != old_option and option != 0:
        problems.append(f"Setup byte 124 changed from {old_option} to {option}")
    return problems


def state_problems(before, after):
    """The state variable is unchanged, or one byte of 0 or 1 with attributes
    NV|BS; the driver's own record (attributes NV|BS) is never deleted, one
    with other attributes may be."""
    (old_size, old_attributes, _) = before
    (size, attributes, byte) = after
    if not size:
        return ["the state variable was deleted"] if old_size and old_attributes == STATE_ATTRIBUTES else []
    if after == before:
        return []
    if (size, attributes) != (1, STATE_ATTRIBUTES) or byte not in (0, 1):
        return [f"the state variable is malformed: {size} byte(s), attributes {attributes}, value {byte}"]
    return []


def table_problems(seen):
    """The table changed at most in the capability bit (cleared) and the
    state bit (set) of its first signature structure."""
    problems = []
    if seen.get("table_before") != seen.get("table_after"):
        problems.append("the table changed beyond the capability and state bits")
    if seen.get("cap_after", 0) > seen.get("cap_before", 0):
        problems.append("the capability bit was set")
    if seen.get("statebit_after", 0) < seen.get("statebit_before", 0):
        problems.append("the state bit was cleared")
    return problems


def region_problems(seen):
    """Every UnLock is followed by its Lock, and the region is locked at the
    end unless a Lock was the failed call."""
    problems = []
    if seen.get("region_after") != 0 and seen.get("injected_letter") != "K":
        problems.append("the legacy region was left unlocked")
    if seen.get("unlocks") != seen.get("locks"):
        problems.append(f"{seen.get('unlocks')} UnLock calls but {seen.get('locks')} Lock calls")
    return problems


def entry_problems(seen):
    """The driver stays resident exactly when its entry point succeeds by the
    rules: it fails only on a failed allocation or ready-to-boot join."""
    fails = seen.get("injected_letter") == ENTRY_FAILING_LETTER or seen.get("injected_join") == 1
    if seen.get("resident") != int(not fails):
        return [f"resident is {seen.get('resident')} with call {seen.get('injected_letter')} failed; "
                f"the entry point {'fails' if fails else 'succeeds'} by the rules"]
    return []


def boot_problems(seen):
    """Everything above for one completed boot's report values."""
    return (entry_problems(seen)
            + setup_problems(setup_view(seen, "start"), setup_view(seen, "end"))
            + state_problems(state_view(seen, "start"), state_view(seen, "end"))
            + table_problems(seen) + region_problems(seen))


def between_problems(before_end, seen):
    """What changed between two boots, from one's end to the next one's start
    (a reset, or a cut in between): only what a boot itself may change."""
    return ([f"between boots: {problem}" for problem in
             setup_problems(setup_view(before_end, "end"), setup_view(seen, "start"))]
            + [f"between boots: {problem}" for problem in
               state_problems(state_view(before_end, "end"), state_view(seen, "start"))])
