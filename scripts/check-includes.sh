#!/usr/bin/env bash
# Fails if a source file includes a folder that its own folder may not depend on (the layer
# table in the README's Layout section), or a Qt header from a module its folder may not use.
# Every target exports the top of the tree as include path, so only this check keeps the
# layers apart. tests/, bench/ and fuzz/ may include anything.
#
# Fails too if a preprocessor condition tests for a platform (__linux__, _WIN32, __APPLE__,
# Q_OS_*, ...) anywhere but in a file named for its system: *_posix, or *_<system> for each
# system that the top CMakeLists.txt names (TK_SYSTEM_Linux linux, ...). Code that differs
# between systems lives only in such files, in every folder, tests included.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the project folders it may include (itself always), then the Qt modules it may
# use after a '|' ("-" for none). Longest folder first, so app/ui is matched before app.
rules=(
  "tools/sim: lib/protocol lib/simports lib/portlock lib/wintext device | -"
  "tools/setup_helper: lib/wintext | -"
  "operations: app app/ui device | QtCore QtGui QtWidgets"
  "lib/protocol: | -"
  "lib/simports: lib/wintext | -"
  "lib/wintext: | -"
  "lib/portlock: | -"
  "lib/startup: | -"
  "lib/vz: lib/port lib/protocol lib/simports device | -"
  "lib/port: lib/protocol lib/simports lib/portlock lib/wintext device | QtCore QtSerialPort"
  "app/ui: device | QtCore QtGui QtWidgets"
  "app: app/ui device lib/startup | QtCore QtGui QtWidgets"
  "device: | -"
)

# The installed Qt headers tell which module a <QName> header belongs to.
qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS) ||
  { echo "check-includes.sh: qtpaths6 failed (qt6-base-dev)" >&2; exit 1; }
[ -f "$qt_headers/QtCore/QObject" ] ||
  { echo "check-includes.sh: no Qt headers at \"$qt_headers\" (qtpaths6)" >&2; exit 1; }

# The Qt module of a <QName> header, from the installed headers; empty if not found.
qt_module() {
  local header=$1 dir
  for dir in "$qt_headers"/Qt*/; do
    if [ -e "$dir$header" ]; then
      basename "$dir"
      return 0
    fi
  done
}

# tools/sim's own layers, lowest first: a file there includes its own header and headers of
# lower layers only. A file belongs to the layer of the header of its name (x.cpp to x.h,
# x_*.cpp to x.h where there is no x_*.h). The module logic (up to the responder) is shared by
# every server; the servers and their platform pieces sit above it.
sim_layers=(
  "system_text language"
  "options printable"
  "module fault_injection pacing"
  "eeprom"
  "eeprom_win32"
  "responder"
  "pty port_link line_speed stop_request console_hint served_port"
  "simulator"
  "main"
)

# The layer number of a tools/sim file and the header it belongs to ("3 responder"), or
# nothing if no layer names it.
sim_layer() {
  local name=${1##*/} layer member index=0
  name=${name%.*}
  for layer in "${sim_layers[@]}"; do
    for member in $layer; do
      if [ "$name" = "$member" ] || [[ $name == "$member"_* && ! -e tools/sim/$name.h ]]; then
        echo "$index $member"
        return 0
      fi
    done
    index=$((index + 1))
  done
}

failures=0 files=0 includes=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

while IFS= read -r file; do
  rule=""
  for candidate in "${rules[@]}"; do
    folder=${candidate%%:*}
    if [[ $file == "$folder"/* ]]; then
      rule=$candidate
      break
    fi
  done
  [ -n "$rule" ] || continue
  files=$((files + 1))
  folder=${rule%%:*}
  spec=${rule#*:}
  allowed_folders=" $folder ${spec%%|*} "
  allowed_qt=" ${spec#*|} "
  directives=$(grep -n '^[[:space:]]*#[[:space:]]*include' "$file") || [ $? -eq 1 ] ||
    { fail "$file: grep failed"; continue; }
  while IFS= read -r line; do
    number=${line%%:*}
    directive=${line#*:}
    if [[ $directive =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
      includes=$((includes + 1))
      if [[ $target != */* ]]; then
        fail "$file:$number: \"$target\": include project headers by their path from the top"
        continue
      fi
      target_folder=""
      for candidate in "${rules[@]}" "tests:" "bench:" "fuzz:"; do
        if [[ $target == "${candidate%%:*}"/* ]]; then
          target_folder=${candidate%%:*}
          break
        fi
      done
      if [ "$folder" = tools/sim ] && [ "$target_folder" = tools/sim ]; then
        read -r own own_header < <(sim_layer "$file"; echo)
        read -r theirs _ < <(sim_layer "$target"; echo)
        if [ -z "$own" ]; then
          fail "$file: in no layer of the simulator's table (sim_layers in $0)"
        elif [ -z "$theirs" ]; then
          fail "$file:$number: \"$target\" is in no layer of the simulator's table"
        elif [ "$theirs" -ge "$own" ] && [ "$target" != "tools/sim/$own_header.h" ]; then
          fail "$file:$number: the simulator's layer of ${file##*/} may not include \"$target\""
        fi
      fi
      if [ -z "$target_folder" ]; then
        fail "$file:$number: \"$target\" is in no folder of the layer table"
      elif [[ $allowed_folders != *" $target_folder "* ]]; then
        fail "$file:$number: $folder may not include $target_folder (\"$target\")"
      fi
    elif [[ $directive =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z0-9_]*)\> ]]; then
      header=${BASH_REMATCH[1]}
      includes=$((includes + 1))
      if [ "$allowed_qt" = " - " ]; then
        fail "$file:$number: $folder uses no Qt (<$header>)"
        continue
      fi
      module=$(qt_module "$header")
      if [ -n "$module" ] && [[ $allowed_qt != *" $module "* ]]; then
        fail "$file:$number: $folder may not use $module (<$header>)"
      fi
    fi
  done <<<"$directives"
