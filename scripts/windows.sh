#!/usr/bin/env bash
# The Windows build from this Debian machine: MinGW-w64 cross compiler, Qt for Windows built
# once from Debian's qt6-base source and cached outside the clone, the program and its tests
# cross-built into build/windows/, the tests run under Wine, the zip and the installer.
#
# This script only prepares: it installs the packages, builds and caches Qt and GoogleTest for
# Windows, makes the Wine prefix and maps its COM port, writes the wrapper that runs Windows
# programs, builds the Linux simulator, and calls the windows presets. Every check (the tests,
# the end-to-end runs, the zip's DLL imports, the signing, the installer, the screenshot, the
# figures) is a test of `ctest --preset windows`, which starts its own X and Wine servers.
#
# Usage: scripts/windows.sh [all|deps|qt|gtest|prepare|build|tidy|test|screenshot|bench]
#   all (default)  deps, build, tidy, test
#   qt             only make sure Qt for Windows is in the cache; prints its prefix
#   prepare        what the presets expect under build/windows (Qt, GoogleTest, the Wine
#                  prefix and wrapper, the Linux simulator), without building
#   test [ARGS]    ctest --preset windows ARGS (e.g. -L installer)
#   screenshot [FILE]  the screenshot test, its picture copied to FILE
#                  (docs/screenshot-windows.png by default)
#   bench [--quick]    the figures under Wine (ctest -L bench, verbose; bench/run reads them)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

triple=x86_64-w64-mingw32
out=$root/build/windows
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/tk4d9p
toolchain=$root/cmake/mingw-w64-x86_64.cmake
logs=$out/logs

# The recipe of Qt for Windows. Everything that changes the result is in the cache key.
qt_src_version=6.4.2+dfsg-10
qt_switches=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  # Debian's source has no wintab; without direct2d the platform plugin does not link
  # with directwrite3.
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF
  # Only what the program and its tests link: Core, Gui, Widgets, Test, the Windows and
  # offscreen platform plugins, the Fusion style. Everything below is code the window never
  # runs, left out so that a cold build of Qt takes less than half as long.
  # -Os in place of Qt's -O3: a third less compile time and smaller DLLs; the window draws
  # a few dozen widgets.
  -DFEATURE_optimize_size=ON -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_sql=OFF
  -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
  -DFEATURE_movie=OFF -DFEATURE_pdf=OFF -DFEATURE_picture=OFF -DFEATURE_textodfwriter=OFF
  -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_sessionmanager=OFF
  -DFEATURE_systemtrayicon=OFF -DFEATURE_undocommand=OFF -DFEATURE_undostack=OFF
  -DFEATURE_undogroup=OFF -DFEATURE_undoview=OFF
  # The tool draws with Fusion; the Windows Vista style plugin would only be loaded and unused.
  -DFEATURE_style_windowsvista=OFF -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF
  -DFEATURE_dockwidget=OFF -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF
  -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF -DFEATURE_filedialog=OFF
  -DFEATURE_fscompleter=OFF -DFEATURE_inputdialog=OFF -DFEATURE_errormessage=OFF
  -DFEATURE_wizard=OFF -DFEATURE_columnview=OFF -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF
  -DFEATURE_keysequenceedit=OFF -DFEATURE_splashscreen=OFF -DFEATURE_toolbox=OFF
  -DFEATURE_syntaxhighlighter=OFF -DFEATURE_textbrowser=OFF -DFEATURE_treewidget=OFF
  -DFEATURE_tablewidget=OFF -DFEATURE_listwidget=OFF -DFEATURE_tabwidget=OFF -DFEATURE_mimetype=OFF
  -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF -DFEATURE_xmlstream=OFF
  -DFEATURE_process=OFF -DFEATURE_filesystemwatcher=OFF -DFEATURE_transposeproxymodel=OFF
  -DFEATURE_concatenatetablesproxymodel=OFF
  # 16-bit-per-channel and floating-point image formats (the raster engine's largest
  # objects); the window paints 8-bit ARGB.
  -DFEATURE_raster_64bit=OFF -DFEATURE_raster_fp=OFF
)

mkdir -p "$logs"

log() { printf '== windows: %s\n' "$*"; }
die() { printf 'windows.sh: %s\n' "$*" >&2; exit 1; }

# The packages (scripts/setup-deps.sh windows), the deb-src entry for Qt's source included.
step_deps() { "$root/scripts/setup-deps.sh" windows; }

qt_key() {
  {
    echo "qt6-base $qt_src_version"
    printf '%s\n' "${qt_switches[@]}"
    cat "$toolchain"
  } | sha256sum | cut -c1-12
}

qt_prefix() { echo "$cache_root/qt6-win64-$(qt_key)"; }

