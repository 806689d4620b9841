#!/usr/bin/env bash
# The Windows build from this Debian machine: MinGW-w64 cross compiler, Qt for Windows built
# once from Debian's qt6-base source and cached outside the clone, the program and its tests
# cross-built into build/windows/, the tests run under Wine, the zip and the installer.
#
# The build itself is the windows presets (cmake, ctest and cpack --preset windows); this script
# installs the packages, builds and caches Qt for Windows, makes the Wine prefix, starts Xvfb
# and one Wine server, and calls the presets.
#
# Usage: scripts/windows.sh [all|deps|qt|gtest|prepare|build|tidy|test|package|signing|installer|screenshot|bench]
#   all (default)  every step below in order, except screenshot and bench
#   qt             only make sure Qt for Windows is in the cache; prints its prefix
#   prepare        what the presets expect under build/windows (Qt, GoogleTest, the Wine
#                  wrapper, the Linux simulator), without building
#   test [ARGS]    ctest --preset windows ARGS under Wine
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
  # Only what the program and its tests link: Core, Gui, Widgets, Test, the Windows and
  # offscreen platform plugins, the Fusion style. Everything below is code the window never
  # runs, left out so that a cold build of Qt takes less than half as long.
  # -Os in place of Qt's -O3: a third less compile time and smaller DLLs; the window draws
  # a few dozen widgets.
  -DFEATURE_optimize_size=ON
  -DINPUT_opengl=no
  -DFEATURE_vulkan=OFF
  -DFEATURE_sql=OFF
  -DFEATURE_network=OFF
  -DFEATURE_dbus=OFF
  -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF
  -DFEATURE_xml=OFF
  -DFEATURE_zstd=OFF
  -DFEATURE_jpeg=OFF
  -DFEATURE_gif=OFF
  -DFEATURE_ico=OFF
  -DFEATURE_movie=OFF
  -DFEATURE_pdf=OFF
  -DFEATURE_picture=OFF
  -DFEATURE_textodfwriter=OFF
  -DFEATURE_textmarkdownreader=OFF
  -DFEATURE_textmarkdownwriter=OFF
  -DFEATURE_sessionmanager=OFF
  -DFEATURE_systemtrayicon=OFF
  -DFEATURE_undocommand=OFF
  -DFEATURE_undostack=OFF
  -DFEATURE_undogroup=OFF
  -DFEATURE_undoview=OFF
  # The tool draws with Fusion; the Windows Vista style plugin would only be loaded and unused.
  -DFEATURE_style_windowsvista=OFF
  -DFEATURE_graphicsview=OFF
  -DFEATURE_mdiarea=OFF
  -DFEATURE_dockwidget=OFF
  -DFEATURE_calendarwidget=OFF
  -DFEATURE_datetimeedit=OFF
  -DFEATURE_colordialog=OFF
  -DFEATURE_fontdialog=OFF
  -DFEATURE_filedialog=OFF
  -DFEATURE_fscompleter=OFF
  -DFEATURE_inputdialog=OFF
  -DFEATURE_errormessage=OFF
  -DFEATURE_wizard=OFF
  -DFEATURE_columnview=OFF
  -DFEATURE_lcdnumber=OFF
  -DFEATURE_dial=OFF
  -DFEATURE_keysequenceedit=OFF
  -DFEATURE_splashscreen=OFF
  -DFEATURE_toolbox=OFF
  -DFEATURE_syntaxhighlighter=OFF
  -DFEATURE_textbrowser=OFF
  -DFEATURE_treewidget=OFF
  -DFEATURE_tablewidget=OFF
  -DFEATURE_listwidget=OFF
  -DFEATURE_tabwidget=OFF
  -DFEATURE_mimetype=OFF
  -DFEATURE_sharedmemory=OFF
  -DFEATURE_systemsemaphore=OFF
  -DFEATURE_xmlstream=OFF
  -DFEATURE_process=OFF
  -DFEATURE_filesystemwatcher=OFF
  -DFEATURE_transposeproxymodel=OFF
  -DFEATURE_concatenatetablesproxymodel=OFF
  # 16-bit-per-channel and floating-point image formats (the raster engine's largest
  # objects); the window paints 8-bit ARGB.
  -DFEATURE_raster_64bit=OFF
  -DFEATURE_raster_fp=OFF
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
              xdotool zip unzip osslsigncode openssl qt6-translations-l10n clang-tidy)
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
  wineserver -p >/dev/null 2>&1 </dev/null || true
  wine_session
  trap 'wine_stop' EXIT
  # The prefix plays the oldest Windows the package supports or newer (Wine's default is
  # Windows 7, which the installer refuses).
  wine reg query 'HKCU\Software\Wine' /v Version 2>/dev/null | grep -q win10 ||
    wine_version win10
}

