#!/usr/bin/env bash
# Builds the Debian package (release build in build/package) and inspects it.
# Usage: scripts/package.sh   (prints the package path last)
set -euo pipefail
cd "$(dirname "$0")/.."
# A build directory of its own: the package holds the product only, built for /usr.
build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTK_WERROR=ON -DTK_BUILD_TESTS=OFF \
  -DTK_BUILD_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$build"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/tk4d9p_*.deb | head -n 1)
dpkg-deb --info "$deb"
contents=$(dpkg-deb --contents "$deb")
echo "$contents"
for f in ./usr/bin/tk4d9p ./usr/bin/module-sim ./usr/share/applications/tk4d9p.desktop \
         ./usr/share/doc/tk4d9p/copyright ./usr/share/man/man1/tk4d9p.1.gz \
         ./usr/share/icons/hicolor/scalable/apps/tk4d9p.svg ./usr/share/metainfo/io.github.tk4d9p.metainfo.xml; do
  grep -q " $f\$" <<<"$contents" || { echo "missing from the package: $f" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q libqt6serialport6 || { echo "Depends lacks Qt SerialPort" >&2; exit 1; }
if command -v lintian >/dev/null; then
  # Errors fail the check; warnings are shown.
  report=$(lintian --no-tag-display-limit "$deb" 2>/dev/null || true)
  [ -z "$report" ] || echo "$report"
  if grep -q '^E: ' <<<"$report"; then
    echo "lintian reports errors" >&2
    exit 1
  fi
fi
echo "$deb"
