#!/bin/bash
# ntfs-image.sh - makes an NTFS image of many files for the benches that read
# volumes beside ntfsls (as root, through a FUSE mount of ntfs-3g; images are
# not kept in the repository). An image that exists is left as it is.
#
#   bench/common/ntfs-image.sh <image> <size> <files> empty|clusters|long
#
# empty:    files of no data (the MFT reader's case: records only);
# clusters: files of one to three clusters, so each has extents to analyse;
# long:     files of no data with names and folders as long as a used
#           machine's (three folders deep, about 155 characters a path).
set -euo pipefail
image=${1:?usage: $0 <image> <size> <files> empty|clusters}
size=${2:?size}
files=${3:?files}
kind=${4:?empty, clusters or long}
[ -f "$image" ] && exit 0
work=$(mktemp -d)
trap 'mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"' EXIT
mkdir "$work/mnt"
truncate -s "$size" "$image.part"
mkntfs -F -q -f "$image.part" > /dev/null
ntfs-3g "$image.part" "$work/mnt"
for ((f = 0; f < files; f += 1000)); do
    d="$work/mnt/folder $((f / 1000))"
    if [ "$kind" = long ]; then
        d="$work/mnt/Program Files (x86) $((f / 20000))/Common Application Components $((f / 5000))"
        d+="/Shared Resources and Localised Strings $((f / 1000))"
    fi
    mkdir -p "$d"
    n=$(( files - f < 1000 ? files - f : 1000 ))
    if [ "$kind" = long ]; then
        (cd "$d" && seq -f 'Setup Information for Component Package %05g.manifest.xml' 1 "$n" |
            xargs -d '\n' touch)
    elif [ "$kind" = empty ]; then
        (cd "$d" && seq -f 'document %g.txt' 1 "$n" | xargs touch)
    else
        for ((i = 0; i < n; i++)); do head -c $(( (i % 3 + 1) * 3000 )) /dev/zero > "$d/document $i.bin"; done
    fi
done
umount "$work/mnt"
# Only a finished image gets its name, so a broken run is made again.
mv "$image.part" "$image"
