#!/usr/bin/env bash
# Fails if a source file includes a folder that its own folder may not depend on (the layer
# table in the README's Layout section), or a Qt header from a module its folder may not use.
# Every target exports the top of the tree as include path, so only this check keeps the
# layers apart. tests/, bench/ and fuzz/ may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder: the project folders it may include (itself always), then the Qt modules it may
# use after a '|' ("-" for none). Longest folder first, so app/ui is matched before app.
rules=(
  "tools/sim: lib/protocol lib/portreg device | -"
  "operations: app app/ui device | QtCore QtGui QtWidgets"
  "lib/protocol: | -"
  "lib/portreg: | -"
  "lib/startup: | -"
  "lib/vz: lib/protocol lib/portreg device | QtCore QtSerialPort"
  "app/ui: device | QtCore QtGui QtWidgets"
  "app: app/ui device lib/startup | QtCore QtGui QtWidgets"
  "device: | -"
)

qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)

# The Qt module of a <QName> header, from the installed headers; empty if not found.
qt_module() {
  local header=$1 dir
  [ -n "$qt_headers" ] || return 0
  for dir in "$qt_headers"/Qt*/; do
    if [ -e "$dir$header" ]; then
      basename "$dir"
      return 0
    fi
  done
}

failures=0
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
  folder=${rule%%:*}
  spec=${rule#*:}
  allowed_folders=" $folder ${spec%%|*} "
  allowed_qt=" ${spec#*|} "
  while IFS= read -r line; do
    number=${line%%:*}
    directive=${line#*:}
    if [[ $directive =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target=${BASH_REMATCH[1]}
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
      if [ -z "$target_folder" ]; then
        fail "$file:$number: \"$target\" is in no folder of the layer table"
      elif [[ $allowed_folders != *" $target_folder "* ]]; then
        fail "$file:$number: $folder may not include $target_folder (\"$target\")"
      fi
    elif [[ $directive =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<(Q[A-Za-z0-9_]*)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [ "$allowed_qt" = " - " ]; then
        fail "$file:$number: $folder uses no Qt (<$header>)"
        continue
      fi
      module=$(qt_module "$header")
      if [ -n "$module" ] && [[ $allowed_qt != *" $module "* ]]; then
        fail "$file:$number: $folder may not use $module (<$header>)"
      fi
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file")
done < <(git ls-files '*.cpp' '*.h'; git ls-files --others --exclude-standard '*.cpp' '*.h')

if [ "$failures" -gt 0 ]; then
  echo "include check: $failures include(s) against the layer table"
  exit 1
fi
echo "include check: every folder includes only what the layer table allows"
