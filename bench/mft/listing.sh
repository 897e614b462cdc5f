#!/bin/bash
# listing.sh - the whole listing of a large volume: the MFT reader's names
# and the drive's folder listing (the disk browser's) beside ntfsls -R and
# find on the mounted image. Too slow for the test run; as root (the image
# is made and mounted through ntfs-3g's FUSE driver).
#
#   bench/mft/listing.sh <build folder> [files, default 200000] [image]
#
# The image holds the files of bench/common/ntfs-image.sh plus folders whose
# own name their named streams push into an extension record, each with files
# below it, and a file with names in several folders.
set -euo pipefail
build=${1:?usage: $0 <build folder> [files] [image]}
files=${2:-200000}
image=${3:-/tmp/tavlo-mft-listing-$files.img}
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
mkdir "$work/mnt"
if [ ! -f "$image" ]; then
    "$(dirname "$0")/../common/ntfs-image.sh" "$image.base" 4G "$files" empty
    mv "$image.base" "$image.part"
    ntfs-3g "$image.part" "$work/mnt"
    big=$(head -c 150 /dev/zero | tr '\0' x)
    for s in "Streams A" "Streams B" "Streams C"; do
        mkdir "$work/mnt/$s"
        for i in $(seq 1 12); do setfattr -n "user.stream$i" -v "$big" "$work/mnt/$s"; done
        mkdir "$work/mnt/$s/Below"
        (cd "$work/mnt/$s" && seq -f "under %g.txt" 1 150 | xargs touch)
        (cd "$work/mnt/$s/Below" && seq -f "below %g.txt" 1 60 | xargs touch)
    done
    printf 'shared\n' > "$work/mnt/Streams A/linked.txt"
    ln "$work/mnt/Streams A/linked.txt" "$work/mnt/folder 0/also linked.txt"
    umount "$work/mnt"
    mv "$image.part" "$image"
fi
ntfs-3g -o ro "$image" "$work/mnt"
(cd "$work/mnt" && find . -mindepth 1 \( -type d -printf '/%P/\n' \) -o -printf '/%P\n') | LC_ALL=C sort > "$work/find"
umount "$work/mnt"
LC_ALL=C.UTF-8 ntfsls -R -F "$image" 2>/dev/null | awk '
    /^\/.*:$/ { folder = substr($0, 1, length($0) - 1); sub(/\/+$/, "", folder); next }
    $0 == "" || $0 == "./" || $0 == "../" { next }
    { print folder "/" $0 }' | LC_ALL=C sort > "$work/ntfsls"
"$build/bench/mft_bench" --image="$image" --list | LC_ALL=C sort > "$work/reader"
"$build/bench/mft_bench" --image="$image" --browse | LC_ALL=C sort > "$work/browser"
status=0
for who in reader browser ntfsls; do
    if cmp -s "$work/find" "$work/$who"; then
        echo "$who: the same $(wc -l < "$work/find") names as find"
    else
        echo "$who differs from find:"
        diff "$work/find" "$work/$who" | head -20
        status=1
    fi
done
exit $status
