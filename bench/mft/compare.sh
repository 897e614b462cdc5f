#!/bin/bash
# compare.sh - the MFT reader beside ntfsls -R on one image of many files.
# Makes the image once (as root, through a FUSE mount of ntfs-3g; it is not
# kept in the repository), then times both on it.
#
#   bench/mft/compare.sh <build folder> [files, default 200000] [image]
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [image]}
files=${2:-200000}
image=${3:-/tmp/tavlo-mft-compare.img}
if [ ! -f "$image" ]; then
    work=$(mktemp -d)
    trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
    mkdir "$work/mnt"
    truncate -s 4G "$image"
    mkntfs -F -q -f "$image" > /dev/null
    ntfs-3g "$image" "$work/mnt"
    for ((f = 0; f < files; f += 1000)); do
        d="$work/mnt/folder $((f / 1000))"
        mkdir "$d"
        (cd "$d" && seq -f 'document %g.txt' 1 1000 | xargs touch)
    done
    umount "$work/mnt"
fi
echo "our reader:"
"$build/bench/mft_bench" --image="$image"
echo "ntfsls -R:"
start=$(date +%s.%N)
ntfsls -R "$image" > /dev/null 2>&1
awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f s\n", b - a }'
