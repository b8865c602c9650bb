# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Debian's EDK II source for the installed OVMF, fetched once into a cache
folder, unpacked with Debian's patches applied and built up to its
BaseTools; and the environment EDK II's build runs in.

The source is the one the machine's OVMF binaries were built from (the
source package and version dpkg records for the ovmf package), so a
platform built from it differs from the installed firmware only by what this
project adds. apt fetches it through a private list of deb-src entries
derived from the machine's own Debian sources, with private lists and cache
folders: the system's apt configuration and state are left alone.

Nothing is fetched again once the tree is unpacked: a rerun finds the
stamp and goes no further, without network.
"""
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ENSURE_PACKAGES = os.path.join(HERE, "..", "..", "..", "cmake", "ensure-packages.sh")

BINARY_PACKAGE = "ovmf"
# What fetching, unpacking and building EDK II take: dpkg-source from
# dpkg-dev, GCC and make for BaseTools and the platform, libuuid for
# BaseTools, NASM for the platform's assembly, iasl for OVMF's ACPI tables.
BUILD_PACKAGES = ["build-essential", "dpkg-dev", "uuid-dev", "nasm", "acpica-tools", "python3"]
SYSTEM_SOURCES = ["/etc/apt/sources.list.d/debian.sources", "/etc/apt/sources.list"]

UNPACKED_STAMP = ".featuresync-unpacked"
BASETOOLS_STAMP = ".featuresync-basetools-built"


class Edk2Error(Exception):
    """A step that cannot go on; the message says what to do."""


def say(text):
    print(f"edk2: {text}", flush=True)


def run(command, **kwargs):
    """Runs command; raises Edk2Error with its tail of output on failure."""
    done = subprocess.run(command, capture_output=True, text=True, errors="replace", **kwargs)
    if done.returncode != 0:
        tail = "\n".join((done.stdout + done.stderr).splitlines()[-30:])
        raise Edk2Error(f"{' '.join(command)} failed with status {done.returncode}:\n{tail}")
    return done.stdout


def installed_source():
    """(source package, version) of the installed OVMF binaries."""
    try:
        text = run(["dpkg-query", "-W", "-f", "${Status}|${source:Package}|${source:Version}",
                    BINARY_PACKAGE])
    except Edk2Error:
        text = ""
    status, _, rest = text.partition("|")
    if "install ok installed" not in status:
        raise Edk2Error(f"Debian's {BINARY_PACKAGE} package is not installed; its source is what "
                        "the platform is built from (apt-get install ovmf)")
    package, _, version = rest.partition("|")
    return package, version


def missing_packages(packages):
    missing = []
    for package in packages:
        done = subprocess.run(["dpkg-query", "-W", "-f", "${Status}", package],
                              capture_output=True, text=True)
        if "install ok installed" not in done.stdout:
            missing.append(package)
    return missing


def ensure_packages(packages=BUILD_PACKAGES):
    """Installs what is missing as root (through the project's
    ensure-packages.sh); otherwise raises Edk2Error naming the command."""
    missing = missing_packages(packages)
    if not missing:
        return
    command = f"apt-get update && apt-get install -y --no-install-recommends {' '.join(missing)}"
    if os.geteuid() != 0:
        raise Edk2Error(f"Debian packages needed to build EDK II are missing: {' '.join(missing)}.\n"
                        f"  Install them as root: {command}")
    say(f"installing {' '.join(missing)}")
    if os.path.exists(ENSURE_PACKAGES):
        subprocess.run(["bash", ENSURE_PACKAGES, *missing], check=True)
    else:
        subprocess.run(["sh", "-c", command], check=True, env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))


# deb-src entries from the machine's Debian sources.


def deb822_stanzas(text):
    """The stanzas of a deb822 sources file as lists of (field, value)."""
    stanzas, current = [], []
    for line in text.splitlines():
        if not line.strip():
            if current:
                stanzas.append(current)
            current = []
        elif line.startswith("#"):
            continue
        elif line[0] in " \t" and current:
            field_name, value = current[-1]
            current[-1] = (field_name, value + "\n" + line)
        elif ":" in line:
            field_name, _, value = line.partition(":")
            current.append((field_name.strip(), value.strip()))
    if current:
        stanzas.append(current)
    return stanzas


def source_entries(paths=SYSTEM_SOURCES, suites=None):
    """deb822 text of deb-src entries for the deb entries of paths (deb822
    .sources files or one-line .list files): the same URIs, suites, components
    and keys. With suites, only those suites are kept (when that leaves any)."""
    entries = []  # (fields, suites)
    for path in paths:
        if not os.path.exists(path):
            continue
        with open(path) as source:
            text = source.read()
        if path.endswith(".sources"):
            for stanza in deb822_stanzas(text):
                fields = dict(stanza)
                if "deb" not in fields.get("Types", "").split() or fields.get("Enabled", "yes") == "no":
                    continue
                entries.append((fields, fields.get("Suites", "").split()))
        else:
            for line in text.splitlines():
                match = re.match(r"\s*deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)", line)
                if not match:
                    continue
                fields = {"URIs": match.group(2), "Components": match.group(4).strip()}
                options = dict(item.split("=", 1) for item in (match.group(1) or "").strip("[] \t").split()
                               if "=" in item)
                if "signed-by" in options:
                    fields["Signed-By"] = options["signed-by"]
                entries.append((fields, [match.group(3)]))
    if not entries:
        raise Edk2Error(f"no Debian deb entries found in {', '.join(paths)} to derive deb-src entries from")
    if suites:
        kept = [(fields, [s for s in names if s in suites]) for fields, names in entries]
        kept = [(fields, names) for fields, names in kept if names]
        entries = kept or entries
    out = []
    for fields, names in entries:
        stanza = {"Types": "deb-src", "URIs": fields["URIs"], "Suites": " ".join(names),
                  "Components": fields.get("Components", "main")}
        if "Signed-By" in fields:
            stanza["Signed-By"] = fields["Signed-By"]
        out.append("\n".join(f"{key}: {value}" for key, value in stanza.items()))
    return "\n\n".join(out) + "\n"


def suites_carrying(package, version):
    """The suites the system's own lists have package=version in (from
    apt-cache madison), to fetch only their source indexes; empty when the
    lists do not say."""
    done = subprocess.run(["apt-cache", "madison", package], capture_output=True, text=True)
    suites = set()
    for line in done.stdout.splitlines():
        columns = [column.strip() for column in line.split("|")]
        if len(columns) >= 3 and columns[1] == version:
            where = columns[2].split()
            if len(where) >= 2:
                suites.add(where[1].split("/")[0])
    return suites


class Apt:
    """apt with a private source list, lists and cache under folder."""

    def __init__(self, folder, sources_text):
        self.folder = folder
        for sub in ("lists/partial", "cache/archives/partial", "sources.list.d"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        self.sources = os.path.join(folder, "deb-src.sources")
        with open(self.sources, "w") as out:
            out.write(sources_text)

    def options(self):
        return ["-o", f"Dir::Etc::SourceList={self.sources}",
                "-o", f"Dir::Etc::SourceParts={os.path.join(self.folder, 'sources.list.d')}",
                "-o", f"Dir::State::Lists={os.path.join(self.folder, 'lists')}",
                "-o", f"Dir::Cache={os.path.join(self.folder, 'cache')}",
                "-o", "Acquire::Languages=none", "-q"]

    def update(self):
        # Without --error-on=any a fetch that fails is only a warning, and
        # the next step's complaint (no deb-src entries) hides the cause.
        run(["apt-get", *self.options(), "update", "--error-on=any"])

    def download_source(self, package, version, into):
        run(["apt-get", *self.options(), "source", "--download-only", f"{package}={version}"], cwd=into)


def dsc_name(package, version):
    """The .dsc file name: the version without its epoch."""
    return f"{package}_{version.split(':', 1)[-1]}.dsc"


def tree_path(work):
    """Where fetch() unpacks the installed OVMF's source under work."""
    package, version = installed_source()
    return os.path.join(work, f"{package}-{version.split(':', 1)[-1]}")