# Builds Qt for Windows into a temporary directory next to the cache entry and renames it
# into place when it is complete, so an interrupted build never looks like a cache hit.
step_qt() {
  local prefix
  prefix=$(qt_prefix)
  if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    log "Qt for Windows from the cache: $prefix"
    return 0
  fi
  mkdir -p "$cache_root" "$logs"
  local tmp
  tmp=$(mktemp -d "$cache_root/.build-qt6-win64-XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$tmp'" EXIT
  log "building Qt for Windows (qt6-base $qt_src_version) in $tmp"
  (cd "$tmp" && apt-get source -qq "qt6-base=$qt_src_version" >"$logs/qt-source.log" 2>&1) ||
    { cat "$logs/qt-source.log" >&2; die "apt-get source qt6-base failed"; }
  local src
  src=$(find "$tmp" -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
  [ -n "$src" ] || die "no qt6-base source tree in $tmp"
  cmake -S "$src" -B "$tmp/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$tmp/prefix" \
    "${qt_switches[@]}" >"$logs/qt-configure.log" 2>&1 ||
    { tail -n 40 "$logs/qt-configure.log" >&2; die "Qt configure failed (log: $logs/qt-configure.log)"; }
  cmake --build "$tmp/build" >"$logs/qt-build.log" 2>&1 ||
    { grep -A12 '^FAILED:' "$logs/qt-build.log" | grep -v '^ *|' | head -n 60 >&2
      die "Qt build failed (log: $logs/qt-build.log)"; }
  cmake --install "$tmp/build" >"$logs/qt-install.log" 2>&1 ||
    { tail -n 30 "$logs/qt-install.log" >&2; die "Qt install failed"; }
  # Qt records its install prefix nowhere that matters for CMake (its config files are
  # relocatable), so the finished prefix can move into place as it is.
  mv "$tmp/prefix" "$prefix"
  rm -rf "$tmp"
  trap - EXIT
  log "Qt for Windows cached at $prefix"
}

gtest_prefix() {
  local version
  version=$(dpkg-query -W -f='${Version}' googletest)
  echo "$cache_root/gtest-win64-$({ echo "googletest $version"; cat "$toolchain"; } |
    sha256sum | cut -c1-12)"
}

# GoogleTest from Debian's source package, built with the cross compiler; cached like Qt.
step_gtest() {
  local prefix
  prefix=$(gtest_prefix)
  [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  mkdir -p "$cache_root"
  local tmp
  tmp=$(mktemp -d "$cache_root/.build-gtest-win64-XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$tmp'" EXIT
  log "building GoogleTest for Windows"
  { cmake -S /usr/src/googletest -B "$tmp/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$tmp/prefix" &&
    cmake --build "$tmp/build" && cmake --install "$tmp/build"; } >"$tmp/build.log" 2>&1 ||
    { tail -n 40 "$tmp/build.log" >&2; die "GoogleTest build failed"; }
  mv "$tmp/prefix" "$prefix"
  rm -rf "$tmp"
  trap - EXIT
}

build_dir=$out/build
wine_prefix=$out/wine-prefix

# A Linux path as Wine's drive Z: sees it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The DLL folders the programs need when they run from the build tree: Qt's and the MinGW
# runtime's.
runtime_dirs() {
  local qt
  qt=$(qt_prefix)
  printf '%s\n' "$qt/bin" \
    "$(dirname "$($triple-g++-posix -print-file-name=libstdc++-6.dll)")" \
    "$(dirname "$($triple-g++-posix -print-file-name=libwinpthread-1.dll)")"
}

# Wine in a prefix of its own under build/windows, quiet, without the Mono and Gecko
# installers, finding the DLLs of the build tree.
wine_env() {
  export WINEPREFIX=$wine_prefix WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
  local dirs=() d
  while IFS= read -r d; do dirs+=("$(winpath "$d")"); done < <(runtime_dirs)
  WINEPATH=$(IFS=';'; echo "${dirs[*]}")
  export WINEPATH
}

# The wrapper CMake runs cross-built programs with (ctest), in the tests' Wine session.
write_wine_wrapper() {
  mkdir -p "$out"
  cat >"$out/wine-run" <<WRAP
#!/usr/bin/env bash
# Runs a Windows program of build/windows under Wine (written by scripts/windows.sh), in the
# session of X and Wine servers that ctest starts first (tests/windows/wine_session.sh).
session='$build_dir/wine-session'
[ -f "\$session/display" ] || { echo "wine-run: no Wine session in \$session; run the program" \
  "through ctest --preset windows (its fixture win32_session starts one)" >&2; exit 1; }
DISPLAY=\$(cat "\$session/display")
export DISPLAY WINEPREFIX='$wine_prefix' WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe=d'
export WINEPATH='$(wine_env; echo "$WINEPATH")'
# Wine hands a Windows program no QT_* variable of ours (they are Linux Qt's), only WINEQT_*
# ones, under the QT_* name: so a test's QT_* settings go over as WINEQT_*.
for name in \$(compgen -e); do
  case \$name in QT_*) export "WINE\$name=\${!name}" ;; esac
done
export WINEQT_QPA_PLATFORM=\${WINEQT_QPA_PLATFORM:-offscreen}
exec wine "\$@"
WRAP
  chmod +x "$out/wine-run"
}

# The port above COM9 on purpose: only the \\.\ form reaches it. The windows preset names the
# same port and link (TK_WINE_COM_PORT, TK_WINE_COM_LINK).
e2e_port=COM12
sim_link=$out/e2e/sim-port
linux_build=$out/linux-sim

build_linux_sim() {
  [ -x "$linux_build/tools/sim/tk4d9p-sim" ] || {
    cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF >"$logs/linux-sim.log" 2>&1 ||
      { tail -n 20 "$logs/linux-sim.log" >&2; die "configuring tk4d9p-sim failed"; }
  }
  cmake --build "$linux_build" --target tk4d9p-sim >>"$logs/linux-sim.log" 2>&1 ||
    { tail -n 20 "$logs/linux-sim.log" >&2; die "building tk4d9p-sim failed"; }
}

# The Wine prefix under build/windows: made once, playing the oldest Windows the package
# supports or newer (Wine's default is Windows 7, which the installer refuses), with the COM
# port mapped to our link, which the end-to-end tests point at whichever simulator runs.
# Wine reads the mapping when its server starts.
prepare_prefix() {
  wine_env
  if [ ! -f "$wine_prefix/system.reg" ]; then
    log "making the Wine prefix $wine_prefix"
    mkdir -p "$wine_prefix"
    wineboot -i >"$logs/wineboot.log" 2>&1 </dev/null ||
      { tail -n 20 "$logs/wineboot.log" >&2; die "wineboot -i failed"; }
    wineserver -w
  fi
  wine reg query 'HKCU\Software\Wine' /v Version 2>/dev/null </dev/null | grep -q win10 ||
    wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null </dev/null
  mkdir -p "$(dirname "$sim_link")"
  [ -e "$sim_link" ] || ln -sfn /dev/null "$sim_link"
  local device="$wine_prefix/dosdevices/${e2e_port,,}"
  if [ "$(readlink "$device" 2>/dev/null)" != "$sim_link" ]; then
    wine reg add 'HKLM\Software\Wine\Ports' /v "$e2e_port" /t REG_SZ /d "$sim_link" /f \
      >/dev/null </dev/null
    wineserver -k >/dev/null 2>&1 || true
    wine reg query 'HKLM\Software\Wine\Ports' >/dev/null </dev/null
  fi
  wineserver -k >/dev/null 2>&1 || true
  [ "$(readlink "$device" 2>/dev/null)" = "$sim_link" ] ||
    die "Wine did not map $e2e_port to $sim_link"
}

# What the windows presets expect under build/windows: Qt and GoogleTest for Windows (links
# into the cache), the Wine prefix and wrapper, and tk4d9p-sim built for this machine.
prepare_presets() {
  step_qt
  step_gtest
  write_wine_wrapper
  ln -sfn "$(qt_prefix)" "$out/qt"
  ln -sfn "$(gtest_prefix)" "$out/gtest"
  build_linux_sim
  prepare_prefix
}

step_build() {
  prepare_presets
  log "cross-building into $build_dir (cmake --preset windows)"
  cmake --preset windows >"$out/configure.log" 2>&1 ||
    { tail -n 40 "$out/configure.log" >&2; die "configure failed"; }
  cmake --build --preset windows >"$out/build.log" 2>&1 ||
    { grep -E ': error:|^FAILED:|undefined reference' "$out/build.log" | cut -c1-300 | head -n 30 >&2
      die "build failed (log: $out/build.log)"; }
}

# clang-tidy over the Win32 sources with the cross build's commands; fails on any finding and
# when clang-tidy is missing or does not run.
step_tidy() { "$root/scripts/check-tidy.sh" --win32 "$build_dir"; }

step_test() {
  log "ctest --preset windows $*"
  ctest --preset windows "$@"
}

main() {
  local what=${1:-all}
  shift || true
  case "$what" in
    all) step_deps; step_build; step_tidy; step_test; log "passed" ;;
    deps) step_deps ;;
    qt) step_deps; step_qt; qt_prefix ;;
    gtest) step_deps; step_gtest ;;
    prepare) prepare_presets ;;
    build) step_deps; step_build ;;
    tidy) step_tidy ;;
    test) step_test "$@" ;;
    screenshot)
      step_test -R '^win32_screenshot$'
      mkdir -p "$(dirname "${1:-$root/docs/screenshot-windows.png}")"
      cp "$build_dir/screenshot-windows.png" "${1:-$root/docs/screenshot-windows.png}" ;;
    bench)
      # The counts of the published figures unless --quick; the preset's short run again after.
      local full=ON
      [ "${1:-}" = --quick ] && full=OFF
      cmake --preset windows -DTK_WINE_BENCH_FULL=$full >/dev/null
      local status=0
      step_test -L '^bench$' --verbose -j 1 || status=$?
      cmake --preset windows >/dev/null
      return $status ;;
    *) echo "usage: $0 [all|deps|qt|gtest|prepare|build|tidy|test [ctest args]|screenshot [file]|bench [--quick]]" >&2
       exit 2 ;;
  esac
}

main "$@"
