#!/usr/bin/env python3
"""Writes cmake/TestTimeouts.cmake and cmake/TestShards.cmake from the times of
finished test runs (one process a test: TAVLO_TESTS_BY_PROGRAM off).

Usage: scripts/test-timeouts.py FACTOR BUILD_DIR [BUILD_DIR ...]

Each test program gets three times FACTOR times the longest time any of its
tests took in the given runs (ctest keeps them in
Testing/Temporary/CTestCostData.txt), rounded up to a minute and at least
600 s; programs that stay under the default of 300 s get no line. FACTOR is how much slower the
slowest machine CI runs on is than the one that ran the tests (about 1.6 from
six cores to two); pass the sanitizer build's folder too.

A program whose tests take more than two minutes together (times FACTOR, in
the slower of the runs) is split into that many two-minute GoogleTest shards,
at most eight, so eight cores are not left waiting on one long program.
"""
import json
import math
import os
import subprocess
import sys


def program_times(build):
    listing = json.loads(subprocess.check_output(
        ["ctest", "--test-dir", build, "--show-only=json-v1"], stderr=subprocess.DEVNULL))
    program = {}
    for test in listing.get("tests", []):
        command = test.get("command") or [""]
        program[test["name"]] = os.path.basename(command[0])
    longest = {}
    total = {}
    with open(os.path.join(build, "Testing", "Temporary", "CTestCostData.txt")) as cost:
        for line in cost:
            if line.startswith("---"):
                break
            parts = line.split()
            if len(parts) < 3:
                continue
            name = " ".join(parts[:-2])
            # Parameterised tests are recorded with their parameter.
            name = name.split(" # GetParam()")[0]
            exe = program.get(name)
            if exe:
                longest[exe] = max(longest.get(exe, 0.0), float(parts[-1]))
                total[exe] = total.get(exe, 0.0) + float(parts[-1])
    return longest, total


def main():
    factor = float(sys.argv[1])
    longest = {}
    total = {}
    for build in sys.argv[2:]:
        longest_here, total_here = program_times(build)
        for exe, secs in longest_here.items():
            longest[exe] = max(longest.get(exe, 0.0), secs)
        for exe, secs in total_here.items():
            total[exe] = max(total.get(exe, 0.0), secs)
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "cmake", "TestTimeouts.cmake"), "w") as out:
        out.write("# Time-outs of the test programs whose tests run long (tavlo_add_gtest);\n"
                  "# written by scripts/test-timeouts.py from measured runs: three times the\n"
                  "# longest test of the program on a two-core machine. Others get 300 s.\n")
        for exe, secs in sorted(longest.items()):
            limit = int(math.ceil(3 * factor * secs / 60.0) * 60)
            if limit > 300:
                limit = max(limit, 600)
                out.write(f"set(TAVLO_TIMEOUT_{exe} {limit})\n")
    with open(os.path.join(here, "..", "cmake", "TestShards.cmake"), "w") as out:
        out.write("# Shards of the test programs whose tests take long together, for\n"
                  "# TAVLO_TESTS_BY_PROGRAM; written by scripts/test-timeouts.py from measured\n"
                  "# runs. Others run as one shard.\n")
        for exe, secs in sorted(total.items()):
            shards = min(8, int(math.ceil(factor * secs / 120.0)))
            if shards > 1:
                out.write(f"set(TAVLO_SHARDS_{exe} {shards})\n")


if __name__ == "__main__":
    main()
