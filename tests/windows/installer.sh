#!/usr/bin/env bash
# The installer under Wine, silently, one case a run (one ctest test each; the install is the
# fixture win32_installed that the cases after it use, in the order of the list below):
#   old-windows     a Windows older than 10 1703 is refused, and nothing is installed
#   refused-folder  a folder under one that everyone may change (and so rename and make
#                   again) is refused, and nothing is installed
#   install         into a folder made beforehand that everyone may write: the program, its
#                   plugin, the uninstaller, both Start-menu entries and the uninstall entry
#                   are there, with real dates and without the Vista style, and the folder
#                   has the install folder's rights (Wine shows them as the folder's mode)
#   close-politely  the setup helper, as the installer runs it, closes the running tool and
#                   simulator politely: a progress line for each, none that it ends one by force
#                   (Wine gives a program ended by force the same exit code as one that ended)
#   upgrade         a silent upgrade closes the running tool and simulator and replaces the
#                   program
#   uninstall       the installed program starts on its own (no DLL of the build tree on the
#                   path); the uninstaller closes it and leaves nothing behind: no program
#                   folder, Start-menu entries, desktop shortcut, uninstall entry, copy of
#                   itself, nor the user's empty simulators folder (the user's own files and
#                   another user's profile stay); its clean-up runs no program planted in
#                   %TEMP% under the names it uses
#
#   installer.sh CASE SETUP SESSION PLANTED HELPER
# WINEPREFIX (and Wine's other settings) come from the test; SESSION is the Wine session's
# folder (wine_session.sh), which names the display; PLANTED a program that marks that it ran
# (planted_program.cpp); HELPER the setup helper the installer carries.
set -euo pipefail
[ $# -eq 5 ] || { echo "usage: $0 CASE SETUP SESSION PLANTED HELPER" >&2; exit 2; }
case=$1 setup=$2 session=$3 planted=$4 helper=$5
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
  # Nothing of the shell that waits may hold the caller's output open.
  (cd "$WINEPREFIX/drive_c" && exec wine "$win_dir\\tk4d9p.exe") >>"$log" 2>&1 </dev/null &
  local app=$!
  timeout 60 xdotool search --sync --onlyvisible --name '^TK4D9P$' >/dev/null ||
    { cat "$log" >&2; fail "the installed program showed no window"; }
  echo "$app"
}

# Starts the installed simulator and waits for its first line (its pipe); prints the pid of the
# shell that waits for it, which writes $session/sim.rc when the simulator has ended.
start_installed_sim() {
  rm -f "$session/sim.rc"
  : >"$session/sim.out"
  (cd "$WINEPREFIX/drive_c" && wine "$win_dir\\tk4d9p-sim.exe" >"$session/sim.out"
   echo $? >"$session/sim.rc") >>"$log" 2>&1 </dev/null &
  local sim=$!
  for _ in $(seq 300); do
    [ -s "$session/sim.out" ] && break
    [ ! -f "$session/sim.rc" ] || { cat "$log" >&2; fail "the installed simulator ended"; }
    sleep 0.1
  done
  [ -s "$session/sim.out" ] || fail "the installed simulator printed no pipe"
  echo "$sim"
}