# Sets the Windows version the prefix reports (win10, win81, ...).
wine_version() {
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$1" /f >/dev/null 2>&1 </dev/null
}

# Wine's own background processes (services.exe, winedevice.exe, ...) start with the first
# program of a server and stay as long as it runs, holding that program's output open: started
# here with no output, so that no test's output pipe stays open after the test (ctest would
# wait for it).
wine_session() { wine wineboot.exe >/dev/null 2>&1 </dev/null || true; }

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
# Wine hands a Windows program no QT_* variable of ours (they are Linux Qt's), only WINEQT_*
# ones, under the QT_* name: so a test's QT_* settings go over as WINEQT_*.
for name in \$(compgen -e); do
  case \$name in QT_*) export "WINE\$name=\${!name}" ;; esac
done
export WINEQT_QPA_PLATFORM=\${WINEQT_QPA_PLATFORM:-offscreen}
# Run by ctest without scripts/windows.sh: one server for the whole run (it stays a minute
# after the last program), whose background programs start here with no output, so that no
# test's output stays open after the test.
if wineserver -p60 >/dev/null 2>&1 </dev/null; then
  wine wineboot.exe >/dev/null 2>&1 </dev/null || true
fi
exec wine "\$@"
WRAP
  chmod +x "$out/wine-run"
}

