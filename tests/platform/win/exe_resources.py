#!/usr/bin/env python3
"""Checks the file properties and the manifest that vintrale.exe carries.

Usage: exe_resources.py path/to/vintrale.exe VERSION

Reads the PE resource section itself (no Windows tools needed): the
VERSIONINFO strings and fixed version numbers must name VERSION, the
product and the file; the manifest must ask for asInvoker and declare
Windows 10/11. Prints what it found; exits 1 on the first mismatch.
"""
import struct
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resources(image):
    """Every resource as {(type, name, language): bytes}; ids only."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe : pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, _ = struct.unpack_from("<II", image, directories + 2 * 8)
    table = []
    for i in range(sections):
        header = optional + optional_size + 40 * i
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image, header + 8)
        table.append((rva, max(size, raw_size), raw))

    def offset(rva):
        for start, size, raw in table:
            if start <= rva < start + size:
                return raw + rva - start
        raise ValueError(f"RVA {rva:#x} in no section")

    base = offset(rsrc_rva)
    found = {}

    def walk(directory, path):
        named, ids = struct.unpack_from("<HH", image, base + directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            key = path + (name,)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, key)
            else:
                data_rva, size = struct.unpack_from("<II", image, base + target)
                start = offset(data_rva)
                found[key] = image[start : start + size]

    walk(0, ())
    return found


def align(n):
    return (n + 3) & ~3


def version_node(data, at):
    """One node of VS_VERSIONINFO: (key, value, children, length)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end_of_key = at + 6
    while data[end_of_key : end_of_key + 2] != b"\0\0":
        end_of_key += 2
    key = data[at + 6 : end_of_key].decode("utf-16-le")
    pos = align(end_of_key + 2)
    if kind == 1:  # text, its length in characters
        value = data[pos : pos + 2 * value_length].decode("utf-16-le").split("\0")[0]
        pos += 2 * value_length
    else:
        value = data[pos : pos + value_length]
        pos += value_length
    children = []
    pos = align(pos)
    while pos < at + length:
        child = version_node(data, pos)
        children.append(child)
        pos = align(pos + child[3])
    return key, value, children, length


def version_info(data):
    """The fixed file and product versions and the strings of VERSIONINFO."""
    key, fixed, children, _ = version_node(data, 0)
    if key != "VS_VERSION_INFO":
        raise ValueError(f"version resource named {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise ValueError("no VS_FIXEDFILEINFO")

    def numbers(ms, ls):
        return ".".join(str(n) for n in (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF))

    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, entries, _ in tables:
                strings.update({name: value for name, value, _, _ in entries})
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


def manifest_facts(text):
    """The requested execution levels and the supportedOS Ids."""
    root = ET.fromstring(text)
    asm_v3 = "{urn:schemas-microsoft-com:asm.v3}"
    compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
    levels = [e.get("level") for e in root.iter(asm_v3 + "requestedExecutionLevel")]
    systems = [e.get("Id") for e in root.iter(compatibility + "supportedOS")]
    return levels, systems


def main():
    path, version = sys.argv[1], sys.argv[2]
    four_part = ".".join((version.split(".") + ["0"] * 4)[:4])
    found = resources(open(path, "rb").read())
    versions = [data for (kind, _, _), data in found.items() if kind == RT_VERSION]
    # Id 1 is the manifest that the loader applies to the process.
    manifests = [data for (kind, name, _), data in found.items()
                 if (kind, name) == (RT_MANIFEST, 1)]
    if len(versions) != 1 or len(manifests) != 1:
        print(f"{path}: {len(versions)} version resources, {len(manifests)} process manifests")
        return 1
    file_version, product_version, strings = version_info(versions[0])
    levels, systems = manifest_facts(manifests[0])
    print(f"{path}: FILEVERSION {file_version}, PRODUCTVERSION {product_version}")
    for name, value in sorted(strings.items()):
        print(f"  {name}: {value}")
    print(f"  manifest: requestedExecutionLevel {levels}, supportedOS {systems}")

    checks = [
        ("FILEVERSION", file_version, four_part),
        ("PRODUCTVERSION", product_version, four_part),
        ("FileVersion", strings.get("FileVersion"), version),
        ("ProductVersion", strings.get("ProductVersion"), version),
        ("ProductName", strings.get("ProductName"), "Vintrale"),
        ("OriginalFilename", strings.get("OriginalFilename"), "vintrale.exe"),
        ("requestedExecutionLevel", levels, ["asInvoker"]),
        ("Windows 10/11 in supportedOS", WINDOWS_10_AND_11 in systems, True),
    ]
    wrong = [f"{name} is {got!r}, expected {want!r}" for name, got, want in checks if got != want]
    for name in ("FileDescription", "LegalCopyright"):
        if not strings.get(name, "").strip():
            wrong.append(f"{name} is missing")
    if not strings.get("LegalCopyright", "").startswith("Copyright"):
        wrong.append("LegalCopyright does not start with Copyright")
    for line in wrong:
        print(f"  wrong: {line}")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
