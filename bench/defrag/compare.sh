#!/bin/bash
# compare.sh - the defragmenter's analysis beside ntfsls -R on one image of
# many files. Makes the image once (bench/common/ntfs-image.sh), then times
# both on it.
#
#   bench/defrag/compare.sh <build folder> [files, default 1000000] [image]
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [image]}
files=${2:-1000000}
image=${3:-/tmp/tavlo-defrag-compare-$files.img}
"$(dirname "$0")/../common/ntfs-image.sh" "$image" 8G "$files" clusters
echo "our analysis:"
start=$(date +%s.%N)
"$build/bench/defrag_bench" --image="$image"
ours=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
echo "$ours s"
echo "ntfsls -R:"
start=$(date +%s.%N)
ntfsls -R "$image" > /dev/null 2>&1
peer=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
echo "$peer s"
echo "ratio: ours $ours s, ntfsls -R $peer s"
