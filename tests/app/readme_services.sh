#!/bin/sh
# Every web service address the program reads from settings.xml (a name
# ending in _URL or _HOST) is listed in the README's account of what leaves
# the machine. Arguments: the source folder.
src="$1"
missing=0
for name in $(grep -rho '"[A-Z0-9_]*_\(URL\|HOST\)\(_[A-Z0-9]*\)\?"' --include='*.cpp' \
                  "$src/app" "$src/common" "$src/maintenance" "$src/drivers" "$src/engine" | tr -d '"' | sort -u); do
    if ! grep -q "\`$name\`" "$src/README.md"; then
        echo "README.md does not list $name"
        missing=1
    fi
done
exit $missing
