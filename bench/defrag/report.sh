#!/bin/bash
# report.sh - a defragmentation of a large, nearly full volume with many
# fragmented files, and whether the report it ends with equals a fresh
# analysis. Too slow for the test run; as root (the image is made through
# ntfs-3g's FUSE driver). The image is written to, so it is made anew.
#
#   bench/defrag/report.sh <build folder> [files, default 200000]
set -euo pipefail
build=${1:?usage: $0 <build folder> [files]}
files=${2:-200000}
image=/tmp/tavlo-defrag-report-$files.img
rm -f "$image"
"$(dirname "$0")/../common/ntfs-image.sh" "$image" 2G "$files" clusters
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
mkdir "$work/mnt"
ntfs-3g "$image" "$work/mnt"
# Every other small file of the first folders goes; larger files written
# into the holes come out in pieces, and a filler leaves the volume full.
for ((f = 0; f < 20 && f * 1000 < files; f++)); do
    find "$work/mnt/folder $f" -name 'document *[02468].bin' -delete
done
mkdir "$work/mnt/Pieces"
for i in $(seq 1 300); do head -c 40000 /dev/urandom > "$work/mnt/Pieces/piece $i.bin"; done
dd if=/dev/zero of="$work/mnt/filler" bs=1M status=none 2>/dev/null || true
umount "$work/mnt"
"$build/bench/defrag_volume" --image="$image" --defrag
