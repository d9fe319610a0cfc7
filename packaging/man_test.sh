#!/usr/bin/env bash
# The man pages: every one in the sources (also those of tools this build lacks)
# formats without a single warning from man and groff, the pages the build made hold
# no placeholder, and the pages of nightbeacon, nightbeacon-sim and the night tools
# named name every option their --help lists.
# Usage: man_test.sh SOURCE_MAN_DIR BUILT_MAN_DIR NIGHTBEACON NIGHTBEACON_SIM [NAME=TOOL...]
set -u
Sources=$1
Pages=$2
Work=$(mktemp -d /tmp/nightbeacon-man-XXXXXX)
trap 'rm -rf "$Work"' EXIT
Failures=0
fail() {
    echo "FAIL: $*" >&2
    Failures=$((Failures + 1))
}

Count=0
for Source in "$Sources"/*.1; do
    [ -e "$Source" ] || break
    Count=$((Count + 1))
    Page="$Work/$(basename "$Source")"
    sed 's/@PROJECT_VERSION@/0.0.0/g' "$Source" >"$Page"
    Warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$Page" 2>&1 >/dev/null)
    [ -z "$Warnings" ] || fail "$(basename "$Page"): $Warnings"
done
[ "$Count" -ge 4 ] || fail "only $Count man pages in $Sources"
for Page in "$Pages"/*.1; do
    grep -q '@[A-Z_]*@' "$Page" && fail "$(basename "$Page") still holds a placeholder"
done

# Every --long-option of a program's help appears in its page as formatted.
check_options() {
    local Program=$1 Page=$2 Text Option
    Text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$Page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
    for Option in $("$Program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -e "$Option" <<<"$Text" || fail "$(basename "$Page") does not mention $Option"
    done
}
check_options "$3" "$Pages/nightbeacon.1"
check_options "$4" "$Pages/nightbeacon-sim.1"
# The night tools, when the build has them: NAME=PROGRAM after the fourth argument.
for Tool in "${@:5}"; do
    check_options "${Tool#*=}" "$Pages/${Tool%%=*}.1"
done

[ "$Failures" -eq 0 ] || exit 1
echo "man pages: $Count checked"