def cached_tree(path):
    """The unpacked tree at path, or under path when it is fetch()'s cache
    folder; raises Edk2Error when there is none (without fetching)."""
    for tree in (path, tree_path(path)):
        if os.path.exists(os.path.join(tree, UNPACKED_STAMP)):
            return tree
    raise Edk2Error(f"no unpacked EDK II source at or under {path}; run fetch-edk2.py --work {path}")


def fetch(work, sources=SYSTEM_SOURCES):
    """The unpacked tree of the installed OVMF's source under work; fetched
    and unpacked only when no earlier run left it. Returns its path."""
    package, version = installed_source()
    plain = version.split(":", 1)[-1]
    tree = tree_path(work)
    stamp = os.path.join(tree, UNPACKED_STAMP)
    if os.path.exists(stamp):
        say(f"source {package} {version}: {tree} (cached)")
        return tree
    ensure_packages(["dpkg-dev"])
    downloads = os.path.join(work, "downloads", plain)
    dsc = os.path.join(downloads, dsc_name(package, version))
    if not os.path.exists(dsc):
        suites = suites_carrying(BINARY_PACKAGE, version)
        say(f"fetching Debian's source {package} {version}"
            + (f" (suites {', '.join(sorted(suites))})" if suites else ""))
        apt = Apt(os.path.join(work, "apt"), source_entries(sources, suites))
        apt.update()
        partial = downloads + ".partial"
        shutil.rmtree(partial, ignore_errors=True)
        os.makedirs(partial)
        apt.download_source(package, version, partial)
        if not os.path.exists(os.path.join(partial, os.path.basename(dsc))):
            raise Edk2Error(f"apt fetched no {os.path.basename(dsc)}")
        shutil.rmtree(downloads, ignore_errors=True)
        os.replace(partial, downloads)
    say(f"unpacking {os.path.basename(dsc)} with Debian's patches")
    unpacking = tree + ".partial"
    shutil.rmtree(unpacking, ignore_errors=True)
    shutil.rmtree(tree, ignore_errors=True)
    # dpkg-source checks the tarballs against the .dsc (apt checked the .dsc
    # against the archive's signed index).
    run(["dpkg-source", "-x", dsc, unpacking])
    with open(os.path.join(unpacking, UNPACKED_STAMP), "w") as out:
        out.write(f"{package} {version}\n")
    os.replace(unpacking, tree)
    return tree


