# SPDX-License-Identifier: BSD-2-Clause-Patent
"""The platform/ headers as Python reads them: the GUIDs, the constants, the
variable names and byte strings, and the offsets and sizes of the records
they declare, each by its C++ name. The layouts are worked out here from the
member types and held to every static_assert on them in the headers, so a
reading that differs from the compiler's is refused rather than shown.

The driver's own calls in its sources are read too (which protocols it
locates, which events it makes at which TPL for which notify function and
group, which variables it reads and writes): the facts of the platform
contract that live in code rather than in a declaration.
"""
import os
import re
import uuid
from dataclasses import dataclass, field

# The sizes of the headers' scalar types (x86-64: UINTN and pointers are 8 bytes).
SCALARS = {"UINT8": 1, "INT8": 1, "CHAR8": 1, "BOOLEAN": 1, "UINT16": 2, "INT16": 2, "CHAR16": 2,
           "UINT32": 4, "INT32": 4, "UINT64": 8, "INT64": 8, "UINTN": 8, "INTN": 8}
POINTER = 8


class DeclarationError(Exception):
    """A declaration the reader cannot take, or a name that none declares."""


def strip_comments(text):
    return re.sub(r"//[^\n]*", "", re.sub(r"/\*.*?\*/", "", text, flags=re.S))


def guid_registry_form(fields):
    """The registry form of an EFI_GUID initializer's fields (Data1, Data2, Data3, eight bytes)."""
    data1, data2, data3, *data4 = fields
    raw = data1.to_bytes(4, "little") + data2.to_bytes(2, "little") + data3.to_bytes(2, "little") + bytes(data4)
    return str(uuid.UUID(bytes_le=raw)).upper()


def c_number(text):
    return int(re.sub(r"[uUlL]+$", "", text), 0)


def c_char(text):
    """The value of a C character literal's text (without quotes): 'w', '\\0'."""
    if text.startswith("\\"):
        return {"0": 0, "n": 10, "r": 13, "t": 9, "\\": 92, "'": 39}[text[1:]]
    return ord(text)


@dataclass
class Struct:
    name: str
    packed: bool
    members: list  # [(type, name, count)]
    layout: dict = field(default_factory=dict)  # member: (offset, size), once worked out
    size: int = 0
    align: int = 1


