#!/usr/bin/env bash
# The Windows build from this Debian machine: MinGW-w64 cross compiler, Qt for Windows built
# once from Debian's qt6-base source and cached outside the clone, the program and its tests
# cross-built into build/windows/, the tests run under Wine, the zip and the installer.
#
# Usage: scripts/windows.sh [all|deps|qt|gtest|build|tidy|test|e2e|package|installer|screenshot|bench]
#   all (default)  every step below in order, except screenshot and bench
#   qt             only make sure Qt for Windows is in the cache; prints its prefix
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
qt_patches_dir=$root/packaging/windows/qt-patches
qt_switches=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF
  -DQT_BUILD_TESTS=OFF
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++
  # Debian's source has no wintab; without direct2d the platform plugin does not link
  # with directwrite3.
  -DFEATURE_tabletevent=OFF
  -DFEATURE_direct2d=OFF
  -DFEATURE_directwrite3=OFF
  # Nothing the window needs. OpenGL stays: without it the Windows platform plugin of this
  # release does not compile (qwindowswindow.cpp uses QOpenGLStaticContext unguarded), and
  # it costs no DLL of its own.
  -DFEATURE_sql=OFF
  -DFEATURE_network=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_vulkan=OFF
  -DFEATURE_zstd=OFF
  -DFEATURE_jpeg=OFF
)

mkdir -p "$logs"

log() { printf '== windows: %s\n' "$*"; }
die() { printf 'windows.sh: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  else
    command -v sudo >/dev/null || die "need root or sudo for: $*"
    sudo "$@"
  fi
}

step_deps() {
  # The Linux side (tk4d9p-sim, Qt's host tools) first.
  "$root/scripts/setup-deps.sh" run
  local want=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis dpkg-dev
              qt6-base-dev-tools googletest perl python3 xvfb xauth imagemagick x11-utils
              xdotool zip qt6-translations-l10n)
  local missing=() pkg
  for pkg in "${want[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  # apt-get source needs a deb-src entry for the suite the binaries come from.
  local src_list=/etc/apt/sources.list.d/tk4d9p-deb-src.sources
  local need_update=0
  if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: $qt_src_version\$"; then
    local suite
    # shellcheck source=/dev/null  # the system's, not ours to check
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    as_root tee "$src_list" >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
  fi
  if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq || true
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    log "installing ${missing[*]}"
    mkdir -p "$logs"
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >"$logs/apt.log" 2>&1 ||
      { tail -n 20 "$logs/apt.log" >&2; die "apt-get install failed"; }
  fi
}

