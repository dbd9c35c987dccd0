#!/usr/bin/env bash
# The Debian package as `cpack -G DEB` makes it from this build: its file list, its control
# data (dependencies found by dpkg-shlibdeps), the unit and menu entry naming the installed
# programs, and the programs and man pages out of it working. Nothing is installed.
# Usage: test_deb.sh BUILD-DIR
set -u
build=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/tool/common.sh
source "$here/../tool/common.sh"

if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    bad "cpack -G DEB failed: $(tail -3 "$work/cpack.log")"
    finish "package"
fi
deb=$(ls "$work"/out/klangsieb_*.deb 2>/dev/null)
arch=$(dpkg --print-architecture)
[[ "$(basename "$deb")" =~ ^klangsieb_[0-9][^_]*_${arch}\.deb$ ]] && ok "made $(basename "$deb")" ||
    bad "package file '$deb'"

expected="usr/bin/klangsieb
usr/bin/klangsieb-file
usr/bin/klangsieb-live
usr/lib/systemd/user/klangsieb-live.service
usr/share/applications/klangsieb.desktop
usr/share/bash-completion/completions/klangsieb
usr/share/bash-completion/completions/klangsieb-file
usr/share/bash-completion/completions/klangsieb-live
usr/share/doc/klangsieb/README.md
usr/share/icons/hicolor/128x128/apps/klangsieb.png
usr/share/klangsieb/lang/deutsch.lng
usr/share/klangsieb/lang/english.lng
usr/share/man/man1/klangsieb-file.1.gz
usr/share/man/man1/klangsieb-live.1.gz
usr/share/man/man1/klangsieb.1.gz"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\//, "", $6); print $6}' | sort)
[ "$files" = "$expected" ] && ok "the files: $(wc -l <<<"$files")" ||
    bad "the files differ: $(diff <(echo "$expected") <(echo "$files") | grep '^[<>]' | xargs)"

info=$(dpkg-deb --info "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = klangsieb ] && [ "$(field Architecture)" = "$arch" ] &&
    ok "Package klangsieb, Architecture $arch" || bad "control: $(field Package) $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libstdc++6 libqt6widgets6 libasound2 libsndfile1 libsoxr0 libfftw3-double3; do
    [[ ", $depends," == *", $lib "* ]] || bad "Depends lacks $lib: $depends"
done
[[ "$depends" != *"-dev"* ]] && ok "Depends: $depends" || bad "Depends names a -dev package: $depends"

dpkg-deb -x "$deb" "$work/root"
grep -qx "ExecStart=/usr/bin/klangsieb-live \$KLANGSIEB_LIVE_OPTIONS" \
    "$work/root/usr/lib/systemd/user/klangsieb-live.service" &&
    ok "the unit starts /usr/bin/klangsieb-live" ||
    bad "the unit: $(grep ExecStart "$work/root/usr/lib/systemd/user/klangsieb-live.service")"
grep -qx "Exec=klangsieb" "$work/root/usr/share/applications/klangsieb.desktop" &&
    ok "the menu entry starts klangsieb" || bad "the menu entry's Exec"
for p in klangsieb klangsieb-file klangsieb-live; do
    v=$(env -u DISPLAY -u WAYLAND_DISPLAY "$work/root/usr/bin/$p" --version 2>&1)
    [[ "$v" == "$p "* ]] && ok "$v" || bad "$p --version from the package: '$v'"
done
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$work/root/usr/share/man/man1/klangsieb-file.1.gz" 2>&1)
grep -q "EXIT STATUS" <<<"$page" && ok "man klangsieb-file from the package" ||
    bad "man klangsieb-file: $(head -3 <<<"$page")"

finish "package"
