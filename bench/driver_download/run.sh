#!/bin/bash
# A 512 MiB driver package over loopback HTTPS: the driver updater's download
# (TLS verified, MD5 checked before the package takes its name) beside
# curl -o followed by md5sum, both served by openssl s_server -WWW with a CA
# made here. Wall times by hyperfine. Aim: within 1.2x.
#
#   bench/driver_download/run.sh [build dir]     (MIB=512 to change the size)
set -euo pipefail
# Absolute, as the script works in its own folder.
BUILD=$(cd "${1:-build}" && pwd)
FETCH="$BUILD/bench/driver_download_bench"
MIB=${MIB:-512}
WORK=$(mktemp -d /tmp/tavlo-driver-download-XXXXXX)
SERVER=
cleanup() { [ -z "$SERVER" ] || kill "$SERVER" 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
cd "$WORK"

# A CA and a certificate for 127.0.0.1 it signs.
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > leaf.ext
openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 \
  -extfile leaf.ext 2>/dev/null

mkdir www
head -c $((MIB * 1048576)) /dev/urandom > www/package.zip
MD5=$(md5sum www/package.zip | cut -c1-32)
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
(cd www && exec openssl s_server -quiet -accept "127.0.0.1:$PORT" -cert ../leaf.pem -key ../leaf.key -WWW) &
SERVER=$!
for _ in $(seq 100); do curl -sf --cacert ca.pem -o /dev/null -r 0-0 "https://127.0.0.1:$PORT/package.zip" && break; sleep 0.1; done
URL="https://127.0.0.1:$PORT/package.zip"

hyperfine --warmup 1 --runs ${RUNS:-5} --export-markdown times.md \
  --prepare "rm -rf '$WORK/ours' '$WORK/curl.bin'; mkdir -p '$WORK/ours'" \
  -n driver_download "'$FETCH' '$URL' '$MD5' '$WORK/ca.pem' '$WORK/ours'" \
  -n "curl -o + md5sum" "curl -sf --cacert '$WORK/ca.pem' -o '$WORK/curl.bin' '$URL' && md5sum '$WORK/curl.bin' >/dev/null"
cat times.md