class Declarations:
    """What the headers of one platform/ folder declare."""

    def __init__(self, folder):
        self.folder = folder
        self.guids, self.expressions, self.strings, self.byte_strings = {}, {}, {}, {}
        self.structs, self.pointer_types, self.enum_sizes, self.asserts = {}, set(), {}, []
        names = sorted(name for name in os.listdir(folder) if name.endswith(".h"))
        if not names:
            raise DeclarationError(f"{folder} holds no headers")
        for name in names:
            with open(os.path.join(folder, name)) as source:
                self._read(strip_comments(source.read()))
        self._values = {}

    def _read(self, text):
        for name, body in re.findall(r"\bconstexpr\s+EFI_GUID\s+(\w+)\s*=\s*\{(.*?)\}\s*\}\s*;", text, re.S):
            fields = [c_number(value) for value in re.findall(r"0x[0-9A-Fa-f]+|\d+", body)]
            if len(fields) != 11:
                raise DeclarationError(f"{name}: a GUID of {len(fields)} fields")
            self.guids[name] = guid_registry_form(fields)
        for name, value in re.findall(r"\bconstexpr\s+CHAR16\s+(\w+)\s*\[\]\s*=\s*u\"([^\"]*)\"\s*;", text):
            self.strings[name] = value
        for name, count, body in re.findall(r"\bconstexpr\s+UINT8\s+(\w+)\s*\[(\d+)\]\s*=\s*\{([^}]*)\}\s*;", text):
            values = [c_char(char) for char in re.findall(r"'(\\?.)'", body)] or \
                [c_number(value) for value in re.findall(r"0x[0-9A-Fa-f]+|\d+", body)]
            if len(values) != int(count):
                raise DeclarationError(f"{name}: {len(values)} bytes for [{count}]")
            self.byte_strings[name] = bytes(values)
        for name, expression in re.findall(r"\bconstexpr\s+[A-Z_][A-Z0-9_]*\s+([A-Za-z_]\w*)\s*=\s*([^;{]+);", text):
            self.expressions[name] = " ".join(expression.split())
        for name in re.findall(r"\btypedef\b[^;]*?\(\s*EFIAPI\s*\*\s*(\w+)\s*\)", text):
            self.pointer_types.add(name)
        for name in re.findall(r"\btypedef\s+\w+\s*\*\s*(\w+)\s*;", text):
            self.pointer_types.add(name)
        for name, base in re.findall(r"\benum\s+(\w+)\s*:\s*(\w+)\s*\{", text):
            self.enum_sizes[name] = SCALARS[base]
        for packed, name, body in re.findall(r"\bstruct\s+(__attribute__\(\(packed\)\)\s+)?(\w+)\s*\{(.*?)\}\s*;",
                                             text, re.S):
            members = []
            for member in body.split(";"):
                member = " ".join(member.split())
                if not member:
                    continue
                match = re.fullmatch(r"(?:const\s+)?(\w+)\s*(\*?)\s*(\w+)\s*(?:\[\s*([^\]]+)\s*\])?", member)
                if not match:
                    raise DeclarationError(f"struct {name}: a member the reader cannot take: {member!r}")
                kind, pointer, member_name, count = match.groups()
                members.append(("*" if pointer else kind, member_name, count))
            self.structs[name] = Struct(name, bool(packed), members)
        self.asserts += re.findall(r"\bstatic_assert\s*\(\s*(offsetof\s*\(\s*\w+\s*,\s*\w+\s*\)|sizeof\s*\(\s*\w+\s*\))"
                                   r"\s*==\s*([^,]+),", text)

    # Values.

    def _declared(self, table, name, what):
        if name not in table:
            raise DeclarationError(f"no {what} {name} in {self.folder}")
        return table[name]

    def guid(self, name):
        return self._declared(self.guids, name, "GUID")

    def value(self, name):
        """The value of the integer constant name, its expression worked out."""
        if name not in self._values:
            self._values[name] = self.evaluate(self._declared(self.expressions, name, "constant"), name)
        return self._values[name]

    def evaluate(self, expression, what):
        """An integer expression of the headers: numbers, constants, sizeof and offsetof, | & << >> + - * ~ ( )."""
        def term(match):
            word = match.group(0)
            if word[0].isdigit():
                return str(c_number(word))
            return str(self.value(word))
        text = re.sub(r"\bsizeof\s*\(\s*(\w+)\s*\)", lambda match: str(self.size_of(match.group(1))), expression)
        text = re.sub(r"\boffsetof\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)",
                      lambda match: str(self.member(match.group(1), match.group(2))[0]), text)
        text = re.sub(r"\b(?:0[xX][0-9A-Fa-f]+|\d+)[uUlL]*\b|\b[A-Za-z_]\w*\b", term, text)
        if not re.fullmatch(r"[\d\s|&<>()+\-~*]*", text):
            raise DeclarationError(f"{what}: an expression the reader cannot work out: {expression!r}")
        return eval(text, {"__builtins__": {}})  # digits and operators only, checked above

    def string(self, name):
        return self._declared(self.strings, name, "CHAR16 string")

    def byte_string(self, name):
        return self._declared(self.byte_strings, name, "UINT8 array")

    # Layouts.

    def size_of(self, kind):
        return self._type(kind)[0]

    def member(self, struct, member):
        """(offset, size) of struct's member."""
        layout = self._layout(struct)
        if member not in layout.layout:
            raise DeclarationError(f"struct {struct} has no member {member}")
        return layout.layout[member]

    def _type(self, kind):
        """(size, alignment) of a member type."""
        if kind in SCALARS:
            return SCALARS[kind], SCALARS[kind]
        if kind == "*" or kind in self.pointer_types or kind in ("EFI_HANDLE", "EFI_EVENT", "EFI_STATUS",
                                                                 "EFI_TPL", "EFI_PHYSICAL_ADDRESS"):
            return POINTER, POINTER
        if kind in self.enum_sizes:
            return self.enum_sizes[kind], self.enum_sizes[kind]
        if kind in self.structs:
            struct = self._layout(kind)
            return struct.size, struct.align
        raise DeclarationError(f"a member type the reader does not know: {kind}")

    def _layout(self, name):
        if name not in self.structs:
            raise DeclarationError(f"no struct {name} in {self.folder}")
        struct = self.structs[name]
        if struct.layout:
            return struct
        offset, align = 0, 1
        for kind, member, count in struct.members:
            size, alignment = self._type(kind)
            if struct.packed:
                alignment = 1
            offset = -(-offset // alignment) * alignment
            total = size * (self.evaluate(count, f"{name}.{member}") if count else 1)
            struct.layout[member] = (offset, total)
            offset += total
            align = max(align, alignment)
        struct.size, struct.align = -(-offset // align) * align, align
        self._hold_to_asserts(name)
        return struct

    def _hold_to_asserts(self, name):
        """Refuses a layout of name that a static_assert of the headers contradicts."""
        for left, right in self.asserts:
            sized = re.fullmatch(r"sizeof\s*\(\s*(\w+)\s*\)", left)
            placed = re.fullmatch(r"offsetof\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)", left)
            if sized and sized.group(1) == name:
                worked = self.structs[name].size
            elif placed and placed.group(1) == name:
                worked = self.structs[name].layout.get(placed.group(2), (None,))[0]
            else:
                continue
            try:
                stated = self.evaluate(right, left)
            except DeclarationError:
                continue  # an assert on something this reader does not work out states nothing here
            if worked != stated:
                raise DeclarationError(f"{left}: the headers assert {stated}, this reader works out {worked}")

    def attribute_names(self, value, prefix="EFI_VARIABLE_"):
        """The names of the constants with prefix whose single bits make up value, lowest first."""
        bits = {self.value(name): name for name in self.expressions if name.startswith(prefix)
                if bin(self.value(name)).count("1") == 1}
        names = [bits[1 << bit] for bit in range(value.bit_length()) if value >> bit & 1 and 1 << bit in bits]
        if sum(1 << bit for bit in range(value.bit_length()) if value >> bit & 1 and 1 << bit in bits) != value:
            raise DeclarationError(f"0x{value:X} holds bits no {prefix}* constant names")
        return names


@dataclass
class DriverCalls:
    """What the driver's sources do with the platform's interfaces, by the
    names of the declarations they pass."""
    guids: set            # every declared GUID the sources name
    located: set          # protocols passed to LocateProtocol
    protocol_notifies: dict  # protocol: (event type, TPL, notify function), through RegisterProtocolCallback
    groups: dict          # event group: (event type, TPL, notify function), through CreateEventEx
    configuration_tables: set  # GUIDs compared with the configuration table's
    variables: dict       # (name constant, GUID): {"GetVariable", "SetVariable"}
    region_calls: dict    # "UnLock"/"Lock": (start constant, length constant)
    calls: set            # the member functions of interfaces the sources call (GetEntryPoint, ...)


def read_driver_calls(root, sources, declarations):
    """The DriverCalls of the driver's sources (paths relative to root)."""
    text = ""
    for path in sources:
        with open(os.path.join(root, path)) as source:
            text += strip_comments(source.read()) + "\n"
    words = set(re.findall(r"\b\w+\b", text))
    registering = re.search(r"\bRegisterProtocolCallback\s*\([^)]*\)\s*\{(.*?)\n\}", text, re.S)
    if not registering:
        raise DeclarationError("the sources define no RegisterProtocolCallback")
    event = re.search(r"->CreateEvent\s*\(\s*(\w+)\s*,\s*(\w+)\s*,", registering.group(1))
    if not event:
        raise DeclarationError("RegisterProtocolCallback makes no event")
    notifies = {protocol: (event.group(1), event.group(2), function) for protocol, function in re.findall(
        r"\bRegisterProtocolCallback\s*\(\s*&(\w+)\s*,\s*(\w+)\s*,", text)}
    groups = {group: (kind, tpl, function) for kind, tpl, function, group in re.findall(
        r"->CreateEventEx\s*\(\s*(\w+)\s*,\s*(\w+)\s*,\s*(\w+)\s*,\s*\w+\s*,\s*&(\w+)\s*,", text)}
    variables = {}
    for call, name, guid in re.findall(r"->(GetVariable|SetVariable)\s*\(\s*(\w+)\s*,\s*&(\w+)\s*,", text):
        variables.setdefault((name, guid), set()).add(call)
    return DriverCalls(
        guids={word for word in words if word in declarations.guids},
        located=set(re.findall(r"->LocateProtocol\s*\(\s*&(\w+)\s*,", text)),
        protocol_notifies=notifies, groups=groups,
        configuration_tables={guid for guid in re.findall(r"\bCompareGuid\s*\([^;]*?,\s*(\w+)\s*\)", text)
                              if guid in declarations.guids},
        variables=variables,
        region_calls={call: (start, length) for call, start, length in re.findall(
            r"->(UnLock|Lock)\s*\(\s*\w+\s*,\s*(\w+)\s*,\s*(\w+)\s*,", text)},
        calls=set(re.findall(r"->\s*(\w+)\s*\(", text)))
