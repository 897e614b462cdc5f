#!/bin/sh
# Prints where a test run's time went: the time of each ctest label and the
# slowest tests, from the run's own record (Testing/Temporary/CTestCostData.txt
# holds each test's last time), and every test that skipped, with its reason
# (also inside a program that ran all its tests in one process, where ctest
# itself only sees the program pass). Usage: scripts/ci-report.sh BUILD_DIR [COUNT]
set -eu
build=$1
count=${2:-10}
cost=$build/Testing/Temporary/CTestCostData.txt
[ -f "$cost" ] || { echo "no test record in $build"; exit 0; }
# The run's output, kept aside first: ctest's listing below writes a new
# (empty) LastTest.log over the run's.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
cp "$build"/Testing/Temporary/LastTest*.log "$logs"/ 2>/dev/null || true
# Test name to label, from ctest's own listing.
ctest --test-dir "$build" --show-only=json-v1 2>/dev/null | python3 -c '
import json, sys
cost_file, count = sys.argv[1], int(sys.argv[2])
labels = {}
for t in json.load(sys.stdin).get("tests", []):
    for p in t.get("properties", []):
        if p["name"] == "LABELS":
            labels[t["name"]] = p["value"][0]
times = []
with open(cost_file) as f:
    for line in f:
        parts = line.split()
        if line.startswith("---") or len(parts) < 3:
            break
        times.append((float(parts[-1]), " ".join(parts[:-2])))
per_label = {}
for secs, name in times:
    label = labels.get(name, "(none)")
    per_label[label] = per_label.get(label, 0.0) + secs
print("test time by label (s):")
for label, secs in sorted(per_label.items(), key=lambda x: -x[1]):
    print(f"  {secs:8.1f}  {label}")
print(f"  {sum(s for s, _ in times):8.1f}  all {len(times)} tests")
print(f"slowest {count} tests (s):")
for secs, name in sorted(times, reverse=True)[:count]:
    print(f"  {secs:8.1f}  {name}")
' "$cost" "$count"
# Tests that passed a third of their own time limit (the test programs name
# them in their output).
slow=$(grep -h '^\*\*\* slow test: ' "$logs"/LastTest*.log 2>/dev/null | sort -u || true)
if [ -n "$slow" ]; then
  echo "tests past a third of their time limit:"
  echo "$slow" | sed 's/^\*\*\* slow test: /  /'
else
  echo "no test passed a third of its time limit"
fi
# Tests that skipped, from the run's output (GoogleTest names each with its
# reason; ctest names a whole program that skipped).
python3 - "$logs"/LastTest*.log <<'PY'
import re, sys
skipped = {}
for log in sys.argv[1:]:
    try:
        lines = open(log, errors="replace").read().splitlines()
    except OSError:
        continue
    program, current, reason, in_skip = None, None, "", False
    for line in lines:
        m = re.match(r"^\d+/\d+ Test: (.+)$", line)
        if m:
            program = m.group(1).strip()
            continue
        m = re.match(r"^\[ RUN      \] (\S+)", line)
        if m:
            current, reason, in_skip = m.group(1), "", False
            continue
        if re.search(r": Skipped$", line):
            in_skip = True
            continue
        m = re.match(r"^\[  SKIPPED \] (\S+) \(", line)
        if m:
            skipped[m.group(1)] = reason or "(no reason given)"
            in_skip = False
            continue
        if in_skip and line.strip() and not reason:
            reason = line.strip()
        if line.strip() in ("Test Skipped.", "***Skipped") and program:
            skipped.setdefault(program, "(the whole program skipped)")
if skipped:
    print(f"tests that skipped ({len(skipped)}):")
    for name in sorted(skipped):
        print(f"  {name}: {skipped[name]}")
else:
    print("no test skipped")
PY