qt_key() {
  {
    echo "qt6-base $qt_src_version"
    printf '%s\n' "${qt_switches[@]}"
    cat "$toolchain"
    if [ -d "$qt_patches_dir" ]; then
      find "$qt_patches_dir" -name '*.patch' -print0 | sort -z | xargs -0r cat
    fi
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
  if [ -d "$qt_patches_dir" ]; then
    local p
    while IFS= read -r -d '' p; do
      patch -d "$src" -p1 --quiet <"$p" || die "patch $p does not apply"
    done < <(find "$qt_patches_dir" -name '*.patch' -print0 | sort -z)
  fi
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
  rm -rf "$prefix.partial"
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
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  local dirs=() d
  while IFS= read -r d; do dirs+=("$(winpath "$d")"); done < <(runtime_dirs)
  WINEPATH=$(IFS=';'; echo "${dirs[*]}")
  export WINEPATH
}

# A private X server for the programs that show their window (Wine's display driver).
xvfb_pid=""
start_xvfb() {
  local n display=""
  for n in $(seq 91 191); do
    [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ] && { display=$n; break; }
  done
  [ -n "$display" ] || die "no free X display number"
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$logs/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for n in $(seq 100); do xwininfo -root >/dev/null 2>&1 && return 0; sleep 0.05; done
  die "Xvfb did not start (log: $logs/xvfb.log)"
}

stop_xvfb() {
  [ -z "$xvfb_pid" ] || { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
  xvfb_pid=""
}

wine_start() {
  wine_env
  # Every Wine process of the run sees the same private display (Wine's desktop process
  # starts with the first of them and keeps the display it found); the tests draw offscreen.
  [ -n "$xvfb_pid" ] || start_xvfb
  if [ ! -f "$wine_prefix/system.reg" ]; then
    log "making the Wine prefix $wine_prefix"
    mkdir -p "$wine_prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  # One server for every program of this run; stopped when the script ends.
  wineserver -p >/dev/null 2>&1 || true
  trap 'wine_stop' EXIT
}

wine_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  stop_xvfb
}

# The wrapper CMake runs cross-built programs with (gtest discovery, ctest).
write_wine_wrapper() {
  mkdir -p "$out"
  cat >"$out/wine-run" <<WRAP
#!/usr/bin/env bash
# Runs a Windows program of build/windows under Wine (written by scripts/windows.sh).
export WINEPREFIX='$wine_prefix' WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
export WINEPATH='$(wine_env; echo "$WINEPATH")'
export WINEQT_QPA_PLATFORM=\${WINEQT_QPA_PLATFORM:-offscreen}
exec wine "\$@"
WRAP
  chmod +x "$out/wine-run"
}

step_build() {
  step_qt
  step_gtest
  write_wine_wrapper
  local qt gtest
  qt=$(qt_prefix)
  gtest=$(gtest_prefix)
  log "cross-building into $build_dir"
  cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DTK_WERROR=ON -DTK_BUILD_BENCH=ON \
    -DCMAKE_FIND_ROOT_PATH="$qt;$gtest" \
    -DCMAKE_PREFIX_PATH="$qt;$gtest" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$out/wine-run" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
    >"$out/configure.log" 2>&1 || { tail -n 40 "$out/configure.log" >&2; die "configure failed"; }
  cmake --build "$build_dir" >"$out/build.log" 2>&1 ||
    { grep -E ': error:|^FAILED:|undefined reference' "$out/build.log" | cut -c1-300 | head -n 30 >&2
      die "build failed (log: $out/build.log)"; }
}

# clang-tidy (the checks of .clang-tidy) over the Win32 sources, with the cross build's
# commands, clang aimed at MinGW and MinGW's headers; fails on any finding.
step_tidy() {
  command -v clang-tidy >/dev/null || { log "no clang-tidy: the Win32 sources are not checked"; return 0; }
  local gcc_dir findings
  gcc_dir=$(dirname "$($triple-g++-posix -print-libgcc-file-name)")
  # shellcheck disable=SC2015  # "|| true": grep finding nothing is a clean run
  findings=$(cd "$root" && git ls-files '*_win32.cpp' | xargs -r clang-tidy -p "$build_dir" --quiet \
    --extra-arg=-Wno-unknown-warning-option --extra-arg=--target=$triple --extra-arg=-nostdinc++ \
    --extra-arg=-isystem"$gcc_dir/include/c++" --extra-arg=-isystem"$gcc_dir/include/c++/$triple" \
    --extra-arg=-isystem"/usr/$triple/include" 2>/dev/null | grep -E '(warning|error):' | sort -u || true)
  [ -z "$findings" ] || { echo "$findings" >&2; die "clang-tidy findings in the Win32 sources"; }
  log "clang-tidy: the Win32 sources are clean"
}

version() { sed -n 's/^project(tk4d9p VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"; }

# ---- tests under Wine ----------------------------------------------------------------------

results=$out/test-results

# Counts the cases of the gtest XML reports given: prints "passed failed skipped".
count_results() {
  python3 - "$@" <<'PY'
import sys, xml.etree.ElementTree as ET
passed = failed = skipped = 0
for path in sys.argv[1:]:
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            failed += 1
        elif case.get("result") == "skipped" or case.find("skipped") is not None \
                or case.get("status") == "notrun":
            skipped += 1
        else:
            passed += 1
print(passed, failed, skipped)
PY
}

# Runs one Windows test program under Wine; its report goes to $results/<name>.xml and its
# output to <name>.log. A program that crashes or writes no report counts as one failure.
run_wine_test() {
  local exe=$1 name=$2
  shift 2
  local xml=$results/$name.xml
  rm -f "$xml"
  local rc=0
  (cd "$(dirname "$exe")" &&
    WINEQT_QPA_PLATFORM=offscreen timeout 600 wine "$exe" --gtest_output="xml:$(winpath "$xml")" \
      "$@" >"$results/$name.log" 2>&1) || rc=$?
  if [ ! -s "$xml" ]; then
    printf '<testsuites><testsuite name="%s"><testcase name="crashed (exit %s)"><failure/>' \
      "$name" "$rc" >"$xml"
    printf '</testcase></testsuite></testsuites>\n' >>"$xml"
  fi
  return 0
}

# Prints "<name>: N passed, M failed" for each report and the total; false on any failure.
report() {
  local xml p f k
  for xml in "$@"; do
    read -r p f k < <(count_results "$xml")
    printf '  %-28s %4d passed, %d failed%s\n' "$(basename "$xml" .xml)" "$p" "$f" \
      "$([ "$k" -gt 0 ] && echo ", $k skipped")"
    [ "$f" -eq 0 ] || grep -h -B1 -A6 'Failure$\|^\[  FAILED' "${xml%.xml}.log" 2>/dev/null |
      head -n 40 | sed 's/^/      /'
  done
  read -r p f k < <(count_results "$@")
  echo "$p passed, $f failed"
  [ "$f" -eq 0 ]
}

step_test() {
  wine_start
  mkdir -p "$results"
  local exes=() exe
  mapfile -t exes < <(find "$build_dir/tests" -name 'test_*.exe' \
    ! -name 'test_win32_end_to_end.exe' | sort)
  [ ${#exes[@]} -gt 0 ] || die "no test programs under $build_dir/tests"
  log "running ${#exes[@]} test programs under Wine"
  local pids=()
  for exe in "${exes[@]}"; do
    run_wine_test "$exe" "$(basename "$exe" .exe)" &
    pids+=($!)
  done
  wait "${pids[@]}"
  local xmls=()
  for exe in "${exes[@]}"; do xmls+=("$results/$(basename "$exe" .exe).xml"); done
  report "${xmls[@]}"
}

# ---- the simulator behind a COM port -------------------------------------------------------

# The port above COM9 on purpose: only the \\.\ form reaches it.
e2e_port=COM12
sim_link=$out/e2e/sim-port
linux_build=$out/linux-sim
sim_pid=""

build_linux_sim() {
  [ -x "$linux_build/tools/sim/tk4d9p-sim" ] || {
    cmake -S "$root" -B "$linux_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF >"$logs/linux-sim.log" 2>&1 ||
      { tail -n 20 "$logs/linux-sim.log" >&2; die "configuring tk4d9p-sim failed"; }
  }
  cmake --build "$linux_build" --target tk4d9p-sim >>"$logs/linux-sim.log" 2>&1 ||
    { tail -n 20 "$logs/linux-sim.log" >&2; die "building tk4d9p-sim failed"; }
}

# Wine maps the COM port to our link, which points at whichever simulator runs now. Wine
# reads the mapping when its server starts.
map_port() {
  mkdir -p "$(dirname "$sim_link")"
  [ -e "$sim_link" ] || ln -sfn /dev/null "$sim_link"
  local device="$wine_prefix/dosdevices/${e2e_port,,}"
  if [ "$(readlink "$device" 2>/dev/null)" != "$sim_link" ]; then
    wine reg add 'HKLM\Software\Wine\Ports' /v "$e2e_port" /t REG_SZ /d "$sim_link" /f >/dev/null
    wineserver -k >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 || true
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >/dev/null 2>&1 || true
  fi
  [ "$(readlink "$device" 2>/dev/null)" = "$sim_link" ] ||
    die "Wine did not map $e2e_port to $sim_link"
}

# Starts tk4d9p-sim with the arguments given and points the COM port at it.
start_sim() {
  stop_sim
  local outfile=$out/e2e/sim.out
  : >"$outfile"
  "$linux_build/tools/sim/tk4d9p-sim" "$@" >"$outfile" 2>"$out/e2e/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do
    [ -s "$outfile" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$out/e2e/sim.err" >&2; die "tk4d9p-sim ended"; }
    sleep 0.05
  done
  ln -sfn "$(head -n 1 "$outfile")" "$sim_link"
}

stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=""
  fi
}

step_e2e() {
  wine_start
  trap 'stop_sim; wine_stop' EXIT
  build_linux_sim
  map_port
  mkdir -p "$results"
  local exe=$build_dir/tests/windows/test_win32_end_to_end.exe eeprom=$out/e2e/module.eeprom
  rm -f "$eeprom"
  log "end-to-end under Wine: tk4d9p-sim behind $e2e_port"
  start_sim --baud 115200 --eeprom "$eeprom"
  TK_E2E_PORT=$e2e_port TK_E2E_BAUD=115200 run_wine_test "$exe" e2e-first-run \
    --gtest_filter='FirstRun.*'
  start_sim --baud 4800 --eeprom "$eeprom"
  TK_E2E_PORT=$e2e_port TK_E2E_BAUD=4800 run_wine_test "$exe" e2e-after-restart \
    --gtest_filter='AfterRestart.*'
  start_sim --no-pace --vanish-after 5 --replug-after 0
  TK_E2E_PORT=$e2e_port TK_E2E_BAUD=115200 run_wine_test "$exe" e2e-unplugged \
    --gtest_filter='Unplugged.*'
  stop_sim
  report "$results"/e2e-first-run.xml "$results"/e2e-after-restart.xml "$results"/e2e-unplugged.xml
}

# ---- the package ----------------------------------------------------------------------------

package_dir() { echo "$out/package/tk4d9p-$(version)-win64"; }

# Every DLL that a program or DLL of `dir` imports must be in `dir` or be one of Windows' own
# (those Wine has in system32, and the api-ms-win-* API sets that the loader resolves): a
# missing one would stop the program before its window.
check_imports() {
  local dir=$1 system32=$wine_prefix/drive_c/windows/system32 file dll absent=0
  while IFS= read -r -d '' file; do
    while read -r dll; do
      [ -e "$dir/$dll" ] && continue
      case "${dll,,}" in api-ms-win-* | ext-ms-win-*) continue ;; esac
      [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
      echo "windows.sh: ${file#"$dir"/} needs $dll, which is not in the package" >&2
      absent=1
    done < <($triple-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done < <(find "$dir" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  [ $absent -eq 0 ]
}

# shellcheck disable=SC2016  # $INSTDIR in the installer's lists is NSIS's, written as it stands
step_package() {
  wine_start  # for the list of Windows' own DLLs
  local qt dir v
  qt=$(qt_prefix)
  dir=$(package_dir)
  v=$(version)
  log "packaging $dir"
  rm -rf "$out/package"
  mkdir -p "$dir/platforms" "$dir/styles"
  cp "$build_dir/app/tk4d9p.exe" "$dir/"
  cp "$qt"/bin/Qt6{Core,Gui,Widgets}.dll "$dir/"
  local d
  while IFS= read -r d; do
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
      [ -e "$d/$dll" ] && cp "$d/$dll" "$dir/"
    done
  done < <(runtime_dirs)
  cp "$qt/plugins/platforms/qwindows.dll" "$dir/platforms/"
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$dir/styles/"
  # Qt's own texts in Chinese (context menus): the program looks in translations/ beside it.
  mkdir -p "$dir/translations"
  cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$dir/translations/"
  cp "$root/packaging/copyright" "$dir/COPYRIGHT.txt"
  sed 's/$/\r/' "$root/packaging/windows/README.txt" >"$dir/README.txt"
  find "$dir" \( -iname '*.exe' -o -iname '*.dll' \) -exec $triple-strip --strip-unneeded {} +
  check_imports "$dir" || die "the package misses DLLs"

  local zip=$out/tk4d9p-$v-win64.zip
  rm -f "$zip"
  (cd "$out/package" && find "$(basename "$dir")" -print0 | LC_ALL=C sort -z |
    xargs -0 touch -d '2000-01-01 00:00:00' &&
    find "$(basename "$dir")" -type f -print0 | LC_ALL=C sort -z | xargs -0 zip -q -9 -X "$zip")

  # The installer's lists of files: what to install, and exactly that to remove again.
  local lists=$out/package/files rel sub
  : >"$lists.install.nsh"
  : >"$lists.uninstall.nsh"
  while IFS= read -r -d '' rel; do
    sub=$(dirname "$rel")
    [ "$sub" = . ] && sub="" || sub="\\${sub//\//\\}"
    printf 'SetOutPath "$INSTDIR%s"\nFile "%s"\n' "$sub" "$dir/$rel" >>"$lists.install.nsh"
    printf 'Delete "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$lists.uninstall.nsh"
  done < <(cd "$dir" && find . -type f -printf '%P\0' | LC_ALL=C sort -z)
  while IFS= read -r -d '' rel; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$lists.uninstall.nsh"
  done < <(cd "$dir" && find . -mindepth 1 -type d -printf '%P\0' | LC_ALL=C sort -rz)
  echo 'SetOutPath "$INSTDIR"' >>"$lists.install.nsh"

  local setup=$out/tk4d9p-$v-setup.exe
  makensis -V2 -DVERSION="$v" -DOUTFILE="$setup" -DFILES="$lists" \
    "$root/packaging/windows/installer.nsi" >"$logs/makensis.log" 2>&1 ||
    { cat "$logs/makensis.log" >&2; die "makensis failed"; }
  log "$(basename "$zip"): $(du -k "$zip" | cut -f1) KiB, $(basename "$setup"): $(du -k "$setup" | cut -f1) KiB"
}

# Silent install, the installed program starts (with no DLL of the build tree on the path),
# silent uninstall leaves nothing behind.
step_installer() {
  wine_start
  local setup
  setup=$out/tk4d9p-$(version)-setup.exe
  [ -f "$setup" ] || die "no installer at $setup (run the package step)"
  local win_dir='C:\tk4d9p-test' dir="$wine_prefix/drive_c/tk4d9p-test"
  local menu="$wine_prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TK4D9P"
  local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TK4D9P'
  rm -rf "$dir"
  log "installer under Wine: silent install into $win_dir"
  # NSIS takes /D= unquoted and last: Wine quotes an argument with a space, so none here.
  wine "$setup" /S "/D=$win_dir" || die "the installer failed"
  { [ -f "$dir/tk4d9p.exe" ] && [ -f "$dir/platforms/qwindows.dll" ] &&
    [ -f "$dir/uninstall.exe" ]; } || die "the installer left no program in $dir"
  [ -f "$menu/TK4D9P.lnk" ] || die "no Start-menu entry at $menu"
  wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$(version)" ||
    die "no uninstall entry $key"

  # The installed program on its own, with its own platform plugin on a private X server and
  # no DLL of the build tree on the path: its window must show.
  (unset WINEPATH; cd "$dir" && exec wine "$win_dir\\tk4d9p.exe") >"$logs/installed-run.log" 2>&1 &
  local app=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^TK4D9P$' >/dev/null ||
    { cat "$logs/installed-run.log" >&2; die "the installed program showed no window"; }
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  log "the installed program showed its window"

  # The uninstaller copies itself away and returns at once; its copy removes the folder.
  wine "$win_dir\\uninstall.exe" /S || die "the uninstaller failed"
  for _ in $(seq 200); do
    [ -e "$dir" ] || [ -e "$menu" ] || break
    sleep 0.1
  done
  local left=0
  [ ! -e "$dir" ] || { echo "left behind: $(find "$dir")" >&2; left=1; }
  [ ! -e "$menu" ] || { echo "left behind: $menu" >&2; left=1; }
  ! wine reg query "$key" >/dev/null 2>&1 || { echo "left behind: $key" >&2; left=1; }
  [ $left -eq 0 ] || die "the uninstaller left things behind"
  log "uninstalled, nothing left behind"
}

# ---- the window under Wine and Xvfb, connected -----------------------------------------------

step_screenshot() {
  local output=${1:-$root/docs/screenshot-windows.png}
  for needed in Xvfb xwininfo xdotool import; do
    command -v "$needed" >/dev/null || die "the screenshot needs $needed"
  done
  wine_start
  trap 'stop_sim; wine_stop' EXIT
  build_linux_sim
  map_port

  start_sim --baud 115200 --status 3
  local exe
  exe=$(package_dir)/tk4d9p.exe
  [ -f "$exe" ] || exe=$build_dir/app/tk4d9p.exe
  (cd "$(dirname "$exe")" && exec wine "$exe") >"$logs/screenshot-run.log" 2>&1 &
  local app=$!
  local window
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^TK4D9P$' | head -n 1) ||
    { cat "$logs/screenshot-run.log" >&2; die "the window did not show"; }
  sleep 3  # the first device list refill (2 s)
  # The arrow of the device path list, then the last entry: the simulator's port.
  local width height
  read -r width height < <(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
  xdotool mousemove --window "$window" $((width * 357 / 1000)) $((height * 86 / 1000)) click 1
  sleep 1
  xdotool key End Return
  sleep 4  # connect and a few ticks of live values
  local geometry
  geometry=$(xwininfo -id "$window" |
    awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4}
         /Width:/ {w=$2} /Height:/ {h=$2} END {printf "%dx%d+%d+%d", w, h, x, y}')
  import -window root "$out/screen.png"
  mkdir -p "$(dirname "$output")"
  convert "$out/screen.png" -crop "$geometry" +repage "$output"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  log "screenshot: $output ($geometry)"
}

# ---- figures: the round trip and the poll tick under Wine ------------------------------------

# Prints bench/run's table rows. Usage: windows.sh bench [--quick]
step_bench() {
  local calls=2000 ticks=300
  [ "${1:-}" = --quick ] && { calls=300; ticks=50; }
  wine_start
  trap 'stop_sim; wine_stop' EXIT
  build_linux_sim
  map_port
  local exe=$build_dir/bench/bench_win32.exe
  [ -f "$exe" ] || die "no $exe (run the build step)"
  start_sim --no-pace
  (cd "$(dirname "$exe")" && wine "$exe" roundtrip "$e2e_port" "$calls")
  start_sim --baud 115200
  (cd "$(dirname "$exe")" && wine "$exe" tick "$e2e_port" 115200 "$ticks")
  stop_sim
}

main() {
  local what=${1:-all}
  shift || true
  case "$what" in
    all)
      step_deps
      step_build
      step_tidy
      local failed=0
      step_test || failed=1
      step_e2e || failed=1
      step_package
      step_installer
      [ $failed -eq 0 ] || die "Windows tests failed"
      log "passed"
      ;;
    deps) step_deps ;;
    qt) step_deps; step_qt; qt_prefix ;;
    gtest) step_deps; step_gtest ;;
    build) step_deps; step_build ;;
    tidy) step_tidy ;;
    test) step_test ;;
    e2e) step_e2e ;;
    package) step_package ;;
    installer) step_installer ;;
    screenshot) step_screenshot "$@" ;;
    bench) step_bench "$@" ;;
    *) echo "usage: $0 [all|deps|qt|gtest|build|tidy|test|e2e|package|installer|screenshot|bench]" >&2
       exit 2 ;;
  esac
}

main "$@"