done < <(git ls-files '*.cpp' '*.h'; git ls-files --others --exclude-standard '*.cpp' '*.h')

# A check that read nothing has checked nothing (git or grep did not run).
if [ "$files" -eq 0 ] || [ "$includes" -eq 0 ]; then
  echo "include check: read $files file(s) and $includes include(s): nothing checked"
  exit 1
fi
if [ "$failures" -gt 0 ]; then
  echo "include check: $failures include(s) against the layer table"
  exit 1
fi
echo "include check: $files files, $includes project and Qt includes, each one the layer table allows"

# ---- Platform tests only in platform files ------------------------------------------------

# The macros that compilers and Qt define for a platform. A feature test (#ifdef TIOCGPTN,
# __has_include) is no platform test; WIN32_LEAN_AND_MEAN is no WIN32.
platform_macros='__linux__|__linux|linux|__gnu_linux__|__ANDROID__|_WIN32|_WIN64|WIN32|_WINDOWS'
platform_macros+='|__WINDOWS__|__CYGWIN__|__MINGW32__|__MINGW64__|_MSC_VER|__APPLE__|__MACH__'
platform_macros+='|__unix__|__unix|unix|__FreeBSD__|__NetBSD__|__OpenBSD__|__DragonFly__|__sun'
platform_macros+='|__HAIKU__|_AIX|__QNX__|_POSIX_VERSION|Q_OS_[A-Z0-9_]+'
platform_test="(^|[^A-Za-z0-9_])($platform_macros)([^A-Za-z0-9_]|$)"

# The systems' own names, as the top CMakeLists.txt gives them.
systems=$(sed -n 's/^set(TK_SYSTEM_[A-Za-z0-9_]* \([a-z0-9_]*\))$/\1/p' CMakeLists.txt)
if [ -z "$systems" ]; then
  echo "platform check: no system names (set(TK_SYSTEM_<system> <name>)) in CMakeLists.txt"
  exit 1
fi
platform_file="_(posix|${systems//$'\n'/|})\.(cpp|h)$"

mapfile -t sources < <(git ls-files '*.cpp' '*.h'; git ls-files --others --exclude-standard '*.cpp' '*.h')
conditions=$(grep -n -H -E '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)([^A-Za-z0-9_]|$)' \
  "${sources[@]}") || [ $? -eq 1 ] || { echo "platform check: grep failed"; exit 1; }
checked=0 misplaced=0
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  checked=$((checked + 1))
  file=${hit%%:*}
  condition=${hit#*:*:}
  [[ $condition =~ $platform_test ]] || continue
  macro=${BASH_REMATCH[2]}
  if [[ ! ${file##*/} =~ $platform_file ]]; then
    echo "${hit%:"$condition"}: tests for a platform ($macro) outside a file named for its system"
    misplaced=$((misplaced + 1))
  fi
done <<<"$conditions"
# The tree has conditions of its own (feature tests): none read means grep did not read it.
if [ "${#sources[@]}" -eq 0 ] || [ "$checked" -eq 0 ]; then
  echo "platform check: read ${#sources[@]} file(s) and $checked condition(s): nothing checked"
  exit 1
fi
if [ "$misplaced" -gt 0 ]; then
  echo "platform check: $misplaced platform test(s) outside platform files (*_posix, *_<system>)"
  exit 1
fi
echo "platform check: ${#sources[@]} files, $checked conditions, no platform test outside a platform file"
