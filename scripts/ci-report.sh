#!/bin/sh
# Prints where a test run's time went: the time of each ctest label and the
# slowest tests, from the run's own record (Testing/Temporary/CTestCostData.txt
# holds each test's last time). Usage: scripts/ci-report.sh BUILD_DIR [COUNT]
set -eu
build=$1
count=${2:-10}
cost=$build/Testing/Temporary/CTestCostData.txt
[ -f "$cost" ] || { echo "no test record in $build"; exit 0; }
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
slow=$(grep -h '^\*\*\* slow test: ' "$build/Testing/Temporary/LastTest"*.log 2>/dev/null | sort -u || true)
if [ -n "$slow" ]; then
  echo "tests past a third of their time limit:"
  echo "$slow" | sed 's/^\*\*\* slow test: /  /'
else
  echo "no test passed a third of its time limit"
fi
