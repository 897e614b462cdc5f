#!/bin/sh
# The tests keep to folders of their own: this records what the desktop of
# the user running them holds for Tavlo and the like (the user's systemd
# units, autostart entries and crontab), and later says whether it changed.
#   scripts/home-check.sh save FILE      record the state now
#   scripts/home-check.sh compare FILE   fail (exit 1), listing the change,
#                                        when the state differs from FILE
set -eu
config=${XDG_CONFIG_HOME:-$HOME/.config}

state() {
  for folder in "$config/systemd/user" "$config/autostart"; do
    echo "## $folder"
    if [ -d "$folder" ]; then
      # Names, kinds, link targets and contents: a rewritten file counts too.
      (cd "$folder" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r f; do
        if [ -L "$f" ]; then
          echo "link $f -> $(readlink "$f")"
        elif [ -d "$f" ]; then
          echo "folder $f"
        else
          echo "file $f $(md5sum <"$f" | cut -d' ' -f1)"
        fi
      done)
    fi
  done
  echo "## crontab -l"
  if command -v crontab >/dev/null 2>&1; then
    crontab -l 2>&1 || true
  else
    echo "(no crontab command)"
  fi
}

case ${1:-} in
save)
  state >"$2"
  ;;
compare)
  now=$(mktemp)
  state >"$now"
  if cmp -s "$2" "$now"; then
    rm -f "$now"
    echo "home check: the user's units, autostart entries and crontab are as before the tests"
    exit 0
  fi
  echo "home check FAILED: the tests changed the desktop of the user running them:"
  diff -u "$2" "$now" | tail -n +3 || true
  rm -f "$now"
  exit 1
  ;;
*)
  echo "usage: $0 save|compare FILE" >&2
  exit 2
  ;;
esac
