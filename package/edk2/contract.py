# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The platform contract: one table of everything FeatureSyncDxe consumes
and produces (each protocol, event group, variable and record, with its
GUID, who provides it, when it must be there, and what the driver does with
it; the FFS file, its depex and the callbacks' TPLs), written between two
marker lines of a Markdown file (make-contract.py writes and checks them).

Every value comes from where it is declared: GUIDs, offsets, sizes, masks,
TPLs, attributes and names from the platform/ headers beside the manifest;
which protocol a callback waits for, which group it joins and at which TPL
from the driver's calls in the manifest's sources; the file GUID and depex
from the manifest. The words of each row live here, with a placeholder for
each value. A placeholder that names nothing declared, a GUID the driver
uses without a row, a row whose GUID the driver no longer uses, a depex
protocol without words: each is an error that names it.
"""
import json
import os
import re

from package.edk2 import declarations
from package.ffs import ffs

BEGIN = ("<!-- platform-contract: begin. Written by package/edk2/make-contract.py from platform/, the driver's "
         "sources and FeatureSyncDxe.json; edit those, not this table. -->")
END = "<!-- platform-contract: end -->"
COLUMNS = ["", "Identity", "Provided by", "Must be there", "What FeatureSyncDxe does with it"]

# The protocols a depex may name, with the words of their rows: who installs
# them, and what the driver takes their presence for.
DEPEX_PROTOCOLS = {
    "EFI_VARIABLE_ARCH_PROTOCOL": (
        "the platform's variable driver",
        "installed, it means `GetVariable` works: the entry point reads Setup and the state variable; none "
        "of its members is called"),
    "EFI_VARIABLE_WRITE_ARCH_PROTOCOL": (
        "the platform's variable driver",
        "installed, it means `SetVariable` works: the entry point may write Setup back; none of its members "
        "is called"),
}

# The rows after the module's and its depex's: (what, identity, provided by,
# must be there, what the driver does), each with {kind:name} placeholders.
ROWS = [
    ("`FEATURE_READY_PROTOCOL`",
     "{guid:gFeatureReadyProtocolGuid}",
     "the platform component that makes the feature state readable",
     "installed after the driver's entry point has run: an instance installed before it runs no callback",
     "a protocol notify, an {notify-type:gFeatureReadyProtocolGuid} event at {notify-tpl:gFeatureReadyProtocolGuid}, "
     "runs `{notify-function:gFeatureReadyProtocolGuid}` on each installation; the interface is never opened"),
    ("`FEATURE_STATE_PROTOCOL`",
     "{guid:gFeatureStateProtocolGuid}; a record of {size:FEATURE_STATE_PROTOCOL} bytes whose byte "
     "{offset:FEATURE_STATE_PROTOCOL.FeatureState}, `FeatureState`, is the feature state: 0 off, else on",
     "the same component",
     "installed by the time `FEATURE_READY_PROTOCOL` is",
     "`{notify-function:gFeatureReadyProtocolGuid}` finds it ({located:gFeatureStateProtocolGuid}), records "
     "that byte as 0 or 1 in the state variable, reads Setup, and reads the byte again: Setup's state option "
     "is reset only when the second read is 0. Without the protocol nothing is written or signalled"),
    ("`FEATURE_STATE_RECORDED_GROUP`",
     "{guid:gFeatureStateRecordedGroupGuid}",
     "signalled by the driver; platform components join it",
     "-",
     "signalled last by `{notify-function:gFeatureReadyProtocolGuid}`, once the state variable is written "
     "and Setup read, through a member event of its own, an {group-type:gFeatureStateRecordedGroupGuid} "
     "event at {group-tpl:gFeatureStateRecordedGroupGuid} with `{group-function:gFeatureStateRecordedGroupGuid}`, "
     "created, signalled and closed: members above {notify-tpl:gFeatureReadyProtocolGuid} run inside the signal, "
     "members at it once the callback returns. Not signalled when the state write or the Setup read fails"),
    ("`EFI_EVENT_GROUP_READY_TO_BOOT`",
     "{guid:gEfiEventReadyToBootGuid}",
     "the boot manager, before it boots an option",
     "-",
     "joined by the entry point with an {group-type:gEfiEventReadyToBootGuid} event at "
     "{group-tpl:gEfiEventReadyToBootGuid} that runs `{group-function:gEfiEventReadyToBootGuid}`; every signal runs the callback again, and its edits repeat "
     "cleanly. When the join fails, the entry point closes its feature-ready event and returns that status"),
    ("`SMBIOS_TABLE_PROTOCOL`",
     "{guid:gSmbiosTableProtocolGuid}; its member {slot:SMBIOS_TABLE_PROTOCOL.GetEntryPoint}, no arguments",
     "the platform's SMBIOS component",
     "installed by ready-to-boot",
     "`{group-function:gEfiEventReadyToBootGuid}` finds it ({located:gSmbiosTableProtocolGuid}) and calls "
     "{call:GetEntryPoint}: the SMBIOS 2.x entry point, of which it reads "
     "{member:SMBIOS_TABLE_ENTRY_POINT.TableLength} and {member:SMBIOS_TABLE_ENTRY_POINT.TableAddress}, the "
     "table's address used as a pointer. Without the protocol, a recorded state or an entry point (NULL), "
     "nothing is edited"),
    ("SMBIOS 3.x entry point",
     "configuration table {table:gEfiSmbios3TableGuid}; anchor {bytes:SMBIOS3_ANCHOR}",
     "the platform's SMBIOS component, when it publishes a 3.x table beside the 2.x one",
     "in the system table's configuration table by ready-to-boot; optional",
     "looked up by its GUID and taken only with its anchor and its "
     "{member:SMBIOS_TABLE_3_0_ENTRY_POINT.EntryPointLength} at least {size:SMBIOS_TABLE_3_0_ENTRY_POINT}: "
     "then {member:SMBIOS_TABLE_3_0_ENTRY_POINT.TableMaximumSize} and "
     "{member:SMBIOS_TABLE_3_0_ENTRY_POINT.TableAddress}, an address not 0 whose end does not wrap. Anything "
     "else is no 3.x table, and the 2.x table is settled alone"),
    ("`EFI_LEGACY_REGION2_PROTOCOL`",
     "{guid:gEfiLegacyRegion2ProtocolGuid}; its members {slot:EFI_LEGACY_REGION2_PROTOCOL.UnLock} and "
     "{slot:EFI_LEGACY_REGION2_PROTOCOL.Lock}",
     "the chipset's legacy region driver",
     "installed by ready-to-boot",
     "found ({located:gEfiLegacyRegion2ProtocolGuid}) only when a signature structure needs an edit; "
     "{call:UnLock} with {region:UnLock}, the edits only when it succeeds, then {call:Lock} with "
     "{region:Lock} in every case (the calls stay paired, and a range opened in part is closed). No granularity asked for"),
    ("Legacy BIOS region",
     "{range:LEGACY_BIOS_REGION_START,LEGACY_BIOS_REGION_LENGTH}",
     "the chipset; the platform's SMBIOS 2.x table lies in it",
     "read-only at ready-to-boot",
     "unlocked and locked whole, wherever the tables lie: the edits of both tables happen inside one "
     "UnLock/Lock, or none does"),
    ("Setup variable",
     "{string:SETUP_VARIABLE_NAME}, {guid:gSetupVariableGuid}; {value:SETUP_RECORD_SIZE} bytes",
     "the platform (its setup defaults and browser); the driver never creates it",
     "by the driver's entry point",
     "read ({reads:SETUP_VARIABLE_NAME}) with its attributes into {value:SETUP_RECORD_SIZE} bytes (a longer "
     "record is not read) at start-up and at feature-ready. Byte {value:SETUP_FEATURE_ENABLE_OFFSET} (feature "
     "enable, 1 on) is forced to 1 at start-up when the recorded state is 1; byte "
     "{value:SETUP_STATE_OPTION_OFFSET} (the state option) is reset to 0 at feature-ready when the state reads "
     "0. Written back ({writes:SETUP_VARIABLE_NAME}) at the length and with the attributes read, never when "
     "they hold any of {attributes:SETUP_UNWRITABLE_ATTRIBUTES}; a record too short for the byte is not "
     "edited; every other byte is carried through"),
    ("State variable",
     "{string:FEATURE_STATE_VARIABLE_NAME}, {guid:gFeatureStateVariableGuid}; "
     "{attributes:FEATURE_STATE_VARIABLE_ATTRIBUTES}, {value:FEATURE_STATE_VARIABLE_SIZE} byte",
     "the driver: its record of the last feature state, 0 off or 1 on",
     "- (none before the feature is first made ready)",
     "written ({writes:FEATURE_STATE_VARIABLE_NAME}) at feature-ready; when a variable of the name with other "
     "attributes makes the firmware refuse that (`EFI_INVALID_PARAMETER`), it is deleted and the state written "
     "once more. Read ({reads:FEATURE_STATE_VARIABLE_NAME}) at start-up (1 forces Setup's feature enable on) "
     "and at ready-to-boot (not 0 sets the state bit): only a variable of one byte with exactly these "
     "attributes is the record, any other is no record"),
    ("SMBIOS signature structure",
     "{bytes:SIGNATURE_STRUCTURE_SIGNATURE}, the first at least {value:CAPABILITY_DWORD_DISTANCE} bytes into "
     "a table; its capability dword {value:CAPABILITY_DWORD_DISTANCE} bytes before the signature, "
     "{bit:CAPABILITY_BIT}; its state byte {value:STATE_BYTE_DISTANCE} bytes before it, {bit:STATE_BIT}",
     "the platform's SMBIOS tables, the 2.x one and the 3.x one",
     "in the tables by ready-to-boot",
     "in each table, edited only while its capability bit is set: that bit is cleared unless start-up found "
     "Setup's feature enabled, and the state bit is set when the recorded state is on (never cleared)"),
]


class ContractError(Exception):
    """The contract cannot be written from its inputs, or a file's table is not the written one."""


class Contract:
    """The inputs of the table: the manifest, the declarations, the driver's calls."""

    def __init__(self, manifest_path):
        root = os.path.dirname(os.path.abspath(manifest_path))
        with open(manifest_path) as source:
            self.manifest = json.load(source)
        try:
            self.declared = declarations.Declarations(os.path.join(root, "platform"))
            self.calls = declarations.read_driver_calls(root, self.manifest["sources"], self.declared)
            self.depex = ffs.parse_depex(self.manifest["depex"])
        except (declarations.DeclarationError, ffs.FormatError, KeyError, OSError) as error:
            raise ContractError(f"{manifest_path}: {error}") from None
        self.shown_guids = set()

    # The placeholders, {kind:name}.

    def render(self, template):
        try:
            return re.sub(r"\{([a-z-]+):([^{}]+)\}", lambda match: self.placeholder(*match.groups()), template)
        except declarations.DeclarationError as error:
            raise ContractError(str(error)) from None

    def placeholder(self, kind, name):
        declared, calls = self.declared, self.calls
        if kind in ("guid", "table"):
            if kind == "table" and name not in calls.configuration_tables:
                raise ContractError(f"the driver does not look {name} up in the configuration table")
            self.shown_guids.add(name)
            return declared.guid(name)
        if kind == "value":
            return str(declared.value(name))
        if kind == "bit":
            value = declared.value(name)
            if bin(value).count("1") != 1:
                raise ContractError(f"{name} is 0x{value:X}, not one bit")
            return f"bit {value.bit_length() - 1} (0x{value:X})"
        if kind == "attributes":
            value = declared.value(name)
            named = [bit[len("EFI_VARIABLE_"):] for bit in declared.attribute_names(value)]
            return f"{' | '.join(named)} (0x{value:X})"
        if kind == "string":
            return f'"{declared.string(name)}"'
        if kind == "bytes":
            raw = declared.byte_string(name)
            return f'"{raw.decode("ascii")}" ({" ".join(f"{byte:02X}" for byte in raw)})'
        if kind == "size":
            return str(declared.size_of(name))
        if kind in ("offset", "member", "slot"):
            struct, member = name.split(".")
            offset, size = declared.member(struct, member)
            if kind == "offset":
                return f"{offset} (0x{offset:X})"
            if kind == "slot":
                return f"`{member}` (offset {offset})"
            return f"`{member}` (offset 0x{offset:X}, {size} byte{'s' if size > 1 else ''})"
        if kind == "range":
            start, length = (declared.value(part) for part in name.split(","))
            return f"{start:X}h-{start + length - 1:X}h (start 0x{start:X}, length 0x{length:X})"
        if kind in ("notify-type", "notify-tpl", "notify-function"):
            if name not in calls.protocol_notifies:
                raise ContractError(f"the driver registers no callback for installations of {name}")
            return self.event_part(kind, calls.protocol_notifies[name])
        if kind in ("group-type", "group-tpl", "group-function"):
            if name not in calls.groups:
                raise ContractError(f"the driver makes no event in the group {name}")
            return self.event_part(kind, calls.groups[name])
        if kind == "located":
            if name not in calls.located:
                raise ContractError(f"the driver does not locate {name}")
            return "`LocateProtocol`"
        if kind in ("reads", "writes"):
            service = "GetVariable" if kind == "reads" else "SetVariable"
            if not any(variable == name and service in used for (variable, _), used in calls.variables.items()):
                raise ContractError(f"the driver does not {service} {name}")
            return f"`{service}`"
        if kind == "call":
            if name not in calls.calls:
                raise ContractError(f"the driver does not call {name}")
            return f"`{name}`"
        if kind == "region":
            if name not in calls.region_calls:
                raise ContractError(f"the driver does not call the legacy region's {name}")
            start, length = (declared.value(part) for part in calls.region_calls[name])
            return f"start 0x{start:X} and length 0x{length:X}"
        raise ContractError(f"a placeholder of no known kind: {{{kind}:{name}}}")

    def event_part(self, kind, event):
        event_type, tpl, function = event
        part = kind.split("-")[1]
        if part == "function":
            return function
        name = event_type if part == "type" else tpl
        return f"`{name}` ({self.number(name)})"

    def number(self, name):
        """A TPL in decimal, as the UEFI specification gives them; other values in hex."""
        value = self.declared.value(name)
        return str(value) if name.startswith("TPL_") else f"0x{value:X}"

    # The rows.

    def module_rows(self):
        """The FFS file's row, then a row for each protocol its depex names."""
        names = [(op, ffs.KNOWN_GUIDS.get(guid, guid) if guid else None) for op, guid in self.depex]
        depex = " ".join(f"{op} {name}" if name else op for op, name in names)
        rows = [("FFS file `{}`".format(self.manifest["name"]),
                 f"file GUID {ffs.guid_text(ffs.guid_bytes(self.manifest['file_guid']))}, type DRIVER; sections "
                 "DXE_DEPEX, PE32, USER_INTERFACE",
                 "this package: its INF (GenFds packs the file) or the release's FFS file",
                 "in a DXE volume the DXE dispatcher reads",
                 f"dispatched once its depex holds, `{depex}`; its entry point `{self.manifest['entry_point']}` "
                 "reads both variables and registers the callbacks below")]
        for op, guid in self.depex:
            if op != "PUSH":
                continue
            name = ffs.KNOWN_GUIDS.get(guid)
            if name not in DEPEX_PROTOCOLS:
                raise ContractError(f"the depex names {guid} ({name or 'no name'}), for which the contract has "
                                    "no words")
            provider, does = DEPEX_PROTOCOLS[name]
            rows.append((f"`{name}`", guid, provider, "installed before the driver is dispatched (its depex)", does))
        return rows

    def table(self):
        """The table's lines, markers included."""
        self.shown_guids = set()
        rows = self.module_rows() + [tuple(self.render(cell) for cell in row) for row in ROWS]
        unshown = sorted(self.calls.guids - self.shown_guids)
        if unshown:
            raise ContractError(f"the driver uses {', '.join(unshown)}, which no row of the contract shows")
        unused = sorted(self.shown_guids - self.calls.guids)
        if unused:
            raise ContractError(f"the contract shows {', '.join(unused)}, which the driver no longer uses")
        lines = [BEGIN, row_line(COLUMNS), row_line(["---"] * len(COLUMNS))]
        lines += [row_line([f"**{row[0]}**", *row[1:]]) for row in rows]
        return lines + [END]


def row_line(cells):
    return "| " + " | ".join(cell.replace("|", "\\|") for cell in cells) + " |"


def table_text(manifest_path):
    """The contract's table as text (its lines, markers included, each ending in a newline)."""
    return "\n".join(Contract(manifest_path).table()) + "\n"


def written_table(text, path):
    """(start, end) of the lines of text from the begin marker to the end marker, inclusive."""
    lines = text.splitlines(keepends=True)
    begins = [index for index, line in enumerate(lines) if line.rstrip("\n") == BEGIN]
    ends = [index for index, line in enumerate(lines) if line.rstrip("\n") == END]
    if len(begins) != 1 or len(ends) != 1 or ends[0] < begins[0]:
        raise ContractError(f"{path}: {len(begins)} begin and {len(ends)} end marker line(s) of the contract, "
                            "expected one of each, in that order")
    return lines, begins[0], ends[0] + 1


def check_file(path, table):
    """Raises ContractError unless path's table is table, naming its first differing line."""
    with open(path) as source:
        lines, start, end = written_table(source.read(), path)
    written, wanted = lines[start:end], table.splitlines(keepends=True)
    if written != wanted:
        index = next((index for index, (got, want) in enumerate(zip(written, wanted)) if got != want),
                     min(len(written), len(wanted)))
        got = written[index].rstrip("\n") if index < len(written) else "(no line)"
        raise ContractError(f"{path}: line {start + index + 1} of the contract's table is not the written one "
                            f"(write it with package/edk2/make-contract.py --write):\n  has:  {got[:160]}\n  "
                            f"want: {(wanted[index].rstrip(chr(10)) if index < len(wanted) else '(no line)')[:160]}")


def write_file(path, table):
    """Replaces path's table with table; returns whether the file changed."""
    with open(path) as source:
        text = source.read()
    lines, start, end = written_table(text, path)
    new = "".join(lines[:start]) + table + "".join(lines[end:])
    if new == text:
        return False
    with open(path, "w") as out:
        out.write(new)
    return True
