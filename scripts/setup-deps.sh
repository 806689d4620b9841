#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running, testing and packaging need, skipping
# those already present. Usage: scripts/setup-deps.sh [run|xvfb|test|package|ci|windows]
set -euo pipefail

# fonts-noto-cjk and python3-fonttools: the build cuts the Chinese faces it embeds from them.
# qt6-translations-l10n: Qt's own texts in Chinese (context menus).
# unicode-data: the list of default-ignorable characters that the tests (of the Linux and the
# Windows build) check the model id's cleaning against, read when the build is configured.
# libwayland-dev: the header of the Wayland calls the window makes natively under Wayland
# (app/window_frame_posix.cpp; the library is looked up at run time, not linked).
want=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libgl-dev
      fonts-noto-cjk python3-fonttools qt6-translations-l10n unicode-data libwayland-dev)
# The Wayland tests run the window under weston (its X11 back end inside Xvfb, so that
# xdotool can press the compositor's own shortcuts), natively (qt6-wayland) and through
# XWayland (xwayland); the accessibility tests read it through AT-SPI (pyatspi) in a private
# D-Bus session on Xvfb, driven with xdotool, and hear it through the Orca screen reader.
# mutter: the same Wayland tests under GNOME's compositor, nested in Xvfb, with GNOME's
# shortcuts (gsettings-desktop-schemas).
test_want=(googletest libgtest-dev libgmock-dev weston qt6-wayland xwayland
           xvfb xauth xdotool x11-utils dbus at-spi2-core python3-pyatspi orca procps
           mutter gsettings-desktop-schemas)
case "${1:-run}" in
  run) ;;
  # xvfb-run (scripts/run.sh without a desktop) needs both.
  xvfb) want+=(xvfb xauth) ;;
  test) want+=("${test_want[@]}") ;;
  # CPack's Debian generator needs file and dpkg-shlibdeps (dpkg-dev); the package is checked
  # with lintian, appstreamcli and desktop-file-validate.
  package) want+=(dpkg-dev file lintian appstream desktop-file-utils) ;;
  # The checks: git (the file lists), clang-format, clang-tidy, shellcheck.
  ci) want+=("${test_want[@]}" git libbenchmark-dev clang clang-format clang-tidy
             libclang-rt-14-dev xvfb xauth x11-utils xdotool imagemagick valgrind dpkg-dev file lintian
             appstream desktop-file-utils shellcheck) ;;
  # The Windows cross build (scripts/windows.sh): MinGW-w64, Wine, NSIS, the sources of Qt and
  # GoogleTest that it builds for Windows, and what its tests use (Xvfb and xdotool for the
  # windows under Wine, ImageMagick for the screenshot, osslsigncode for the signing).
  windows) want+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 nsis dpkg-dev
                  qt6-base-dev-tools googletest perl python3 xvfb xauth imagemagick x11-utils
                  xdotool zip unzip osslsigncode openssl qt6-translations-l10n clang-tidy) ;;
  *) echo "usage: $0 [run|xvfb|test|package|ci|windows]" >&2; exit 2 ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
fi

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  [ -z "$sudo" ] || command -v sudo >/dev/null ||
    { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq || true
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A deb-src entry for the suite the binaries come from: apt-get source needs one.
deb_src() {
  local suite
  # shellcheck source=/dev/null  # the system's, not ours to check
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  $sudo tee /etc/apt/sources.list.d/tk4d9p-deb-src.sources >/dev/null <<SRC || return 1
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $sudo apt-get update -qq || true
}
if [ "${1:-}" = windows ]; then
  apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Version:' || deb_src ||
    { echo "setup-deps.sh: could not add a deb-src entry for qt6-base" >&2; exit 1; }
fi

