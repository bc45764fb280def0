#!/usr/bin/env python3
"""Writes the licence notice files of the libraries the programs ship with.

    license_notices.py --output DIR [--static ARCHIVE ...] BINARY ...

Every shared library a binary names as NEEDED (readelf -d) and every static archive given with
--static gets one file DIR/<name>.json, where <name> is the library's file name without ".so..." or
".a" (libz.so.1 -> libz). Its version and licence texts come from the Debian package that holds the
library (dpkg -S): the package version, its copyright file /usr/share/doc/<package>/copyright and the
common licence texts that file refers to (/usr/share/common-licenses/<name>). A library that no
package holds still gets its file, saying so. Other .json files in DIR are removed, so the folder
names exactly what the binaries link.

The files read as the front end's licences dialog expects:
    {"root_name": "vuq_roraravu",
     "third_party_libraries": [{"package_name": ..., "package_version": ..., "license": ...,
                                "licenses": [{"license": ..., "text": ...}, ...]}]}
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys

ROOT_NAME = "vuq_roraravu"
COMMON_LICENSES = "/usr/share/common-licenses"
# Every external command gets this long; the build goes on without what it did not answer.
COMMAND_LIMIT = 60


def run(argv):
    """Standard output of the command, or None when it cannot run, fails to start or times out."""
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=COMMAND_LIMIT,
                              check=False, env=dict(os.environ, LC_ALL="C"))
    except (OSError, subprocess.SubprocessError):
        return None
    return done.stdout.decode("utf-8", errors="replace")


def needed_libraries(binary):
    if not os.path.isfile(binary):
        sys.exit(f"license_notices: no binary {binary}")
    out = run(["readelf", "-d", "-W", binary])
    if out is None or "Dynamic section" not in out:
        sys.exit(f"license_notices: readelf cannot read the dynamic section of {binary}")
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def resolved_paths(binary):
    """soname -> path as the dynamic loader finds it for this binary (ldd)."""
    paths = {}
    for line in (run(["ldd", binary]) or "").splitlines():
        match = re.match(r"\s*(\S+)\s+=>\s+(/\S+)", line)
        if match:
            paths[match.group(1)] = match.group(2)
            continue
        # The dynamic loader itself: "/lib64/ld-linux-x86-64.so.2 (0x...)".
        match = re.match(r"\s*(/\S+)\s+\(0x", line)
        if match:
            paths.setdefault(os.path.basename(match.group(1)), match.group(1))
    return paths


def library_name(file_name):
    base = os.path.basename(file_name)
    for marker in (".so", ".a"):
        at = base.find(marker)
        if at > 0 and (base[at:] == marker or base[at + len(marker)] == "."):
            return base[:at]
    return base


def path_variants(path):
    """The names dpkg may know the file under: as given, resolved, with and without /usr."""
    variants = [path, os.path.realpath(path)]
    for p in list(variants):
        if p.startswith("/usr/"):
            variants.append(p[len("/usr"):])
        else:
            variants.append("/usr" + p)
    seen = []
    for p in variants:
        if p not in seen:
            seen.append(p)
    return seen


def owning_packages(paths):
    """path -> Debian package, for the paths dpkg knows (one dpkg call for all)."""
    if not paths:
        return {}
    owners = {}
    for line in (run(["dpkg", "-S"] + sorted(paths)) or "").splitlines():
        if line.startswith("diversion "):
            continue
        packages, sep, path = line.partition(": ")
        if not sep:
            continue
        # "pkg:amd64, other:amd64: /path" when several packages share the file: the first counts.
        package = packages.split(",")[0].strip().split(":")[0]
        owners[path.strip()] = package
    return owners


def package_versions(packages):
    if not packages:
        return {}
    versions = {}
    out = run(["dpkg-query", "-W", "-f", "${Package}\t${Version}\n"] + sorted(packages)) or ""
    for line in out.splitlines():
        name, _, version = line.partition("\t")
        if version:
            versions[name] = version
    return versions


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace")
    except OSError:
        return None


def licence_expression(name, copyright_text, references):
    """The licence shown beside the library. A machine-readable copyright file gives the licence of
    the library's own folder ("Files: <name>/*", as util-linux has for libuuid), else that of
    "Files: *", else that of its first Files paragraph. A free-form file gives the common licences it
    refers to, when they are few; a file that covers a large source package of many parts under many
    licences (GCC's) is summed up by no guess."""
    if copyright_text.startswith("Format:"):
        own = whole = first = None
        for paragraph in re.split(r"\n\s*\n", copyright_text):
            fields = {}
            for match in re.finditer(r"^([A-Za-z-]+):[ \t]*(.*)$", paragraph, re.MULTILINE):
                fields.setdefault(match.group(1).lower(), match.group(2).strip())
            if "files" not in fields or not fields.get("license"):
                continue
            patterns = fields["files"].split()
            if own is None and any(p.startswith(name + "/") for p in patterns):
                own = fields["license"]
            if whole is None and "*" in patterns:
                whole = fields["license"]
            first = first or fields["license"]
        if own or whole or first:
            return own or whole or first
    if 0 < len(references) <= 3:
        return ", ".join(references)
    return "see copyright"


def common_licence_references(copyright_text):
    names = []
    for match in re.finditer(re.escape(COMMON_LICENSES) + r"/([A-Za-z0-9.+_-]+)", copyright_text):
        name = match.group(1).rstrip(".")
        if name not in names and os.path.isfile(os.path.join(COMMON_LICENSES, name)):
            names.append(name)
    return names


def notice(name, package, version):
    if package is None:
        return {"package_name": name, "package_version": "unknown", "license": "unknown",
                "licenses": [{"license": "unknown",
                              "text": f"No Debian package on the build machine holds {name}, so its licence "
                                      "could not be taken from there."}]}
    copyright_text = read_text(f"/usr/share/doc/{package}/copyright")
    if copyright_text is None:
        return {"package_name": name, "package_version": version or "unknown", "license": "unknown",
                "licenses": [{"license": "unknown",
                              "text": f"The Debian package {package} that holds {name} has no copyright file "
                                      "on the build machine."}]}
    references = common_licence_references(copyright_text)
    licenses = [{"license": "copyright", "text": copyright_text}]
    for reference in references:
        text = read_text(os.path.join(COMMON_LICENSES, reference))
        if text is not None:
            licenses.append({"license": reference, "text": text})
    return {"package_name": name, "package_version": version or "unknown",
            "license": licence_expression(name, copyright_text, references), "licenses": licenses}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output", required=True)
    parser.add_argument("--static", action="append", default=[])
    parser.add_argument("--stamp")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()

    needed = {binary: needed_libraries(binary) for binary in args.binaries}
    # What the last run wrote for the same libraries (and the same script) is still right: a relink
    # that links the same libraries costs one readelf per binary.
    with open(__file__, "rb") as f:
        script = hashlib.sha256(f.read()).hexdigest()
    names = sorted({library_name(s) for sonames in needed.values() for s in sonames} |
                   {library_name(a) for a in args.static})
    summary = "\n".join([script] + [n + ".json" for n in names]) + "\n"
    if args.stamp and read_text(args.stamp) == summary and \
            all(os.path.isfile(os.path.join(args.output, n + ".json")) for n in names):
        os.utime(args.stamp)  # newer than the binaries: the build does not ask again
        return

    libraries = {}  # name -> path (None: not found)
    for binary, sonames in needed.items():
        paths = resolved_paths(binary)
        for soname in sonames:
            libraries.setdefault(library_name(soname), paths.get(soname))
    for archive in args.static:
        libraries.setdefault(library_name(archive), archive if os.path.exists(archive) else None)

    candidates = set()
    for path in libraries.values():
        if path:
            candidates.update(path_variants(path))
    owners = owning_packages(candidates)
    package_of = {}
    for name, path in libraries.items():
        package_of[name] = next((owners[p] for p in path_variants(path) if p in owners), None) if path else None
    versions = package_versions({p for p in package_of.values() if p})

    os.makedirs(args.output, exist_ok=True)
    written = set()
    for name in sorted(libraries):
        package = package_of[name]
        document = {"root_name": ROOT_NAME,
                    "third_party_libraries": [notice(name, package, versions.get(package) if package else None)]}
        file_name = name + ".json"
        text = json.dumps(document, indent=2, ensure_ascii=False) + "\n"
        target = os.path.join(args.output, file_name)
        if read_text(target) != text:
            with open(target + ".tmp", "w", encoding="utf-8") as f:
                f.write(text)
            os.replace(target + ".tmp", target)
        written.add(file_name)
    for entry in os.listdir(args.output):
        if entry.endswith(".json") and entry not in written:
            os.remove(os.path.join(args.output, entry))
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as f:
            f.write(summary)


if __name__ == "__main__":
    main()
