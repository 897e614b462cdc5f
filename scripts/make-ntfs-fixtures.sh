#!/bin/bash
# make-ntfs-fixtures.sh - builds the NTFS images the volume and MFT reader
# tests read (tests/fixtures/ntfs/*.img.xz). Run once by a developer, as
# root, where FUSE works: the images are filled through a FUSE mount of
# ntfs-3g, which the tests themselves never need. The tests only unpack the
# images and compare what our reader sees with ntfs-3g's own tools.
#
#   scripts/make-ntfs-fixtures.sh [output folder]     (ONLY=listing: that image alone)
set -euo pipefail
out=${1:-$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/ntfs}
mkdir -p "$out"
work=$(mktemp -d)
cleanup() { mountpoint -q "$work/mnt" && umount "$work/mnt"; rm -rf "$work"; }
trap cleanup EXIT
mkdir "$work/mnt"

# Distinct but well-compressing bytes: the numbers from $1 on, $2 bytes.
bytes() { seq "$1" $(( $1 + $2 )) | head -c "$2" || true; }

# A file in many pieces: the volume is filled with pads and one filler,
# every other pad is removed, and the file is written into the holes.
fragment() {
    local m=$1 pads=$2 padSize=$3
    mkdir -p "$m/Pads"
    for i in $(seq 1 "$pads"); do bytes $((i * 100)) "$padSize" > "$m/Pads/pad $i"; done
    dd if=/dev/zero of="$m/filler" bs=64k status=none 2>/dev/null || true
    sync
    for i in $(seq 1 2 "$pads"); do rm "$m/Pads/pad $i"; done
    sync
    bytes 3000000 $(( (pads / 2 - 2) * padSize )) > "$m/Docs/fragmented.bin"
    sync
    rm "$m/filler"
}

fill() {
    local m=$1 pads=$2 padSize=$3
    mkdir -p "$m/Docs/Deep/Deeper/Deepest" "$m/Empty Folder" "$m/Many" "$m/Ünïcödé Ordner"
    fragment "$m" "$pads" "$padSize"
    printf 'small resident text\n' > "$m/Docs/readme.txt"
    : > "$m/Docs/empty.dat"
    printf 'deep inside\n' > "$m/Docs/Deep/Deeper/Deepest/leaf.txt"
    printf 'grüße\n' > "$m/Ünïcödé Ordner/Grüße 中文 файл.txt"
    printf 'long\n' > "$m/Docs/A file name that is rather long, longer than any short name could ever hold.text"
    # A sparse file: a megabyte of which only one piece is written.
    truncate -s 1M "$m/Docs/sparse.bin"
    printf 'middle of nowhere' | dd of="$m/Docs/sparse.bin" bs=1 seek=600000 conv=notrunc status=none
    # A folder whose index outgrows its record (index allocation).
    for i in $(seq 1 150); do
        printf '%d\n' "$i" > "$m/Many/entry number $i with a padded name.txt"
    done
    bytes 7000000 300000 > "$m/Docs/big.bin"
    # A file with so many names that they spill into extension records and
    # its attribute list leaves the base record.
    mkdir -p "$m/Links"
    printf 'one file, many names\n' > "$m/Links/original.txt"
    for i in $(seq 1 120); do
        ln "$m/Links/original.txt" "$m/Links/another name for the same file, number $i.txt"
    done
}

make_image() {
    local name=$1 sector=$2 cluster=$3 size=$4 pads=$5
    local img="$work/$name.img"
    truncate -s "$size" "$img"
    mkntfs -F -q -f -s "$sector" -c "$cluster" -L "Fixture" "$img" > /dev/null
    ntfs-3g "$img" "$work/mnt"
    # Pads too small would stay inside their records and leave no holes.
    fill "$work/mnt" "$pads" $(( cluster < 1024 ? 1024 : cluster ))
    umount "$work/mnt"
    xz -9 -c "$img" > "$out/$name.img.xz"
}

# A listing: a few thousand names in nested folders, folders whose
# own name the user attributes (named streams) push into an extension record,
# files with names in several folders (hard links), and names that differ
# only in case. find on the mount is kept beside the image as the second
# oracle for the whole listing (folders end with "/").
fill_listing() {
    local m=$1 big
    big=$(head -c 150 /dev/zero | tr '\0' x)
    for f in $(seq -w 1 30); do
        mkdir -p "$m/Folder $f/Inner"
        (cd "$m/Folder $f" && seq -f "file %g.txt" 1 90 | xargs touch)
        (cd "$m/Folder $f/Inner" && seq -f "inner %g.dat" 1 10 | xargs touch)
    done
    for s in "Streams A" "Streams B/Deeper" "Streams C"; do
        # The streams go first, while the folder's index is still small.
        mkdir -p "$m/$s"
        for i in $(seq 1 12); do setfattr -n "user.stream$i" -v "$big" "$m/$s"; done
        mkdir "$m/$s/Below"
        (cd "$m/$s" && seq -f "under stream folder %g.txt" 1 150 | xargs touch)
        (cd "$m/$s/Below" && seq -f "below %g.txt" 1 60 | xargs touch)
    done
    printf 'shared\n' > "$m/Streams A/linked.txt"
    ln "$m/Streams A/linked.txt" "$m/Folder 01/also linked.txt"
    ln "$m/Streams A/linked.txt" "$m/Streams C/Below/linked too.txt"
    mkdir -p "$m/Links"
    printf 'one file, many names\n' > "$m/Links/original.txt"
    for i in $(seq 1 120); do
        ln "$m/Links/original.txt" "$m/Links/another name for the same file, number $i.txt"
    done
    mkdir -p "$m/Case"
    printf 'upper\n' > "$m/Case/Index.html"
    printf 'lower\n' > "$m/Case/index.html"
}

make_listing() {
    local img="$work/listing.img"
    truncate -s 32M "$img"
    mkntfs -F -q -f -c 4096 -L "Listing" "$img" > /dev/null
    ntfs-3g "$img" "$work/mnt"
    fill_listing "$work/mnt"
    (cd "$work/mnt" && find . -mindepth 1 \( -type d -printf '/%P/\n' \) -o -printf '/%P\n') |
        LC_ALL=C sort > "$out/listing.find.txt"
    umount "$work/mnt"
    xz -9 -c "$img" > "$out/listing.img.xz"
}

if [ "${ONLY:-}" = listing ]; then
    make_listing
    ls -l "$out"
    exit 0
fi

# The smallest clusters get enough pieces for the run list to outgrow its
# record, so the file keeps an attribute list.
make_image s512-c512 512 512 16M 1400
make_image s512-c4096 512 4096 16M 200
make_image s4096-c4096 4096 4096 16M 200
make_image s512-c65536 512 65536 32M 40
make_listing
ls -l "$out"