# What the windows presets expect under build/windows: Qt and GoogleTest for Windows (links
# into the cache), the Wine wrapper, and tk4d9p-sim built for this machine.
prepare_presets() {
  step_qt
  step_gtest
  write_wine_wrapper
  ln -sfn "$(qt_prefix)" "$out/qt"
  ln -sfn "$(gtest_prefix)" "$out/gtest"
  build_linux_sim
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

version() { sed -n 's/^project(tk4d9p VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"; }

# ---- the simulator behind a COM port -------------------------------------------------------

# The port above COM9 on purpose: only the \\.\ form reaches it. The windows preset names the
# same port and link (TK_WINE_COM_PORT, TK_WINE_COM_LINK).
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
    wineserver -p >/dev/null 2>&1 </dev/null || true
    wine_session
  fi
  [ "$(readlink "$device" 2>/dev/null)" = "$sim_link" ] ||
    die "Wine did not map $e2e_port to $sim_link"
}

# Starts tk4d9p-sim with the arguments given and points the COM port at it.
start_sim() {
  stop_sim
  mkdir -p "$out/e2e"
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

# ---- tests under Wine ----------------------------------------------------------------------

# Every Windows test, the end-to-end runs against tk4d9p-sim behind the COM port included,
# through one Wine server and one private X server.
step_test() {
  wine_start
  map_port
  log "ctest --preset windows"
  ctest --preset windows "$@"
}

# ---- the package ----------------------------------------------------------------------------

# Every DLL that a program or DLL of `dir` imports must be in `dir` or be one of Windows' own
# (those Wine has in system32, and the api-ms-win-* API sets that the loader resolves): a
# missing one would stop the program before its window.
check_imports() {
  local dir=$1 system32=$wine_prefix/drive_c/windows/system32 file dll absent=0
  while IFS= read -r -d '' file; do
    while read -r dll; do
      [ -n "$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
      case "${dll,,}" in api-ms-win-* | ext-ms-win-*) continue ;; esac
      [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] && continue
      echo "windows.sh: ${file#"$dir"/} needs $dll, which is not in the package" >&2
      absent=1
    done < <($triple-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p')
  done < <(find "$dir" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
  [ $absent -eq 0 ]
}

step_package() {
  wine_start  # for the list of Windows' own DLLs
  log "cpack --preset windows"
  rm -rf "$build_dir/_CPack_Packages"
  cpack --preset windows >"$logs/cpack.log" 2>&1 ||
    { tail -n 40 "$logs/cpack.log" >&2; die "cpack failed (log: $logs/cpack.log)"; }
  grep '^sign.sh:' "$logs/cpack.log" | sort -u | sed 's/^/  /'
  local v zip setup
  v=$(version)
  zip=$build_dir/tk4d9p-$v-win64.zip
  setup=$build_dir/tk4d9p-$v-setup.exe
  { [ -f "$zip" ] && [ -f "$setup" ]; } || die "cpack made no $zip and $setup"
  local unpacked=$out/package
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  (cd "$unpacked" && unzip -q "$zip")
  check_imports "$unpacked/tk4d9p-$v-win64" || die "the package misses DLLs"
  log "$(basename "$zip"): $(du -k "$zip" | cut -f1) KiB, $(basename "$setup"): $(du -k "$setup" | cut -f1) KiB"
}

# ---- signing ----------------------------------------------------------------------------------

# The signing step with a certificate made here: a program signed by sign.sh verifies against
# it, a wrong password fails the step, and without a certificate the file stays as it was and
# the step says it skipped.
step_signing() {
  local exe=$build_dir/app/tk4d9p.exe
  [ -f "$exe" ] || die "no $exe (run the build step)"
  local tmp=$out/signing-test sign=$root/packaging/windows/sign.sh
  rm -rf "$tmp"
  mkdir -p "$tmp"
  log "signing with a certificate made for the test"
  openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj '/CN=TK4D9P test signing' \
    -addext extendedKeyUsage=codeSigning -keyout "$tmp/key.pem" -out "$tmp/cert.pem" 2>/dev/null
  printf 'test password\n' >"$tmp/pass"
  openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/cert.p12" \
    -passout file:"$tmp/pass"
  cp "$exe" "$tmp/a.exe"
  local said
  said=$(env -u TK_SIGN_PKCS12 "$sign" "$tmp/a.exe")
  grep -q 'signing skipped, no certificate given' <<<"$said" || die "sign.sh without a certificate said: $said"
  cmp -s "$exe" "$tmp/a.exe" || die "sign.sh without a certificate changed the file"
  TK_SIGN_PKCS12=$tmp/cert.p12 TK_SIGN_PASSWORD_FILE=$tmp/pass "$sign" "$tmp/a.exe" >/dev/null ||
    die "sign.sh failed with a good certificate"
  osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/a.exe" >"$tmp/verify.log" 2>&1 ||
    { cat "$tmp/verify.log" >&2; die "the signed program does not verify"; }
  cp "$exe" "$tmp/b.exe"
  printf 'wrong\n' >"$tmp/wrong"
  ! TK_SIGN_PKCS12=$tmp/cert.p12 TK_SIGN_PASSWORD_FILE=$tmp/wrong "$sign" "$tmp/b.exe" \
    >/dev/null 2>&1 || die "sign.sh passed with a wrong password"
  cmp -s "$exe" "$tmp/b.exe" || die "a failed signing changed the file"
  rm -rf "$tmp"
  log "signing: signed and verified; a wrong password fails; skipped with a message without one"
}

# ---- the installer under Wine ---------------------------------------------------------------

installer_fail() { echo "windows.sh: installer: $*" >&2; exit 1; }

# Starts the installed program as a user would and waits for its window; prints its pid.
start_installed() {
  local win_dir=$1
  (unset WINEPATH; cd "$wine_prefix/drive_c" && exec wine "$win_dir\\tk4d9p.exe") \
    >>"$logs/installed-run.log" 2>&1 &
  local app=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^TK4D9P$' >/dev/null ||
    { cat "$logs/installed-run.log" >&2; installer_fail "the installed program showed no window"; }
  echo "$app"
}

# Waits up to 30 s for process $1 to end.
ended() {
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# Install, upgrade and uninstall under Wine, silently, with the program running during the
# upgrade and the uninstall; the installed program starts on its own (no DLL of the build
# tree on the path); an old Windows is refused.
step_installer() {
  wine_start
  local v setup
  v=$(version)
  setup=$build_dir/tk4d9p-$v-setup.exe
  [ -f "$setup" ] || die "no installer at $setup (run the package step)"
  local win_dir='C:\tk4d9p-test' dir="$wine_prefix/drive_c/tk4d9p-test"
  local menu="$wine_prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TK4D9P"
  local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TK4D9P'
  rm -rf "$dir"
  : >"$logs/installed-run.log"
  (
    log "installer under Wine: a Windows older than 10 1703 is refused"
    wine_version win81
    local rc=0
    # NSIS takes /D= unquoted and last: Wine quotes an argument with a space, so none here.
    wine "$setup" /S "/D=$win_dir" || rc=$?
    wine_version win10
    [ "$rc" -eq 3 ] || installer_fail "on Windows 8.1 the installer exited $rc, not 3"
    [ ! -e "$dir" ] || installer_fail "on Windows 8.1 the installer installed"

    log "installer under Wine: silent install into $win_dir"
    wine "$setup" /S "/D=$win_dir" || installer_fail "the installer failed"
    { [ -f "$dir/tk4d9p.exe" ] && [ -f "$dir/platforms/qwindows.dll" ] &&
      [ -f "$dir/uninstall.exe" ]; } || installer_fail "the installer left no program in $dir"
    [ -f "$menu/TK4D9P.lnk" ] || installer_fail "no Start-menu entry at $menu"
    wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$v" ||
      installer_fail "no uninstall entry $key"
    [ -z "$(find "$dir" -iname 'qwindowsvistastyle.dll')" ] ||
      installer_fail "the Vista style plugin is installed"
    local old
    old=$(find "$dir" -type f ! -newermt '2001-01-01' | head -n 3)
    [ -z "$old" ] || installer_fail "files with no real date: $old"

    log "installer under Wine: a silent upgrade closes the running program and replaces it"
    local app
    app=$(start_installed "$win_dir")
    touch -d '2001-01-02' "$dir/tk4d9p.exe"
    wine "$setup" /S "/D=$win_dir" || installer_fail "the upgrade failed"
    ended "$app" || installer_fail "the upgrade left the program running"
    [ -n "$(find "$dir/tk4d9p.exe" -newermt '2001-01-03')" ] ||
      installer_fail "the upgrade did not replace tk4d9p.exe"

    log "installer under Wine: the installed program starts on its own; uninstall while it runs"
    app=$(start_installed "$win_dir")
    # The uninstaller copies itself away and returns at once; its copy removes the folder.
    wine "$win_dir\\uninstall.exe" /S || installer_fail "the uninstaller failed"
    ended "$app" || installer_fail "the uninstaller left the program running"
    for _ in $(seq 300); do
      [ -e "$dir" ] || [ -e "$menu" ] || break
      sleep 0.1
    done
    # The uninstaller's copy in %TEMP% goes a moment after it has ended.
    local left=0 temp=""
    for _ in $(seq 100); do
      temp=$(find "$wine_prefix/drive_c/users" -maxdepth 5 -name '~nsu*.tmp' 2>/dev/null)
      [ -n "$temp" ] || break
      sleep 0.1
    done
    [ ! -e "$dir" ] || { echo "left behind: $(find "$dir")" >&2; left=1; }
    [ ! -e "$menu" ] || { echo "left behind: $menu" >&2; left=1; }
    ! wine reg query "$key" >/dev/null 2>&1 || { echo "left behind: $key" >&2; left=1; }
    [ -z "$temp" ] || { echo "left behind: $temp" >&2; left=1; }
    [ $left -eq 0 ] || installer_fail "the uninstaller left things behind"
    log "uninstalled, nothing left behind"
  )
}

# ---- the window under Wine and Xvfb, connected -----------------------------------------------

step_screenshot() {
  local output=${1:-$root/docs/screenshot-windows.png}
  for needed in Xvfb xwininfo xdotool import; do
    command -v "$needed" >/dev/null || die "the screenshot needs $needed"
  done
  wine_start
  # The Windows simulator on its named pipe, at a rate the probe reaches only after four
  # others; its pipe is the last entry of the device path list, after the COM ports.
  local sim_out=$logs/screenshot-sim.out
  : >"$sim_out"
  wine "$build_dir/tools/sim/tk4d9p-sim.exe" --baud 9600 --status 3 >"$sim_out" 2>"$logs/screenshot-sim.err" &
  local win_sim=$!
  # shellcheck disable=SC2064
  trap "kill $win_sim 2>/dev/null || true; wine_stop" EXIT
  local _
  for _ in $(seq 100); do
    [ -s "$sim_out" ] && break
    kill -0 "$win_sim" 2>/dev/null || { cat "$logs/screenshot-sim.err" >&2; die "tk4d9p-sim.exe ended"; }
    sleep 0.1
  done
  log "the Windows simulator serves $(head -n 1 "$sim_out")"
  local exe
  exe=$out/package/tk4d9p-$(version)-win64/tk4d9p.exe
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
  kill "$app" "$win_sim" 2>/dev/null || true
  wait "$app" "$win_sim" 2>/dev/null || true
  log "screenshot: $output ($geometry)"
}

# ---- figures: the round trip and the poll tick under Wine ------------------------------------

# Prints bench/run's table rows. Usage: windows.sh bench [--quick]
step_bench() {
  local calls=2000 ticks=300 delay_ticks=30
  [ "${1:-}" = --quick ] && { calls=300; ticks=50; delay_ticks=5; }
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
  # Replies held back as a USB adapter holds them: the tick and the copies of requests.
  local baud delay n
  for baud in 115200 4800; do
    n=$delay_ticks
    [ "$baud" = 4800 ] && n=$((delay_ticks / 5 + 3))  # ticks of over 0.3 s each
    for delay in 0 16 24 32; do
      start_sim --baud "$baud" --delay "$delay"
      (cd "$(dirname "$exe")" && wine "$exe" delay "$e2e_port" "$baud" "$delay" "$n")
    done
  done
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
      step_package
      step_signing
      step_installer
      [ $failed -eq 0 ] || die "Windows tests failed"
      log "passed"
      ;;
    deps) step_deps ;;
    qt) step_deps; step_qt; qt_prefix ;;
    gtest) step_deps; step_gtest ;;
    prepare) prepare_presets ;;
    build) step_deps; step_build ;;
    tidy) step_tidy ;;
    test) step_test "$@" ;;
    package) step_package ;;
    signing) step_signing ;;
    installer) step_installer ;;
    screenshot) step_screenshot "$@" ;;
    bench) step_bench "$@" ;;
    *) echo "usage: $0 [all|deps|qt|gtest|prepare|build|tidy|test [ctest args]|package|signing|installer|screenshot|bench]" >&2
       exit 2 ;;
  esac
}

main "$@"
