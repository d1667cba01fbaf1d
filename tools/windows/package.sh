#!/usr/bin/env bash
# Gathers the Windows programs with every DLL and Qt plugin they load into one folder, and
# makes of it the installer (NSIS) and the portable zip:
#
#   tools/windows/package.sh BUILD_DIR PREFIX OUT_DIR
#
# OUT_DIR gets Quorvel-<version>/ (the files as installed), Quorvel-<version>-setup.exe and
# Quorvel-<version>-portable.zip. The DLLs are found by following the programs' imports through
# the prefix and the compiler's runtime, so that nothing is missing and nothing is extra.
set -euo pipefail

if [[ $# -ne 3 ]]; then
  echo "usage: $0 BUILD_DIR PREFIX OUT_DIR" >&2
  exit 2
fi
build=$(realpath "$1")
prefix=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
host=x86_64-w64-mingw32

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
stage=$out/Quorvel-$version
rm -rf "$stage" "$out/Quorvel-$version-setup.exe" "$out/Quorvel-$version-portable.zip"
mkdir -p "$stage"

# Where the DLLs may come from: the prefix, then mingw's C++ runtime and threads.
search=("$prefix/bin")
search+=("$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")")
search+=("$(dirname "$($host-gcc-posix -print-file-name=libwinpthread-1.dll)")")

dll_imports() {
  $host-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'
}

find_dll() {
  local name=$1 dir
  for dir in "${search[@]}"; do
    # File names of DLLs are matched without letter case, as Windows does.
    local found
    found=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit 2>/dev/null)
    if [[ -n $found ]]; then
      echo "$found"
      return
    fi
  done
}

# Copies `file` into the stage at `destination` and then every DLL it needs that is not the
# system's own.
declare -A copied=()
add_with_imports() {
  local file=$1 destination=$2 name dll
  install -D -m755 "$file" "$stage/$destination"
  local pending=("$file")
  while ((${#pending[@]})); do
    local current=${pending[0]}
    pending=("${pending[@]:1}")
    while read -r name; do
      local key=${name,,}
      [[ -n ${copied[$key]:-} ]] && continue
      dll=$(find_dll "$name")
      if [[ -z $dll ]]; then
        copied[$key]=system  # kernel32, user32, ...: part of Windows
        continue
      fi
      copied[$key]=$dll
      install -m755 "$dll" "$stage/$(basename "$dll")"
      pending+=("$dll")
    done < <(dll_imports "$current")
  done
}

add_with_imports "$build/src/quorvel.exe" quorvel.exe
add_with_imports "$build/src/quorvel-batch.exe" quorvel-batch.exe
# Qt's plugins beside the program, where Qt looks first: the Windows platform, its native
# style, and the ICO reader for the window icon.
add_with_imports "$prefix/plugins/platforms/qwindows.dll" platforms/qwindows.dll
add_with_imports "$prefix/plugins/styles/qwindowsvistastyle.dll" styles/qwindowsvistastyle.dll
add_with_imports "$prefix/plugins/imageformats/qico.dll" imageformats/qico.dll
install -m644 "$root/resources/Quorvel.ico" "$stage/Quorvel.ico"
# Text files for Windows readers: CR LF line ends.
sed 's/$/\r/' "$root/LICENSE" >"$stage/LICENSE.txt"
sed 's/$/\r/' "$root/resources/copyright" >"$stage/COPYRIGHT.txt"
sed 's/$/\r/' "$prefix/../manifest.txt" >"$stage/LIBRARIES.txt"
find "$stage" -name '*.dll' -o -name '*.exe' | xargs $host-strip --strip-unneeded

# The installer's size in "Apps" and the uninstaller's list of exactly the installed files.
installed_kb=$(du -sk "$stage" | cut -f1)
echo "!define INSTALLED_KB $installed_kb" >"$out/installed-size.nsh"
{
  (cd "$stage" && find . -type f | sort) | sed -e 's|^\./||' -e 's|/|\\|g' |
    while read -r file; do echo "  Delete \"\$INSTDIR\\$file\""; done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed -e 's|^\./||' -e 's|/|\\|g' |
    while read -r folder; do echo "  RMDir \"\$INSTDIR\\$folder\""; done
} >"$out/uninstall-files.nsh"

makensis -V2 -DVERSION="$version" -DSTAGE="$stage" \
  -DOUTFILE="$out/Quorvel-$version-setup.exe" "$root/resources/windows/quorvel.nsi"
(cd "$out" && rm -f "Quorvel-$version-portable.zip" &&
  cmake -E tar cf "Quorvel-$version-portable.zip" --format=zip "Quorvel-$version")

echo "package: $out/Quorvel-$version-setup.exe ($(du -h "$out/Quorvel-$version-setup.exe" | cut -f1))"
echo "package: $out/Quorvel-$version-portable.zip ($(du -h "$out/Quorvel-$version-portable.zip" | cut -f1))"
echo "package: $(find "$stage" -name '*.dll' | wc -l) DLLs beside the programs"
