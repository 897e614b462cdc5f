#!/usr/bin/env python3
"""One line per benchmark from the outputs run-all.sh kept: our figure, the
peer's or the target, and the ratio (above 1: we are faster, or beyond the
target; below 1: behind). Every peer row is of whole processes, ours and the
peer's, with the threads each ran on. A bench whose output is missing or
holds no figure says so. The machine's load comes first."""
import json
import pathlib
import re
import sys

out = pathlib.Path(sys.argv[1])
lines = []


def say(name, text):
    lines.append(f"{name:<16} {text}")


def gb(name):
    """Google Benchmark results by benchmark name (aggregates left out)."""
    try:
        data = json.loads((out / f"{name}.json").read_text())
    except (OSError, ValueError):
        return None
    return {b["name"]: b for b in data.get("benchmarks", []) if b.get("run_type") != "aggregate"}


def seconds(bench):
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[bench.get("time_unit", "ns")]
    return bench["real_time"] * unit


def target(name, label, ours, goal, unit, higher_is_better=True):
    # A time of zero is a bench that failed before measuring, not an
    # infinitely fast one.
    if ours is None or (not higher_is_better and ours <= 0):
        return say(name, f"{label}: no figure (see {name}.txt)")
    ratio = ours / goal if higher_is_better else goal / ours
    say(name, f"{label}: {ours:,.1f} {unit}, target {goal:,.0f} {unit}, ratio {ratio:.2f}")


def find(results, prefix):
    if not results:
        return None
    for key, bench in results.items():
        if key.startswith(prefix):
            return bench
    return None


def hyperfine(name, label, table=0, note=""):
    """The markdown table hyperfine wrote (the `table`-th of the output): the
    first row is ours, the others are the peers; ratio = the peer's mean time
    / ours. `note` says on how many threads each ran."""
    try:
        text = (out / f"{name}.txt").read_text(errors="replace")
    except OSError:
        return say(name, "not run")
    tables = re.split(r"^(?=\| Command )", text, flags=re.M)[1:]
    text = tables[table] if table < len(tables) else ""
    rows = re.findall(r"^\| `([^`]+)` \| ([0-9.]+) ± [0-9.]+ \|", text, re.M)
    unit = re.search(r"\| Mean \[(\w+)\]", text)
    if len(rows) < 2:
        return say(name, f"{label}: no figure (see {name}.txt)")
    ours_name, ours = rows[0][0], float(rows[0][1])
    peers = ", ".join(f"{peer.replace(chr(92) + '|', '|')} {float(t):.1f} (ratio {float(t) / ours:.2f})" for peer, t in rows[1:])
    say(name, f"{label}: ours {ours:.1f} {unit.group(1) if unit else ''}; {peers}" + (f" [{note}]" if note else ""))


def text_rows(name, pattern):
    """The rows a bench's text output gives, said as not run or without figure when there are none."""
    try:
        text = (out / f"{name}.txt").read_text(errors="replace")
    except OSError:
        say(name, "not run")
        return []
    rows = re.findall(pattern, text, re.M)
    if not rows:
        say(name, f"no figure (see {name}.txt)")
    return rows


try:
    lines.extend((out / "machine.txt").read_text().splitlines())
except OSError:
    pass

r = gb("registry_scan")
b = find(r, "BM_FullRegistryScan")
target("registry_scan", "full scan", b.get("keys_per_second") if b else None, 300000, "keys/s")
if b and "bytes_allocated_per_key" in b:
    say("registry_scan", f"allocated per key: {b['bytes_allocated_per_key']:,.0f} bytes "
        f"({b.get('registry_keys', 0):,.0f} keys, {b.get('problems', 0):,.0f} problems)")
if b and b.get("hive_bytes"):
    hives = b["hive_bytes"] / 2**20
    peak = b.get("peak_rss_bytes", 0) / 2**20
    say("registry_scan", f"memory: peak {peak:,.0f} MiB (tree {b.get('tree_bytes', 0) / 2**20:,.0f} MiB) "
        f"for {hives:,.1f} MiB of hives, {peak / hives:.1f}x; target 3x, ratio {3 * hives / peak:.2f}")

r = gb("registry_engine")
worst = [b["worst_ms"] for k, b in (r or {}).items() if k.startswith("BM_CancelLatency")]
target("registry_engine", "cancel, worst", max(worst) if worst else None, 200, "ms", higher_is_better=False)

