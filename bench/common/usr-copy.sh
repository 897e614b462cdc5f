#!/bin/bash
# usr-copy.sh - a copy of this system's /usr (or of some of its folders), the
# realistic tree the walk benches run on beside their generated ones: the
# sizes, names, depths and duplicates of an installed system. Made once and
# kept (the benches only read it); prints its folder.
#
#   bench/common/usr-copy.sh [parts, default "share include"]   ("." for all of /usr)
set -euo pipefail
parts=${1:-share include}
dest=/tmp/tavlo-usr-copy-$(echo "$parts" | tr -c 'a-z0-9\n' '-' | tr -d '\n')
if [ ! -d "$dest" ]; then
    rm -rf "$dest.part"
    mkdir -p "$dest.part/usr"
    for part in $parts; do
        (cd /usr && cp -a --parents "$part" "$dest.part/usr/")
    done
    # Only a whole copy gets its name, so a broken one is made again.
    mv "$dest.part" "$dest"
fi
echo "$dest"
