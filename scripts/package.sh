#!/usr/bin/env bash
# Installs what is missing, builds the Debian package (release build in build/package, with
# Debian's hardening flags) and checks it: its contents, the desktop entry and AppStream
# metainfo (desktop-file-validate, appstreamcli validate --pedantic: nothing reported), and
# lintian (no errors, no hardening tags).
# Usage: scripts/package.sh   (prints the package path last)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh package

fail() {
  echo "$*" >&2
  exit 1
}

# The desktop entry and the metainfo first: they need no build.
desktop_report=$(desktop-file-validate packaging/tk4d9p.desktop 2>&1) ||
  fail "desktop-file-validate failed (exit $?): $desktop_report"
[ -z "$desktop_report" ] || fail "desktop-file-validate: $desktop_report"
appstream_report=$(appstreamcli validate --pedantic --no-net --no-color \
  packaging/io.github.tk4d9p.metainfo.xml 2>&1) ||
  fail "appstreamcli failed (exit $?): $appstream_report"
if grep -qE '^[EWIP]: ' <<<"$appstream_report"; then
  fail "appstreamcli validate --pedantic: $appstream_report"
fi

# Debian's hardening flags: PIE (the compiler's default on Debian), full RELRO with BIND_NOW,
# the strong stack protector, _FORTIFY_SOURCE and format checks.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
# Level 2 (Debian 12's) checks only the copies whose destination size the compiler knows;
# level 3 (dpkg's default from Debian 13 on) also those sized at run time, most of the tool's
# (through Qt's containers and the library's buffers).
cppflags=${cppflags/_FORTIFY_SOURCE=2/_FORTIFY_SOURCE=3}
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

# A build directory of its own: the package holds the product only, built for /usr.
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTK_WERROR=ON -DTK_BUILD_TESTS=OFF \
  -DTK_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(find "$build" -maxdepth 1 -name 'tk4d9p_*.deb' -printf '%T@ %p\n' | sort -n | tail -n 1 |
  cut -d' ' -f2-)
dpkg-deb --info "$deb"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for f in ./usr/bin/tk4d9p ./usr/bin/tk4d9p-sim ./usr/share/applications/tk4d9p.desktop \
         ./usr/share/doc/tk4d9p/copyright ./usr/share/man/man1/tk4d9p.1.gz \
         ./usr/share/man/man1/tk4d9p-sim.1.gz ./usr/share/icons/hicolor/48x48/apps/tk4d9p.png \
         ./usr/share/icons/hicolor/scalable/apps/tk4d9p.svg ./usr/share/metainfo/io.github.tk4d9p.metainfo.xml; do
  grep -q " $f\$" <<<"$contents" || fail "missing from the package: $f"
done
dpkg-deb --field "$deb" Depends | grep -q libqt6serialport6 || fail "Depends lacks Qt SerialPort"
dpkg-deb --field "$deb" Recommends | grep -q qt6-wayland || fail "Recommends lacks qt6-wayland"
# Depends is what dpkg-shlibdeps finds, each package once: no pin to one Qt release, and no
# Wayland library (X11 serves where Wayland is missing).
depends=$(dpkg-deb --field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
repeated=$(sort <<<"$depends" | uniq -d)
[ -z "$repeated" ] || fail "Depends names a package twice: $repeated"
if grep -qE '^(qt6-base-abi|libqt6wayland.*|libwayland.*)$' <<<"$depends"; then
  fail "Depends pins Qt or needs Wayland: $(dpkg-deb --field "$deb" Depends)"
fi
# A description line that starts with two spaces is shown verbatim (unwrapped, monospaced).
if dpkg-deb --field "$deb" Description | grep -q '^  '; then
  fail "the package description has a verbatim line (two leading spaces)"
fi

# Fortified: each program calls some of libc's checked functions (__memcpy_chk, ...); lintian
# looks at a few of them only.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in tk4d9p tk4d9p-sim; do
  symbols=$(readelf --dyn-syms -W "$unpacked/usr/bin/$program")
  grep -qE ' __[a-z]+_chk@' <<<"$symbols" ||
    fail "$program calls no fortified function: built without _FORTIFY_SOURCE?"
done

# -I shows the informational tags too, among them the hardening ones. Lintian fails by itself
# on an error tag; its report goes to stderr (CI keeps only that of this script).
status=0
report=$(lintian -I --tag-display-limit 0 "$deb") || status=$?
[ -z "$report" ] || echo "$report" >&2
[ "$status" -eq 0 ] || fail "lintian failed (exit $status)"
grep -q '^E: ' <<<"$report" && fail "lintian reports errors"
grep -q 'hardening-' <<<"$report" && fail "lintian reports missing hardening"
echo "$deb"