r = gb("registry_fixall")
b = find(r, "BM_FixAll")
target("registry_fixall", "fix all of %d entries (one hive write %.0f ms)"
       % ((b or {}).get("entries", 0), (b or {}).get("hive_write_ms", 0)),
       b.get("fix_all_s") if b else None, 60, "s", higher_is_better=False)

for n, kind, secs, goal, batches, writes in text_rows(
        "fixall_program", r"^entries (\d+) of (\w+): Fix All ([0-9.]+) s .*\(target (\d+) s\).*batches (\d+); "
        r"hive writes during Fix All: system.reg (\d+)"):
    target("fixall_program", f"Fix All through the program, {int(n):,} entries of {kind} ({writes} writes of "
           f"system.reg in {batches} batches)", float(secs), int(goal), "s", higher_is_better=False)
try:
    text = (out / "fixall_program.txt").read_text(errors="replace")
except OSError:
    text = ""
for kind, n, first, growth in re.findall(
        r"^growth of (\w+): .* at (\d+) entries / at (\d+) entries = ([0-9.]+)", text, re.M):
    say("fixall_program", f"{kind}: Fix All's time per entry at {int(n):,} entries / at {int(first):,} = "
        f"{float(growth):.2f}, target 1.5, ratio {1.5 / float(growth):.2f}")
for n, kind, with_, count, without, ratio in re.findall(
        r"^entries (\d+) of (\w+): a later scan peaks at (\d+) MiB with the (\d+) remembered .*, (\d+) MiB "
        r"without; ratio ([0-9.]+)", text, re.M):
    say("fixall_program", f"{kind}, {int(n):,} entries: a later scan peaks at {with_} MiB with {int(count):,} "
        f"remembered detections, {without} MiB without: {float(ratio):.2f}x, target 1.5x, ratio "
        f"{1.5 / float(ratio):.2f}")

for case, whole, scan, peak, time_ratio, memory_ratio in text_rows(
        "detections_program", r"^case (\w+) \(.*\): whole process ([0-9.]+) s, scan ([0-9.]+) s, peak (\d+) MiB; "
        r"time ratio ([0-9.]+), memory ratio ([0-9.]+)"):
    say("detections_program", f"a scan with remembered detections of one value or of nothing ({case}): {float(whole):.2f} s "
        f"whole, peak {peak} MiB; {float(time_ratio):.2f}x the time and {float(memory_ratio):.2f}x the memory "
        f"without them, target 2x, ratio {2 / max(float(time_ratio), float(memory_ratio)):.2f}")

for n, engine, engine_scan, program, program_scan in text_rows(
        "scan_program", r"^keys \d+ \((\d+) added\).*: engine ([0-9.]+) s whole \(scan ([0-9.]+) s\), "
        r"program ([0-9.]+) s whole \(scan ([0-9.]+) s"):
    # The target: the program's whole process within 1.5x the engine's.
    say("scan_program", f"full scan through the program, {int(n):,} keys: {float(program):.2f} s whole "
        f"(scan {float(program_scan):.2f} s), engine bench {float(engine):.2f} s (scan {float(engine_scan):.2f} s), "
        f"ratio {1.5 * float(engine) / float(program):.2f} against 1.5x the engine")

r = gb("path_tree")
b = find(r, "BM_MatchPath")
say("path_tree", f"tail matches: {b['matches_per_second'] / 1e6:.2f} M/s (no peer)" if b else "no figure")

try:
    text = (out / "pagecodec.txt").read_text(errors="replace")
    for line in re.findall(r"^.*keyed CPU overhead.*$", text, re.M):
        line = re.sub(r"\s+", " ", line.strip())
        # The target is the service's; the stress settings show the bare cost per page.
        say("pagecodec", line + (" (target: within 15%)" if line.startswith("service") else ""))
except OSError:
    say("pagecodec", "not run")

r = gb("maldb")
build, lookup = find(r, "BuildFromScript"), find(r, "Lookup")
if build and lookup and "lookups_per_s" in lookup:
    say("maldb", f"1,000,000 definitions built in {seconds(build):.1f} s, "
        f"{lookup['lookups_per_s']:,.0f} look-ups/s (no peer)")
else:
    failed = [b.get("error_message") for b in (build, lookup) if b and b.get("error_occurred")]
    say("maldb", "no figure" + (f" ({'; '.join(failed)})" if failed else ""))

