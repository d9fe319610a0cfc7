#!/usr/bin/env bash
# The man pages: each one formats without a single warning from man and groff, and
# the pages of nightbeacon and nightbeacon-sim name every option their --help lists.
# Usage: man_test.sh MAN_DIR NIGHTBEACON NIGHTBEACON_SIM
set -u
Pages=$1
Failures=0
fail() {
    echo "FAIL: $*" >&2
    Failures=$((Failures + 1))
}

Count=0
for Page in "$Pages"/*.1; do
    [ -e "$Page" ] || break
    Count=$((Count + 1))
    Warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$Page" 2>&1 >/dev/null)
    [ -z "$Warnings" ] || fail "$(basename "$Page"): $Warnings"
    grep -q '@[A-Z_]*@' "$Page" && fail "$(basename "$Page") still holds a placeholder"
done
[ "$Count" -ge 2 ] || fail "only $Count man pages in $Pages"

# Every --long-option of a program's help appears in its page as formatted.
check_options() {
    local Program=$1 Page=$2 Text Option
    Text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E UTF-8 -l "$Page" 2>/dev/null | sed 's/\x1b\[[0-9;]*m//g; s/.\x08//g')
    for Option in $("$Program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -q -e "$Option" <<<"$Text" || fail "$(basename "$Page") does not mention $Option"
    done
}
check_options "$2" "$Pages/nightbeacon.1"
check_options "$3" "$Pages/nightbeacon-sim.1"

[ "$Failures" -eq 0 ] || exit 1
echo "man pages: $Count checked"
