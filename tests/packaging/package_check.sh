#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package from the built tree, as `--target package` does, and checks it as a
# packager and a software centre would: lintian finds no error and no warning, the AppStream
# metadata and the desktop entry validate, the programs are stripped and their debug
# information is in the debug package, and everything the program needs is inside.
#   package_check.sh BUILD_DIR WORK_DIR
set -euo pipefail
# (No "producer | grep -q" below: grep -q leaves early, and pipefail would then report the
# producer's broken pipe as a failure.)

build_dir=$1
work=$2
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
cpack --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; exit 1; }
deb=$(echo "$work"/quillon_*.deb)
ddeb=$(echo "$work"/quillon-dbgsym_*.ddeb)
for package in "$deb" "$ddeb"; do
    [ -f "$package" ] || { echo "FAIL: cpack made no $package" >&2; exit 1; }
done
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
echo "debug package: $(basename "$ddeb"), $(stat -c %s "$ddeb") bytes"

# lintian as Debian's archive runs it, failing on any error or warning, with the informational
# tags shown for the log. As root it warns on its standard error about running as root, and
# checks all the same.
echo "== lintian"
status=0
lintian_out=$(lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" \
    2>"$work/lintian.err") || status=$?
echo "${lintian_out:-(nothing to report)}"
case $status in
    0) ;;
    2) fail "lintian reports errors or warnings" ;;
    *) cat "$work/lintian.err" >&2; fail "lintian could not check the package (exit $status)" ;;
esac

# Built hardened: none of lintian's hardening tags, which it shows as information only.
for tag in hardening-no-bindnow hardening-no-fortify-functions hardening-no-pie \
    hardening-no-relro; do
    ! grep -q "$tag" <<<"$lintian_out" || fail "lintian reports $tag"
done

echo "== control"
dpkg-deb --info "$deb"
control=$(dpkg-deb --field "$deb")
for line in 'Maintainer: .*<[^@>]+@[^@>]+\.[^@>]+>$' 'Suggests: amule \| amule-daemon$' \
    'Depends: .*libc6' 'Section: net$'; do
    grep -Eq "^$line" <<<"$control" || fail "control has no line matching: $line"
done
# The extended description: lines after the synopsis, each starting with a space.
[ "$(dpkg-deb --field "$deb" Description | tail -n +2 | grep -c '^ ')" -ge 4 ] ||
    fail "the description has no real extended part"
mkdir "$work/control"
dpkg-deb --control "$deb" "$work/control"
for script in preinst postinst prerm postrm config triggers; do
    [ ! -e "$work/control/$script" ] || fail "the package has a $script, and needs none"
done

echo "== contents"
root=$work/root
dpkg-deb --extract "$deb" "$root"
for file in usr/bin/quillon usr/bin/quillon-search usr/lib/quillon/quillon \
    usr/lib/quillon/libhelper.so usr/lib/quillon/libquillon-browser.so usr/lib/quillon/res/head1.png usr/lib/quillon/res/home.html \
    usr/lib/quillon/res/site-not-set.html usr/share/man/man1/quillon.1.gz \
    usr/share/man/man1/quillon-search.1.gz usr/share/applications/org.quillon.Quillon.desktop \
    usr/share/metainfo/org.quillon.Quillon.metainfo.xml \
    usr/share/icons/hicolor/64x64/apps/quillon.png \
    usr/share/icons/hicolor/128x128/apps/quillon.png usr/share/doc/quillon/copyright \
    usr/share/doc/quillon/changelog.gz; do
    [ -e "$root/$file" ] || fail "missing in the package: $file"
done
[ "$(readlink -f "$root/usr/bin/quillon")" = "$(readlink -f "$root/usr/lib/quillon/quillon")" ] ||
    fail "usr/bin/quillon does not lead to usr/lib/quillon/quillon"
# The pictures of every size the icon theme names.
for dir in "$root"/usr/share/icons/hicolor/*x*/apps; do
    size=$(basename "$(dirname "$dir")")
    actual=$(file -b "$dir/quillon.png" | grep -Eo '[0-9]+ x [0-9]+' | tr -d ' ') || true
    [ "$actual" = "$size" ] || fail "the $size icon is $actual"