r = gb("defrag_map")
b = find(r, "BM_RedrawFullHd")
target("defrag_map", "full-HD redraw", seconds(b) * 1000 if b else None, 100, "ms", higher_is_better=False)

one = "one thread each"
hyperfine("registry", "hive load, fresh machine (1.6 MB system.reg), against md5sum (target 0.5)", 0, one)
hyperfine("registry", "hive load, grown machine, against md5sum (target 0.5)", 1, one)
hyperfine("safestore", "LZMA compress", 0, "one thread each (xz -T1)")
hyperfine("safestore", "LZMA decompress", 1, one)
hyperfine("safestore", "file MD5", 2, one)
hyperfine("dupes", "duplicate finder, generated tree", 0, "ours up to 8 threads, the peers one")
hyperfine("dupes", "duplicate finder, /usr copy", 1, "ours up to 8 threads, jdupes one")
hyperfine("dupes", "duplicate finder, /usr copy", 2, "both on one processor")
try:
    m = re.search(r"^peak memory MiB: ours ([0-9.]+), (.*)$", (out / "dupes.txt").read_text(errors="replace"), re.M)
except OSError:
    m = None
if m:
    ours = float(m.group(1))
    peers = re.findall(r"(\w+) ([0-9.]+)", m.group(2))
    say("dupes", f"peak memory: ours {ours:.1f} MiB; " + ", ".join(
        f"{peer} {float(mib):.1f} (ratio {float(mib) / ours:.2f})" for peer, mib in peers))
threads = "ours up to 8 threads, as many md5sum at once (xargs -P)"
hyperfine("log_collect", "support-log folder walk, generated tree", 0, threads)
hyperfine("log_collect", "support-log folder walk, /usr copy", 1, threads)
hyperfine("privacy_scan", "privacy scan", 0, "ours up to 2 threads, the peers one")
hyperfine("privacy_scan", "privacy scan", 1, "all on one processor")
hyperfine("process_list", "process list", 0)
hyperfine("malware_walk", "malware clean's full walk, generated tree", 0)
hyperfine("malware_walk", "malware clean's full walk, /usr copy", 1)
hyperfine("driver_download", "driver package download", 0, one)
hyperfine("driver_unpack", "driver package unpack, zip", 0, "one thread each (7z -mmt1)")
hyperfine("driver_unpack", "driver package unpack, 7z", 1, "one thread each (7z -mmt1)")

for keys, time, memory in text_rows(
        "hive_order", r"^\s*(\d+)\s+[0-9.]+ \|\s+[0-9.]+\s+[0-9.]+\s+([0-9.]+)x \|\s+[0-9.]+\s+[0-9.]+\s+([0-9.]+)x"):
    say("hive_order", f"+{int(keys):,} keys, blocks shuffled against sorted: time {float(time):.2f}x "
        f"(target 2x, ratio {2 / float(time):.2f}), memory {float(memory):.2f}x (target 1.5x, ratio "
        f"{1.5 / float(memory):.2f})")

for name, label in (("mft", "MFT read, 20,000 files"), ("mft_200k", "MFT read, 200,000 files, long paths"),
                    ("defrag_volume", "volume analysis")):
    try:
        text = (out / f"{name}.txt").read_text(errors="replace")
    except OSError:
        say(name, f"{label}: not run (needs root, ntfs-3g and FUSE)")
        continue
    m = re.search(r"^ratio: ours ([0-9.]+) s, ntfsls -R ([0-9.]+) s", text, re.M)
    listing = re.search(r"^(?:listing|counts): (.*)$", text, re.M)
    inner = re.search(r"own time in the process: ([0-9.]+) s", text)
    # The analysis hands each record to the volume check in order: it reads
    # on one thread (others only have its memory mapped ahead).
    step, threads = (("the analysis", "ours reads on one thread, ntfsls one") if name == "defrag_volume"
                     else ("the reading", "ours reads on up to 5 threads, ntfsls one"))
    if m:
        ours, peer = float(m.group(1)), float(m.group(2))
        extra = f"; {listing.group(1)}" if listing else ""
        extra += f"; of ours, {float(inner.group(1)):.3f} s {step} itself" if inner else ""
        say(name, f"{label}: ours {ours:.3f} s, ntfsls -R {peer:.3f} s, ratio {peer / ours:.2f}{extra} [{threads}]")
    else:
        say(name, f"{label}: no figure (see {name}.txt)")

print("\n".join(lines))
