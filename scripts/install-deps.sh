#!/bin/sh
# Installs every Debian package that the build, the program and the tests use.
set -eu
SUDO=
[ "$(id -u)" -eq 0 ] || SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
  build-essential g++ cmake ninja-build pkg-config git \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libsqlite3-dev sqlite3 liblzma-dev xz-utils libcurl4-openssl-dev libssl-dev openssl \
  libpugixml-dev libzip-dev libarchive-dev libarchive-tools p7zip-full \
  qt6-base-dev qt6-base-dev-tools libgl-dev xvfb openbox xdotool trayer xauth fonts-dejavu-core \
  ntfs-3g ntfs-3g-dev unzip zip attr liblnk-utils \
  wine wine64 fonts-wine gcab \
  libcpp-httplib-dev binutils-mingw-w64-x86-64 osslsigncode pciutils \
  libxml2-utils libmsiecf-utils python3 \
  hyperfine strace curl jdupes fdupes rdfind time clang-format \
  systemd desktop-file-utils
