#!/bin/bash
# compare.sh - the defragmenter's analysis beside ntfsls -R on one image of
# many files, whole process against whole process. Makes the image once
# (bench/common/ntfs-image.sh), then times both, turn about, five times each
# (medians), and checks that the analysis counts as many files and folders
# as ntfsls lists names.
#
#   bench/defrag/compare.sh <build folder> [files, default 1000000] [image]
#
# As in bench/mft/compare.sh, ours is the bench program's whole run (it
# loads the suite's libraries, then analyses the volume as the Analyze
# button does); the analysis's own time inside it is shown beside it.
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [image]}
files=${2:-1000000}
image=${3:-/tmp/tavlo-defrag-compare-$files.img}
"$(dirname "$0")/../common/ntfs-image.sh" "$image" 8G "$files" clusters
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$(dirname "$0")/../common/timing.sh"
# One untimed run of each first: both find the image in the page cache.
"$build/bench/defrag_volume" --image="$image" > /dev/null
ntfsls -R "$image" > /dev/null 2>&1
for round in 1 2 3 4 5; do
    start=$(now)
    line=$("$build/bench/defrag_volume" --image="$image")
    since "$start" >> "$work/whole"
    echo "$line" | awk '{ print $2 }' >> "$work/inner"
    start=$(now)
    ntfsls -R "$image" > /dev/null 2>&1
    since "$start" >> "$work/peer-times"
done
echo "last run: $line"
names=$(ntfsls -R "$image" 2>/dev/null | grep -cv -e '^$' -e ':$' -e '^\.\.\?/\?$')
counted=$(echo "$line" | awk '{ print $4 }')
status=0
if [ "$counted" = "$names" ]; then
    echo "counts: the analysis has the same $names files and folders as ntfsls -R names"
else
    echo "counts: the analysis has $counted files and folders, ntfsls -R $names names"
    status=1
fi
echo "the analysis's own time in the process: $(median < "$work/inner") s"
echo "ratio: ours $(median < "$work/whole") s, ntfsls -R $(median < "$work/peer-times") s (whole processes)"
exit $status
