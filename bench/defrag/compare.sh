#!/bin/bash
# compare.sh - the defragmenter's analysis beside ntfsls -R on one image of
# many files. Makes the image once (as root, through a FUSE mount of
# ntfs-3g; it is not kept in the repository), then times both on it.
#
#   bench/defrag/compare.sh <build folder> [files, default 1000000] [image]
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [image]}
files=${2:-1000000}
image=${3:-/tmp/tavlo-defrag-compare.img}
if [ ! -f "$image" ]; then
    work=$(mktemp -d)
    trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
    mkdir "$work/mnt"
    truncate -s 8G "$image"
    mkntfs -F -q -f "$image" > /dev/null
    ntfs-3g "$image" "$work/mnt"
    # Files of one to three clusters, so each has extents to analyse.
    for ((f = 0; f < files; f += 1000)); do
        d="$work/mnt/folder $((f / 1000))"
        mkdir "$d"
        for ((i = 0; i < 1000; i++)); do head -c $(( (i % 3 + 1) * 3000 )) /dev/zero > "$d/document $i.bin"; done
    done
    umount "$work/mnt"
fi
echo "our analysis:"
"$build/bench/defrag_bench" --image="$image"
echo "ntfsls -R:"
start=$(date +%s.%N)
ntfsls -R "$image" > /dev/null 2>&1
awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f s\n", b - a }'
