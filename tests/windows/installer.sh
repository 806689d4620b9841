#!/usr/bin/env bash
# The installer under Wine, silently, one case a run (one ctest test each; the install is the
# fixture win32_installed that the cases after it use, in the order of the list below):
#   old-windows  a Windows older than 10 1703 is refused, and nothing is installed
#   install      the program, its plugin, the uninstaller, the Start-menu entry and the
#                uninstall entry are there, with real dates and without the Vista style
#   upgrade      a silent upgrade closes the running program and replaces it
#   uninstall    the installed program starts on its own (no DLL of the build tree on the
#                path); the uninstaller closes it and leaves nothing behind
#
#   installer.sh CASE SETUP SESSION
# WINEPREFIX (and Wine's other settings) come from the test; SESSION is the Wine session's
# folder (wine_session.sh), which names the display.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 CASE SETUP SESSION" >&2; exit 2; }
case=$1 setup=$2 session=$3
fail() { echo "installer.sh $case: $*" >&2; exit 1; }
: "${WINEPREFIX:?the Wine prefix (the windows preset sets it)}"
[ -f "$session/display" ] || fail "no Wine session (the fixture win32_session starts it)"
DISPLAY=$(cat "$session/display")
export DISPLAY
[ -f "$setup" ] || fail "no installer at $setup (the fixture win32_package makes it)"
version=$(basename "$setup")
version=${version#tk4d9p-}
version=${version%-setup.exe}

win_dir='C:\tk4d9p-test' dir=$WINEPREFIX/drive_c/tk4d9p-test
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/TK4D9P"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TK4D9P'
log=$session/installed-run.log

# The Windows version the prefix reports (win10, win81, ...).
wine_version() {
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$1" /f >/dev/null 2>&1 </dev/null
}

# NSIS takes /D= unquoted and last: Wine quotes an argument with a space, so none here.
install() { wine "$setup" /S "/D=$win_dir"; }

# Starts the installed program as a user would and waits for its window; prints its pid.
start_installed() {
  (cd "$WINEPREFIX/drive_c" && exec wine "$win_dir\\tk4d9p.exe") >>"$log" 2>&1 </dev/null &
  local app=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^TK4D9P$' >/dev/null ||
    { cat "$log" >&2; fail "the installed program showed no window"; }
  echo "$app"
}

# Waits up to 30 s for process $1 to end.
ended() {
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

case $case in
  old-windows)
    rm -rf "$dir"
    wine_version win81
    rc=0
    install || rc=$?
    wine_version win10
    [ "$rc" -eq 3 ] || fail "on Windows 8.1 the installer exited $rc, not 3"
    [ ! -e "$dir" ] || fail "on Windows 8.1 the installer installed"
    ;;
  install)
    rm -rf "$dir"
    : >"$log"
    install || fail "the installer failed"
    { [ -f "$dir/tk4d9p.exe" ] && [ -f "$dir/platforms/qwindows.dll" ] &&
      [ -f "$dir/uninstall.exe" ]; } || fail "the installer left no program in $dir"
    [ -f "$menu/TK4D9P.lnk" ] || fail "no Start-menu entry at $menu"
    wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$version" ||
      fail "no uninstall entry $key"
    [ -z "$(find "$dir" -iname 'qwindowsvistastyle.dll')" ] ||
      fail "the Vista style plugin is installed"
    old=$(find "$dir" -type f ! -newermt '2001-01-01' | head -n 3)
    [ -z "$old" ] || fail "files with no real date: $old"
    ;;
  upgrade)
    app=$(start_installed)
    touch -d '2001-01-02' "$dir/tk4d9p.exe"
    install || fail "the upgrade failed"
    ended "$app" || fail "the upgrade left the program running"
    [ -n "$(find "$dir/tk4d9p.exe" -newermt '2001-01-03')" ] ||
      fail "the upgrade did not replace tk4d9p.exe"
    ;;
  uninstall)
    app=$(start_installed)
    # The uninstaller copies itself away and returns at once; its copy removes the folder.
    wine "$win_dir\\uninstall.exe" /S || fail "the uninstaller failed"
    ended "$app" || fail "the uninstaller left the program running"
    for _ in $(seq 300); do
      [ -e "$dir" ] || [ -e "$menu" ] || break
      sleep 0.1
    done
    # The uninstaller's copy in %TEMP% goes a moment after it has ended.
    temp=""
    for _ in $(seq 100); do
      temp=$(find "$WINEPREFIX/drive_c/users" -maxdepth 5 -name '~nsu*.tmp')
      [ -n "$temp" ] || break
      sleep 0.1
    done
    left=0
    [ ! -e "$dir" ] || { echo "left behind: $(find "$dir")" >&2; left=1; }
    [ ! -e "$menu" ] || { echo "left behind: $menu" >&2; left=1; }
    ! wine reg query "$key" >/dev/null 2>&1 || { echo "left behind: $key" >&2; left=1; }
    [ -z "$temp" ] || { echo "left behind: $temp" >&2; left=1; }
    [ $left -eq 0 ] || fail "the uninstaller left things behind"
    ;;
  *) fail "no such case (old-windows, install, upgrade, uninstall)" ;;
esac
echo "installer.sh $case: passed"
