#!/bin/bash
# compare.sh - the MFT reader beside ntfsls -R on one image of many files,
# whole process against whole process. Makes the image once
# (bench/common/ntfs-image.sh), checks that both list the same names, then
# times both, turn about, five times each (medians).
#
#   bench/mft/compare.sh <build folder> [files, default 200000] [kind] [image]
#
# kind: "empty" (short names, the default) or "long" (names and folders as
# long as a used machine's, about 155 characters a path). Ours is the bench
# program run on the image as a process of its own: it starts (loading the
# suite's libraries), opens the volume, reads every record and makes every
# path, as the defragmenter and the disk browser do; the peer is
# `ntfsls -R` listing every name to /dev/null. The reader's own time inside
# its process is shown beside it.
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [kind] [image]}
files=${2:-200000}
kind=${3:-empty}
image=${4:-/tmp/tavlo-mft-$kind-$files.img}
"$(dirname "$0")/../common/ntfs-image.sh" "$image" 4G "$files" "$kind"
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
    echo "listing: the same $(wc -l < "$work/ours") names as ntfsls -R, $(awk '{ c += length($0) } END { printf "%.1f M", c / 1e6 }' "$work/ours") characters of paths"
else
    echo "listing: ours $(wc -l < "$work/ours") names, ntfsls -R $(wc -l < "$work/peer"); the first differences:"
    diff "$work/ours" "$work/peer" | head -20
    status=1
fi

. "$(dirname "$0")/../common/timing.sh"
# One untimed run of each first: both find the image in the page cache.
"$build/bench/mft_bench" --image="$image" > /dev/null
ntfsls -R "$image" > /dev/null 2>&1
for round in 1 2 3 4 5; do
    start=$(now)
    line=$("$build/bench/mft_bench" --image="$image")
    since "$start" >> "$work/whole"
    echo "$line" | awk '{ gsub(/,/, ""); print $2 + $5 + $10 }' >> "$work/inner"
    start=$(now)
    ntfsls -R "$image" > /dev/null 2>&1
    since "$start" >> "$work/peer-times"
done
echo "last run: $line"
echo "the reader's own time in the process: $(median < "$work/inner") s"
echo "ratio: ours $(median < "$work/whole") s, ntfsls -R $(median < "$work/peer-times") s (whole processes)"
exit $status
