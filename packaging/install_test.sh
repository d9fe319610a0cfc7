#!/usr/bin/env bash
# make install's tree and make package's .deb, tried from scratch roots: the programs,
# man pages, docs and examples where they belong; the package named
# nightbeacon_VERSION_ARCH.deb with its library dependencies declared, clean by lintian,
# unpacked with dpkg -x, and its nightbeacon --help, every program's --version and
# nightbeacon-sim run of an example from there.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -u
Build=$(realpath "$1")
Source=$(realpath "$2")
Work=$(mktemp -d /tmp/nightbeacon-install-XXXXXX)
trap 'rm -rf "$Work"' EXIT
Failures=0
fail() {
    echo "FAIL: $*" >&2
    Failures=$((Failures + 1))
}

# ---- cmake --install with a prefix (make install PREFIX=...) -------------------------
cmake --install "$Build" --prefix "$Work/prefix" >/dev/null || fail "cmake --install failed"
for File in bin/nightbeacon bin/nightbeacon-sim share/man/man1/nightbeacon.1.gz share/man/man1/nightbeacon-sim.1.gz \
    share/doc/nightbeacon/README.md share/doc/nightbeacon/copyright share/doc/nightbeacon/changelog.gz share/doc/nightbeacon/docs/70-nightbeacon.rules \
    share/doc/nightbeacon/docs/scenarios.md share/doc/nightbeacon/examples/short-night.scn; do
    [ -e "$Work/prefix/$File" ] || fail "make install left out $File"
done
[ -x "$Work/prefix/bin/nightbeacon" ] || fail "nightbeacon is not executable"
[ -e "$Work/prefix/share/doc/nightbeacon/docs/man" ] && fail "the man page sources went into the docs"
# Every link of the installed README to a file of its own (docs, the picture) leads to one.
for Link in $(grep -o '\](\([^)#:]*\))' "$Work/prefix/share/doc/nightbeacon/README.md" | sed 's/^](//; s/)$//'); do
    [ -e "$Work/prefix/share/doc/nightbeacon/$Link" ] || fail "the installed README links to $Link, which is not there"
done
find "$Work/prefix" -name '*test*' | grep -q . && fail "a test was installed: $(find "$Work/prefix" -name '*test*')"

# ---- the Debian package --------------------------------------------------------------
Version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$Build/CPackConfig.cmake")
Arch=$(dpkg --print-architecture)
(cd "$Build" && cpack --config CPackConfig.cmake -B "$Work/package" >"$Work/cpack.log" 2>&1) ||
    { cat "$Work/cpack.log" >&2; fail "cpack failed"; }
Deb="$Work/package/nightbeacon_${Version}_${Arch}.deb"
if [ ! -f "$Deb" ]; then
    fail "no $(basename "$Deb"); the package folder holds: $(ls "$Work/package")"
else
    Depends=$(dpkg-deb -f "$Deb" Depends)
    for Library in libsdl2 libgpiod libtinfo libc6; do
        grep -q "$Library" <<<"$Depends" || fail "Depends does not name $Library: $Depends"
    done
    dpkg -x "$Deb" "$Work/root" || fail "dpkg -x failed"
    Bin="$Work/root/usr/bin"
    "$Bin/nightbeacon" --help >"$Work/help" 2>&1 </dev/null || fail "nightbeacon --help from the package: $?"
    grep -q -- '--leds OUTPUT' "$Work/help" || fail "the packaged nightbeacon's help: $(cat "$Work/help")"
    mkdir -p "$Work/night"
    (cd "$Work/night" && "$Bin/nightbeacon-sim" "$Work/root/usr/share/doc/nightbeacon/examples/short-night.scn" \
        >screen 2>err)
    Code=$?
    [ "$Code" -eq 0 ] || fail "nightbeacon-sim from the package ended with $Code: $(cat "$Work/night/err")"
    tail -1 "$Work/night/somna.out" 2>/dev/null | grep -q 'File Closed' ||
        fail "the packaged nightbeacon-sim left no closed log: $(ls "$Work/night")"
    mkdir -p "$Work/built"
    (cd "$Work/built" && "$Build/platform/sim/nightbeacon-sim" "$Source/examples/short-night.scn" >screen 2>/dev/null)
    cmp -s "$Work/night/screen" "$Work/built/screen" ||
        fail "the packaged simulator's screen differs from the built one's"
    [ -e "$Work/root/usr/share/man/man1/nightbeacon.1.gz" ] || fail "the package has no man page"
    # Every program names its version, the package's.
    for Program in nightbeacon nightbeacon-sim nightbeacon-report nightbeacon-whatif; do
        [ -x "$Bin/$Program" ] || continue
        Said=$("$Bin/$Program" --version 2>&1 </dev/null)
        [ "$Said" = "$Program $Version" ] || fail "$Program --version says: $Said"
    done
    # Like any Debian package: lintian finds nothing, not even a warning.
    Lintian=$(lintian --tag-display-limit 0 "$Deb" 2>&1 | grep -v 'running with root privileges')
    [ -z "$Lintian" ] || fail "lintian: $Lintian"
fi

[ "$Failures" -eq 0 ] || exit 1
echo "install and package: $(basename "$Deb") checked"
