#!/usr/bin/env bash
# Installs the Debian 12 packages that building, running, testing and packaging need, skipping
# those already present. Usage: scripts/setup-deps.sh [run|xvfb|test|package|ci]
set -euo pipefail

# fonts-noto-cjk and python3-fonttools: the build cuts the Chinese faces it embeds from them.
# qt6-translations-l10n: Qt's own texts in Chinese (context menus). qt6-base-private-dev,
# libwayland-dev, wayland-protocols and libwayland-bin: the window's handling of a Wayland
# compositor's maximise and full-screen requests (app/window_states.h).
want=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libgl-dev
      fonts-noto-cjk python3-fonttools qt6-translations-l10n
      qt6-base-private-dev libwayland-dev wayland-protocols libwayland-bin)
# The Wayland test runs the window under a headless weston; the accessibility test reads it
# through AT-SPI (pyatspi) in a private D-Bus session on Xvfb, driven with xdotool.
test_want=(googletest libgtest-dev libgmock-dev weston qt6-wayland
           xvfb xauth xdotool dbus at-spi2-core python3-pyatspi)
case "${1:-run}" in
  run) ;;
  # xvfb-run (scripts/run.sh without a desktop) needs both.
  xvfb) want+=(xvfb xauth) ;;
  test) want+=("${test_want[@]}") ;;
  # CPack's Debian generator needs file and dpkg-shlibdeps (dpkg-dev); the package is checked
  # with lintian, appstreamcli and desktop-file-validate.
  package) want+=(dpkg-dev file lintian appstream desktop-file-utils) ;;
  ci) want+=("${test_want[@]}" libbenchmark-dev clang clang-format
             libclang-rt-14-dev xvfb xauth x11-utils xdotool imagemagick valgrind dpkg-dev file lintian
             appstream desktop-file-utils shellcheck) ;;
  *) echo "usage: $0 [run|xvfb|test|package|ci]" >&2; exit 2 ;;
esac

missing=()
for pkg in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq || true
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