# The Wine user's folders, as Linux paths.
user_folder() { winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null </dev/null | tr -d '\r')"; }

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
  refused-folder)
    open=$WINEPREFIX/drive_c/tk4d9p-open
    rm -rf "$open"
    mkdir -m 0777 "$open"
    chmod 0777 "$open"
    rc=0
    wine "$setup" /S '/D=C:\tk4d9p-open\TK4D9P' || rc=$?
    [ "$rc" -ne 0 ] || fail "the installer installed under a folder everyone may change"
    [ ! -e "$open/TK4D9P/tk4d9p.exe" ] || fail "the refused folder got the program"
    rm -rf "$open"
    ;;
  install)
    rm -rf "$dir"
    : >"$log"
    # Made beforehand, writable by everyone (Wine gives the world bits to Everyone).
    mkdir -m 0777 "$dir"
    chmod 0777 "$dir"
    install || fail "the installer failed"
    mode=$(stat -c %a "$dir")
    [ $((0$mode & 0002)) -eq 0 ] ||
      fail "the install folder is still writable by everyone (mode $mode)"
    { [ -f "$dir/tk4d9p.exe" ] && [ -f "$dir/platforms/qwindows.dll" ] &&
      [ -f "$dir/uninstall.exe" ]; } || fail "the installer left no program in $dir"
    [ -f "$menu/TK4D9P.lnk" ] || fail "no Start-menu entry at $menu"
    # The prefix speaks English: the simulator's entry has its English name.
    [ -f "$menu/TK4D9P Module Simulator.lnk" ] ||
      fail "no Start-menu entry for the simulator: $(ls "$menu")"
    wine reg query "$key" /v DisplayVersion 2>/dev/null | grep -q "$version" ||
      fail "no uninstall entry $key"
    [ -z "$(find "$dir" -iname 'qwindowsvistastyle.dll')" ] ||
      fail "the Vista style plugin is installed"
    old=$(find "$dir" -type f ! -newermt '2001-01-01' | head -n 3)
    [ -z "$old" ] || fail "files with no real date: $old"
    ;;
  close-politely)
    app=$(start_installed)
    sim=$(start_installed_sim)
    printf '%s\r\n' 'name:tk4d9p.exe=TOOL' 'name:tk4d9p-sim.exe=SIMULATOR' \
      'closing=closing {name}' 'ending=ENDED BY FORCE {name}' >"$session/helper-texts.txt"
    rc=0
    said=$(wine "$helper" close "$win_dir" "$(winepath -w "$session/helper-texts.txt")" \
      --silent --ignore uninstall.exe </dev/null | iconv -f UTF-16LE -t UTF-8 | tr -d '\r\357\273\277') ||
      rc=$?
    ended "$app" || fail "the helper left the tool running"
    ended "$sim" || fail "the helper left the simulator running"
    [ "$rc" -eq 0 ] || fail "the helper failed ($rc): $said"
    grep -qx 'closing TOOL' <<<"$said" || fail "no progress line for the tool: $said"
    grep -qx 'closing SIMULATOR' <<<"$said" || fail "no progress line for the simulator: $said"
    ! grep -q 'ENDED BY FORCE' <<<"$said" || fail "a program was ended by force: $said"
    ;;
  upgrade)
    app=$(start_installed)
    sim=$(start_installed_sim)
    touch -d '2001-01-02' "$dir/tk4d9p.exe"
    install || fail "the upgrade failed"
    ended "$app" || fail "the upgrade left the program running"
    ended "$sim" || fail "the upgrade left the simulator running"
    [ -n "$(find "$dir/tk4d9p.exe" -newermt '2001-01-03')" ] ||
      fail "the upgrade did not replace tk4d9p.exe"
    ;;
  uninstall)
    # What the clean-up must not run: programs under the names it uses, in %TEMP%. (A .com
    # there would go first on Windows; Wine does not start a program of ours by that name.)
    temp_dir=$(user_folder TEMP)
    rm -f "$temp_dir"/*.ran
    for name in ping.exe cmd.exe; do cp "$planted" "$temp_dir/$name"; done
    # The user's simulators folder (empty), beside a file of the user's own; another user's.
    local_dir=$(user_folder LOCALAPPDATA)
    mkdir -p "$local_dir/tk4d9p/simulators"
    : >"$local_dir/tk4d9p/module.eeprom"
    other=$WINEPREFIX/drive_c/users/tk4d9p-other/AppData/Local/tk4d9p/simulators
    mkdir -p "$other"
    # The desktop shortcut the finish page offers (for every user).
    desktop=$WINEPREFIX/drive_c/users/Public/Desktop
    mkdir -p "$desktop"
    cp "$menu/TK4D9P.lnk" "$desktop/TK4D9P.lnk"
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
    [ ! -e "$desktop/TK4D9P.lnk" ] || { echo "left behind: $desktop/TK4D9P.lnk" >&2; left=1; }
    [ ! -e "$local_dir/tk4d9p/simulators" ] ||
      { echo "left behind: $local_dir/tk4d9p/simulators" >&2; left=1; }
    [ $left -eq 0 ] || fail "the uninstaller left things behind"
    [ -f "$local_dir/tk4d9p/module.eeprom" ] || fail "the uninstaller removed the user's file"
    [ -d "$other" ] || fail "the uninstaller removed another user's simulators folder"
    ran=$(find "$temp_dir" -maxdepth 1 -name '*.ran')
    [ -z "$ran" ] || fail "the clean-up ran a program planted in %TEMP%: $ran"
    rm -rf "$WINEPREFIX/drive_c/users/tk4d9p-other" "$local_dir/tk4d9p"
    for name in ping.exe cmd.exe; do rm -f "$temp_dir/$name"; done
    ;;
  *) fail "no such case (old-windows, refused-folder, install, close-politely, upgrade, uninstall)" ;;
esac
echo "installer.sh $case: passed"
