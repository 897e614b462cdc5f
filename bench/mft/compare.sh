#!/bin/bash
# compare.sh - the MFT reader beside ntfsls -R on one image of many files.
# Makes the image once (bench/common/ntfs-image.sh), checks that both list
# the same names, then times both, turn about, five times each (medians).
#
#   bench/mft/compare.sh <build folder> [files, default 200000] [image]
#
# Our figure is the reader's own time in the program (open the volume, read
# every record, make every path), as the defragmenter and the disk browser
# spend it; ntfsls's is its whole run. The bench program's own start (it
# loads every shared library of the suite) is shown beside it, with the
# whole run of the bench program, so both ratios can be read.
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [image]}
files=${2:-200000}
image=${3:-/tmp/tavlo-mft-compare-$files.img}
"$(dirname "$0")/../common/ntfs-image.sh" "$image" 4G "$files" empty
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The same names, in the same run.
"$build/bench/mft_bench" --image="$image" --list | LC_ALL=C sort > "$work/ours"
LC_ALL=C.UTF-8 ntfsls -R -F "$image" 2>/dev/null | awk '
    /^\/.*:$/ { folder = substr($0, 1, length($0) - 1); sub(/\/+$/, "", folder); next }
    $0 == "" || $0 == "./" || $0 == "../" { next }
    { print folder "/" $0 }' | LC_ALL=C sort > "$work/peer"
status=0
if cmp -s "$work/ours" "$work/peer"; then
    echo "listing: the same $(wc -l < "$work/ours") names as ntfsls -R"
else
    echo "listing: ours $(wc -l < "$work/ours") names, ntfsls -R $(wc -l < "$work/peer"); the first differences:"
    diff "$work/ours" "$work/peer" | head -20
    status=1
fi

. "$(dirname "$0")/../common/timing.sh"
for round in 1 2 3 4 5; do
    start=$(now)
    line=$("$build/bench/mft_bench" --image="$image")
    since "$start" >> "$work/whole"
    echo "$line" | awk '{ gsub(/,/, ""); print $2 + $5 + $10 }' >> "$work/inner"
    start=$(now)
    ntfsls -R "$image" > /dev/null 2>&1
    since "$start" >> "$work/peer-times"
    start=$(now)
    "$build/bench/mft_bench" --image=/nonexistent > /dev/null 2>&1 || true
    since "$start" >> "$work/start"
done
echo "last run: $line"
ours=$(median < "$work/inner")
whole=$(median < "$work/whole")
startup=$(median < "$work/start")
peer=$(median < "$work/peer-times")
echo "the bench program's whole run $whole s, of which its own start and exit $startup s;" \
     "ratio of whole runs $(awk -v a="$whole" -v b="$peer" 'BEGIN { printf "%.2f", b / a }')"
echo "ratio: ours $ours s, ntfsls -R $peer s"
exit $status