def build_basetools(tree, jobs):
    """BaseTools' C tools (GenFw, GenFv, GenFfs, ...), built once."""
    stamp = os.path.join(tree, "BaseTools", BASETOOLS_STAMP)
    if os.path.exists(stamp):
        say("BaseTools: built (cached)")
        return
    ensure_packages(["build-essential", "uuid-dev", "python3"])
    say(f"building BaseTools ({jobs} jobs)")
    # BaseTools' own tests run ${PYTHON_COMMAND}, else `python`, which a
    # plain Debian does not have.
    run(["make", "-C", os.path.join(tree, "BaseTools"), f"-j{jobs}"],
        env=dict(os.environ, PYTHON_COMMAND=python_command()))
    with open(stamp, "w") as out:
        out.write("built\n")


def python_command():
    """The Python EDK II's tools run with: this one, which the project installs
    (python3); never a bare `python`."""
    return sys.executable or "python3"


def environment(tree, workspace, packages_path):
    """The environment edksetup.sh would make: the workspace with its own
    Conf folder (from BaseTools' templates), the packages path, BaseTools'
    wrappers first on PATH."""
    conf = os.path.join(workspace, "Conf")
    os.makedirs(conf, exist_ok=True)
    for name in ("target", "tools_def", "build_rule"):
        template = os.path.join(tree, "BaseTools", "Conf", f"{name}.template")
        target = os.path.join(conf, f"{name}.txt")
        if not os.path.exists(target) or not same_file_bytes(template, target):
            shutil.copyfile(template, target)
    tools = os.path.join(tree, "BaseTools")
    env = dict(os.environ)
    env.update({
        "WORKSPACE": workspace,
        "PACKAGES_PATH": os.pathsep.join([tree, *packages_path]),
        "EDK_TOOLS_PATH": tools,
        "BASE_TOOLS_PATH": tools,
        "CONF_PATH": conf,
        "PYTHON_COMMAND": python_command(),
        "PATH": os.pathsep.join([os.path.join(tools, "BinWrappers", "PosixLike"), env.get("PATH", "")]),
        # BaseTools' Python writes no bytecode into the cached tree.
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    return env


def same_file_bytes(a, b):
    with open(a, "rb") as first, open(b, "rb") as second:
        return first.read() == second.read()
