#!/bin/bash
# The quarantine's LZMA coder and the file MD5, each as a whole process
# beside its peer on the same file (hyperfine, warm cache): compress and
# decompress beside xz --format=lzma at the coder's settings on one thread
# (-T1; the coder has one), the MD5 of a file beside md5sum. Both decompress
# the coder's own stream, as the quarantine does (it names its length).
#
#   bench/safestore/run.sh [build dir]     (MB=4 to change the input size)
set -euo pipefail
BUILD=${1:-build}
STEP="$BUILD/bench/safestore_bench"
MB=${MB:-4}
WORK=$(mktemp -d /tmp/tavlo-safestore-bench-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
SETTINGS=--lzma1=dict=16MiB,lc=3,lp=0,pb=2,mode=normal,nice=128,mf=bt4
mkdir -p "$WORK/prefix/drive_c" "$WORK/prefix/dosdevices"
ln -s ../drive_c "$WORK/prefix/dosdevices/c:"

# Text-like data, as registry exports and logs are: words and paths with noise.
python3 - "$WORK/plain.bin" "$MB" <<'PY'
import random, sys
path, mb = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
words = [b"registry ", b"value ", b"HKEY_LOCAL_MACHINE\\", b"Software\\", b"driver ", b"<item id=\"",
         b"\"/>\r\n", b"C:\\Windows\\System32\\", b"0x", b"privacy "]
out = bytearray()
while len(out) < mb << 20:
    out += bytes([97 + rng.randrange(26)]) if rng.randrange(8) == 0 else rng.choice(words)
open(path, "wb").write(out[:mb << 20])
PY
"$STEP" --compress "$WORK/plain.bin" "$WORK/ours.lzma"
xz --format=lzma "$SETTINGS" -T1 -c "$WORK/plain.bin" > "$WORK/xz.lzma"
"$STEP" --decompress "$WORK/xz.lzma" "$WORK/back.bin"
cmp -s "$WORK/plain.bin" "$WORK/back.bin" || { echo "our decoder differs from xz"; exit 1; }
xz --format=lzma -d -c "$WORK/ours.lzma" | cmp -s - "$WORK/plain.bin" || { echo "xz cannot decode ours"; exit 1; }
echo "input ${MB} MiB: ours $(stat -c %s "$WORK/ours.lzma") bytes packed, xz $(stat -c %s "$WORK/xz.lzma")"
for _ in 1 2 3 4 5 6 7 8; do cat "$WORK/plain.bin"; done > "$WORK/prefix/drive_c/big.bin"
[ "$("$STEP" --md5 "$WORK/prefix" 'C:\big.bin' | tr A-F a-f)" = "$(md5sum < "$WORK/prefix/drive_c/big.bin" | cut -c1-32)" ] ||
    { echo "the MD5 differs from md5sum's"; exit 1; }

# Compressing takes seconds a run: no warm-up (the input was just written).
hyperfine --runs ${RUNS:-3} --export-markdown "$WORK/compress.md" \
    -n "compress" "'$STEP' --compress '$WORK/plain.bin' '$WORK/out.lzma'" \
    -n "xz" "xz --format=lzma $SETTINGS -T1 -c '$WORK/plain.bin' > '$WORK/out-xz.lzma'"
hyperfine --warmup 1 --runs ${RUNS:-5} --export-markdown "$WORK/decompress.md" \
    -n "decompress" "'$STEP' --decompress '$WORK/ours.lzma' '$WORK/out.bin'" \
    -n "xz -d" "xz --format=lzma -d -c '$WORK/ours.lzma' > '$WORK/out-xz.bin'"
hyperfine --warmup 1 --runs ${RUNS:-5} --export-markdown "$WORK/md5.md" \
    -n "file MD5" "'$STEP' --md5 '$WORK/prefix' 'C:\\big.bin'" \
    -n "md5sum" "md5sum '$WORK/prefix/drive_c/big.bin'"
cat "$WORK/compress.md" "$WORK/decompress.md" "$WORK/md5.md"
