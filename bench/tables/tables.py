# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The bench's tables as Python reads them: the rows of the .def files in
this folder (the driver's calls, the run plan's letters, the platform's
inputs, the operating system's stages, the firmware images' facts, the
report lines' protocols and keys, the test platforms' shared facts), which
the C++ side includes as X-macros, and the record constants of
platform/FeatureSyncRecords.h. The one reader of them on the Python side;
nothing in Python restates a row.
"""
import os
import re
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))

CallKind = namedtuple("CallKind", "kind letter failure name")
PlanLetter = namedtuple("PlanLetter", "letter name meaning")
OutcomeKey = namedtuple("OutcomeKey", "key field default pair meaning")
ReportKey = namedtuple("ReportKey", "key group pair meaning")
Named = namedtuple("Named", "text name meaning")
FirmwareFacts = namedtuple("FirmwareFacts", "name authenticated_variables physical_presence variable_policy smbios3_table "
                           "smm_only_flash")
OsStep = namedtuple("OsStep", "stage operation target attributes argument")
Plan = namedtuple("Plan", "name plan firmware run seconds signals set meaning")


def _rows(file_name, macro, fields):
    """The arguments of every row `macro(...)` in file_name, comments removed."""
    with open(os.path.join(HERE, file_name)) as source:
        text = source.read()
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    argument = r"""\s*('(?:[^'\\]|\\.)'|"(?:[^"\\]|\\.)*"|[-\w]+)\s*"""
    pattern = re.compile(rf"^\s*{macro}\(" + ",".join([argument] * fields) + r"\)\s*$", re.M)
    rows = []
    for match in pattern.finditer(text):
        rows.append(tuple(value[1:-1] if value[0] in "'\"" else value for value in match.groups()))
    if not rows:
        raise RuntimeError(f"bench/tables/{file_name} has no {macro} rows")
    return rows


CALL_KINDS = [CallKind(*row) for row in _rows("DriverCalls.def", "DRIVER_CALL", 4)]
CALL_LETTERS = "".join(kind.letter for kind in CALL_KINDS)
CALL_NAMES = {kind.letter: kind.name for kind in CALL_KINDS}
CALL_LETTER = {kind.kind: kind.letter for kind in CALL_KINDS}  # "AllocatePool": "A"
# The kinds a fault may be offered at: not those whose failure column says
# they never fail where the driver calls them.
FAILING_LETTERS = "".join(kind.letter for kind in CALL_KINDS if kind.failure != "NEVER_FAILS")

PLAN_LETTERS = [PlanLetter(*row) for row in _rows("RunPlan.def", "PLAN_LETTER", 3)]
DEFAULT_PLAN = _rows("RunPlan.def", "DEFAULT_PLAN", 1)[0][0]
MAX_PLAN_LENGTH = int(_rows("RunPlan.def", "MAX_PLAN_LENGTH", 1)[0][0])  # the most boots one run takes
PLATFORM_INPUTS = [Named(*row) for row in _rows("PlatformInputs.def", "PLATFORM_INPUT", 3)]
OS_STAGES = [Named(*row) for row in _rows("OsStages.def", "OS_STAGE", 3)]
OS_OPERATIONS = [name for name, _meaning in _rows("OsStages.def", "OS_OPERATION", 2)]
OS_STEPS = [OsStep(*row) for row in _rows("OsStages.def", "OS_STEP", 5)]
# {target: (variable name, vendor GUID)}; the shadow region's are "-".
OS_TARGETS = {target: (name, guid) for target, name, guid in _rows("OsStages.def", "OS_TARGET", 3)}
STAGE_OPTIONS = dict(_rows("OsStages.def", "STAGE_OPTION", 2))


# {name: FirmwareFacts}, in row order; the first is the default.
FIRMWARES = {row[0]: FirmwareFacts(row[0], *(value == "1" for value in row[1:]))
             for row in _rows("Firmwares.def", "FIRMWARE", 6)}


