#!/usr/bin/env bash
# The zip and the installer from the build tree (cpack; the ctest fixture win32_package),
# the zip unpacked into UNPACKED for the tests that look into it.
#   package.sh BUILD_DIR VERSION UNPACKED
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR VERSION UNPACKED" >&2; exit 2; }
build=$1 version=$2 unpacked=$3
fail() { echo "package.sh: $*" >&2; exit 1; }
cd "$build"
rm -rf _CPack_Packages "$unpacked"
zip=tk4d9p-$version-win64.zip setup=tk4d9p-$version-setup.exe
rm -f "$zip" "$setup"
cpack --config CPackConfig.cmake >cpack.log 2>&1 ||
  { tail -n 40 cpack.log >&2; fail "cpack failed (log: $build/cpack.log)"; }
{ grep '^sign.sh:' cpack.log || [ $? -eq 1 ]; } | sort -u
{ [ -f "$zip" ] && [ -f "$setup" ]; } || fail "cpack made no $zip and $setup"
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$build/$zip")
[ -f "$unpacked/tk4d9p-$version-win64/tk4d9p.exe" ] || fail "no tk4d9p.exe in $zip"
echo "package.sh: $zip $(du -k "$zip" | cut -f1) KiB, $setup $(du -k "$setup" | cut -f1) KiB"
