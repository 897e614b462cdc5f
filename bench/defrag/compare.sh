#!/bin/bash
# compare.sh - the defragmenter's analysis beside ntfsls -R on one image of
# many files. Makes the image once (bench/common/ntfs-image.sh), then times
# both, turn about, five times each (medians), and checks that the analysis
# counts as many files and folders as ntfsls lists names.
#
#   bench/defrag/compare.sh <build folder> [files, default 1000000] [image]
#
# As in bench/mft/compare.sh, our figure is the analysis's own time in the
# program; the whole run of the bench program (which loads every shared
# library of the suite first) is shown beside it.
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [image]}
files=${2:-1000000}
image=${3:-/tmp/tavlo-defrag-compare-$files.img}
"$(dirname "$0")/../common/ntfs-image.sh" "$image" 8G "$files" clusters
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/../common/timing.sh"
for round in 1 2 3 4 5; do
    start=$(now)
    line=$("$build/bench/defrag_bench" --image="$image")
    since "$start" >> "$work/whole"
    echo "$line" | awk '{ print $2 }' >> "$work/inner"
    start=$(now)
    names=$(ntfsls -R "$image" 2>/dev/null | grep -cv -e '^$' -e ':$' -e '^\.\.\?/\?$')
    since "$start" >> "$work/peer-times"
done
echo "last run: $line"
counted=$(echo "$line" | awk '{ print $4 }')
status=0
if [ "$counted" = "$names" ]; then
    echo "counts: the analysis has the same $names files and folders as ntfsls -R names"
else
    echo "counts: the analysis has $counted files and folders, ntfsls -R $names names"
    status=1
fi
ours=$(median < "$work/inner")
whole=$(median < "$work/whole")
peer=$(median < "$work/peer-times")
echo "the bench program's whole run $whole s; ratio of whole runs $(awk -v a="$whole" -v b="$peer" 'BEGIN { printf "%.2f", b / a }')"
echo "ratio: ours $ours s, ntfsls -R $peer s"
exit $status
