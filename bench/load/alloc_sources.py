#!/usr/bin/env python3
"""Where the heap allocations of a window of load come from.

    alloc_sources.py STACKS REQUESTS

STACKS is the file alloc_count.so writes (ALLOC_COUNT_FILE.stacks): one line
per distinct stack, "count kind addr ...", then the process's maps. Each
return address is turned into its function, file and line, inlined callers
included (addr2line -i, so the program wants debug information: a build with
-g), and each stack is named by two of its frames:

  site  the innermost frame in the program's own sources (a file under a
        folder named src, outside /usr), where the program asked for the
        memory, knowingly or not;
  via   the innermost frame outside the allocator, the code that made the
        call (Beast's fields, a std::function, Asio's handler memory, ...).

Prints allocations per request for each (site, via), largest first, and the
total, which should match the counter's own figure for the window.
"""
import collections
import os
import subprocess
import sys

KINDS = {1: "malloc", 2: "calloc", 3: "realloc", 4: "aligned"}
# Frames of the allocator itself, skipped when naming a stack.
ALLOCATOR = ("malloc", "calloc", "realloc", "memalign", "aligned_alloc", "posix_memalign",
             "operator new", "record", "count", "backtrace", "__libc_", "__gnu_cxx::new_allocator",
             "std::allocator", "std::__new_allocator", "std::allocator_traits")


def read_stacks(path):
    stacks, maps, in_maps = [], [], False
    with open(path) as f:
        for line in f:
            if in_maps:
                maps.append(line.split())
            elif line.startswith("maps"):
                in_maps = True
            elif line.startswith("dropped"):
                dropped = int(line.split()[1])
                if dropped:
                    print(f"({dropped} allocations not recorded: the stack table was full)")
            else:
                fields = line.split()
                stacks.append((int(fields[0]), int(fields[1]), [int(a, 16) for a in fields[2:]]))
    regions = []
    for m in maps:
        if len(m) < 6 or "x" not in m[1]:
            continue
        lo, hi = (int(x, 16) for x in m[0].split("-"))
        regions.append((lo, hi, int(m[2], 16), m[5]))
    return stacks, regions


def module_of(addr, regions):
    for lo, hi, offset, path in regions:
        if lo <= addr < hi:
            return path, addr - lo + offset
    return None, addr


def file_vaddr(path, offset):
    """The link-time address of a file offset, from the ELF's loadable segments."""
    out = subprocess.run(["readelf", "-lW", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if f and f[0] == "LOAD":
            off, vaddr, filesz = int(f[1], 16), int(f[2], 16), int(f[4], 16)
            if off <= offset < off + filesz:
                return offset - off + vaddr
    return offset


def symbolize(by_module):
    """{module: {file offset}} -> {(module, offset): [(function, file:line), ...] innermost first}"""
    names = {}
    for path, offsets in by_module.items():
        if not os.path.exists(path):
            continue
        offsets = sorted(offsets)
        vaddrs = [file_vaddr(path, o) - 1 for o in offsets]  # return address -> the call
        out = subprocess.run(["addr2line", "-a", "-f", "-C", "-i", "-e", path] +
                             [hex(v) for v in vaddrs], capture_output=True, text=True).stdout
        lines = out.splitlines()
        i, current = 0, None
        index = {v: o for v, o in zip(vaddrs, offsets)}
        while i < len(lines):
            if lines[i].startswith("0x"):
                current = index.get(int(lines[i], 16))
                names[(path, current)] = []
                i += 1
                continue
            func = lines[i]
            where = lines[i + 1] if i + 1 < len(lines) else "??"
            names[(path, current)].append((func, where))
            i += 2
    return names


def short(func):
    """A function's name without its template arguments and parameters."""
    out, depth = [], 0
    for ch in func:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        elif depth == 0:
            out.append(ch)
    return "".join(out).replace("  ", " ").strip()


def main():
    path, requests = sys.argv[1], float(sys.argv[2])
    stacks, regions = read_stacks(path)
    by_module = collections.defaultdict(set)
    for _, _, frames in stacks:
        for a in frames:
            mod, off = module_of(a, regions)
            if mod:
                by_module[mod].add(off)
    names = symbolize(by_module)

    rows = collections.Counter()
    total = 0
    for n, kind, frames in stacks:
        logical = []
        for a in frames:
            mod, off = module_of(a, regions)
            if mod and mod.endswith("alloc_count.so"):
                continue
            logical += names.get((mod, off), [("?? in " + os.path.basename(mod or "?"), "??")])
        site = via = None
        for func, where in logical:
            file, _, line = where.partition(":")
            line = line.split()[0] if line else "?"
            if "/src/" in file and not file.startswith("/usr/"):
                site = f"{short(func)} (src/{file.rsplit('/src/', 1)[1]}:{line})"
                break
            if via is None and not any(short(func).startswith(a) or a in short(func).split("::")[-1]
                                       for a in ALLOCATOR):
                via = f"{short(func)} ({os.path.basename(file)}:{line})"
        rows[(site or "(outside src/)", via or "-", KINDS.get(kind, str(kind)))] += n
        total += n
    print(f"{'per request':>11}  {'kind':<7}  site in src/  <-  via")
    for (site, via, kind), n in rows.most_common():
        if n / requests < 0.005:
            continue
        print(f"{n / requests:11.3f}  {kind:<7}  {site}\n{'':22}<- {via}")
    print(f"{total / requests:11.3f}  all      ({total} allocations over {requests:.0f} requests)")


if __name__ == "__main__":
    main()