done
# The changelog tells of this version first.
latest=$(zcat "$root/usr/share/doc/quillon/changelog.gz" | sed -n 1p)
grep -q "^quillon ($(dpkg-deb --field "$deb" Version)) " <<<"$latest" ||
    fail "the changelog does not begin with this version: $latest"

echo "== stripped programs, debug information apart"
mkdir "$work/debug"
dpkg-deb --extract "$ddeb" "$work/debug"
# Each program as packaged, as built, and where its debug information went.
declare -A built=([usr/lib/quillon/quillon]=app/quillon
    [usr/lib/quillon/libhelper.so]=app/libhelper.so
    [usr/lib/quillon/libquillon-browser.so]=app/libquillon-browser.so
    [usr/bin/quillon-search]=cli/quillon-search)
for elf in "${!built[@]}"; do
    description=$(file -b "$root/$elf")
    grep -q ', stripped' <<<"$description" || fail "$elf is not stripped: $description"
    build_id=$(grep -Eo 'BuildID\[sha1\]=[0-9a-f]+' <<<"$description" | cut -d= -f2) || true
    debug=usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
    if [ -z "$build_id" ] || [ ! -f "$work/debug/$debug" ]; then
        fail "$elf: no /$debug in the debug package"
    elif ! grep -q '\.debug_info' <<<"$(readelf -S "$work/debug/$debug" 2>/dev/null)"; then
        fail "$elf: /$debug holds no debug information"
    fi
    printf '%-29s %9s bytes; built %9s, debug information %9s\n' "$elf" \
        "$(stat -c %s "$root/$elf")" "$(stat -c %s "$build_dir/${built[$elf]}")" \
        "$(stat -c %s "$work/debug/$debug" 2>/dev/null || echo -)"
done
grep -q 'NEEDED.*libc\.so' <<<"$(readelf -d "$root/usr/lib/quillon/libhelper.so")" ||
    fail "libhelper.so does not name libc as needed"

echo "== hardening"
# What hardening-check looks for: read-only relocations (a GNU_RELRO segment) bound at start
# (BIND_NOW), programs that load anywhere (PIE), and libc's checked variants of string and
# memory calls (__*_chk) wherever a call that has one is made at all.
fortifiable='memcpy|memmove|memset|mempcpy|stpcpy|stpncpy|strcpy|strncpy|strcat|strncat|'
fortifiable+='sprintf|snprintf|vsprintf|vsnprintf|printf|fprintf|vprintf|vfprintf|read|pread|'
fortifiable+='recv|recvfrom|readlink|getcwd|realpath|fgets|fread|wcscpy|wmemcpy|poll|ppoll'
for elf in "${!built[@]}"; do
    dynamic=$(readelf -dW "$root/$elf")
    symbols=$(readelf --dyn-syms -W "$root/$elf" |
        awk '$7 == "UND" {sub(/@.*/, "", $8); print $8}')
    grep -q 'GNU_RELRO' <<<"$(readelf -lW "$root/$elf")" || fail "$elf: no RELRO"
    grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$elf: not bound at start (BIND_NOW)"
    if [[ $elf != *.so ]]; then
        grep -q 'Type: *DYN' <<<"$(readelf -hW "$root/$elf")" &&
            grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$elf: not a position-independent program"
    fi
    if ! grep -Eq '^__.*_chk$' <<<"$symbols" && grep -Eqx "$fortifiable" <<<"$symbols"; then
        fail "$elf: calls $(grep -Ex "$fortifiable" <<<"$symbols" | head -n 3 | tr '\n' ' ')" \
            "without any fortified variant"
    fi
    echo "$elf: RELRO, BIND_NOW$([[ $elf == *.so ]] || echo ", PIE"), fortified calls:" \
        "$(grep -Ec '^__.*_chk$' <<<"$symbols" || true)"
done

echo "== desktop entry and AppStream metadata"
desktop-file-validate "$root/usr/share/applications/org.quillon.Quillon.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic \
    "$root/usr/share/metainfo/org.quillon.Quillon.metainfo.xml" ||
    fail "appstreamcli validate (errors or warnings)"
appstreamcli validate-tree --no-net "$root" || fail "appstreamcli validate-tree"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "the package is clean"