def _plans():
    """{name: Plan} of Plans.def, in row order, held to what its readers rely on."""
    plans = {}
    for row in _rows("Plans.def", "PLAN", 8):
        plan = Plan(*row[:4], int(row[4]), row[5].split(",") if row[5] else [], *row[6:])
        if plan.name in plans or plan.firmware not in FIRMWARES or plan.run not in ("HOST", "OVMF", "OVMF_LINUX", "OVMF_TPM") \
                or plan.set not in ("TEST_SET", "WHOLE_SET", "NO_SET") or (plan.set == "NO_SET") != (not plan.signals) \
                or (plan.run == "HOST") != (plan.seconds == 0) or (plan.run == "HOST" and plan.set == "NO_SET"):
            raise RuntimeError(f"bench/tables/Plans.def: row {plan.name} is malformed, repeats a name or is run by "
                               "nothing (HOST in no set)")
        plans[plan.name] = plan
    sets = [plan.set for plan in plans.values() if plan.set != "NO_SET"]
    if sets != sorted(sets, key=lambda name: name == "WHOLE_SET") or sets[0] != "TEST_SET":
        raise RuntimeError("bench/tables/Plans.def: the TEST_SET rows must come before the WHOLE_SET rows")
    return plans


# {name: Plan}, in row order (Plans.def).
PLANS = _plans()


# {name: value} of BenchFacts.def's BENCH_NUMBER (an int), BENCH_GUID and BENCH_TEXT rows.
FACTS = {**{name: int(value, 0) for name, _type, value, _ in _rows("BenchFacts.def", "BENCH_NUMBER", 4)},
         **{name: value for name, value, _ in _rows("BenchFacts.def", "BENCH_GUID", 3)},
         **{name: value for name, value, _ in _rows("BenchFacts.def", "BENCH_TEXT", 3)}}
# {setting: fw_cfg file} of its FW_CFG_FILE rows, a setting named by its file's last part ("plan").
FW_CFG_FILES = {path.rsplit("/", 1)[-1]: path for _name, path, _ in _rows("BenchFacts.def", "FW_CFG_FILE", 3)}


def stage_steps(name):
    """The steps of the stage a plan names name, in order."""
    kind = next(stage.name for stage in OS_STAGES if stage.text == name)
    return [step for step in OS_STEPS if step.stage == kind]

LINE_PREFIXES = {name: prefix for name, prefix, _ in _rows("ReportLines.def", "LINE_PROTOCOL", 3)}
REPORT_PREFIX = LINE_PREFIXES["REPORT"]
SECURE_BOOT_PREFIX = LINE_PREFIXES["SECURE_BOOT"]
LINUX_PREFIX = LINE_PREFIXES["LINUX"]
JUDGE_PREFIX = LINE_PREFIXES["JUDGE"]

OUTCOME_ROWS = [OutcomeKey(*row) for row in _rows("ReportLines.def", "OUTCOME_KEY", 5)]
OUTCOME_KEYS = [row.key for row in OUTCOME_ROWS]
REPORT_KEYS = [ReportKey(*row) for row in _rows("ReportLines.def", "REPORT_KEY", 4)]
# {key before start-up: its key at the end of the boot}, from the Pair column, in row order.
START_END = {row.key: row.pair for row in OUTCOME_ROWS + REPORT_KEYS if row.pair != "-"}


def _record_constants():
    """{name: value} of the `constexpr UINTN/UINT32/UINT8 NAME = value;` lines
    of platform/FeatureSyncRecords.h, the record formats' positions and sizes."""
    with open(os.path.join(HERE, "..", "..", "platform", "FeatureSyncRecords.h")) as source:
        found = re.findall(r"^constexpr\s+UINT(?:N|32|8)\s+(\w+)\s*=\s*(0x[0-9A-Fa-f]+|\d+);", source.read(), re.M)
    if not found:
        raise RuntimeError("platform/FeatureSyncRecords.h has no record constants")
    return {name: int(value, 0) for name, value in found}


RECORD_CONSTANTS = _record_constants()


def keys(group):
    """The report keys of one group of ReportLines.def ("Outcome" for the outcome keys)."""
    if group == "Outcome":
        return list(OUTCOME_KEYS)
    return [row.key for row in REPORT_KEYS if row.group == group]


def plan_help():
    """The plan's grammar, letters, inputs and stages, for help texts."""
    return "\n".join(
        ["  boot := [input,...] letter (stage)      e.g. -(plant-one)01, [setup-five]1"]
        + [f"  {row.letter}  {row.meaning}" for row in PLAN_LETTERS]
        + [f"  [{row.text}]  {row.meaning}" for row in PLATFORM_INPUTS]
        + [f"  ({row.text})  {row.meaning}" for row in OS_STAGES])


def call_item(boot, call=1, letter=""):
    """A fault or cut item (bench/tables/CallItems.h): the call-th call of boot, of
    the kind with letter when one is given."""
    if letter and letter not in CALL_LETTERS:
        raise ValueError(f"{letter!r} is no call letter")
    return f"{boot}.{letter}{call}"
