# Sourced by the Windows test run and checks: a Wine prefix of their own in the cache folder
# ($cache/wine), made on first use, in which the programs find their DLLs through WINEPATH
# (the prefix's and mingw's runtime) unless a check unsets it to run an installed copy.
# Needs $cache and $prefix.
wine_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export WINEPREFIX=${QUORVEL_WINE_PREFIX:-$cache/wine}
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or the HTML engine, and Wine would offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export FONTCONFIG_FILE=$wine_here/wine-fonts.conf
export WINEARCH=win64

# A Unix path as Wine's Windows programs see it (Z: is the root).
windows_path() {
  printf 'Z:%s' "$(realpath -m "$1" | sed 's|/|\\|g')"
}

runtime_path() {
  local host=x86_64-w64-mingw32
  printf '%s;%s;%s' "$(windows_path "$prefix/bin")" \
    "$(windows_path "$(dirname "$($host-g++-posix -print-file-name=libstdc++-6.dll)")")" \
    "$(windows_path "$(dirname "$($host-gcc-posix -print-file-name=libwinpthread-1.dll)")")"
}
export WINEPATH
WINEPATH=$(runtime_path)
# Wine hands no QT_... variable of Linux's to a Windows program (Qt programs of Linux set them
# for themselves), but WINEQT_... as QT_...
export WINEQT_PLUGIN_PATH
WINEQT_PLUGIN_PATH=$(windows_path "$prefix/plugins")

if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "wine: making the prefix $WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # Windows 10, which Qt 6 needs; a crash is reported on the terminal, not in a dialog.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentVersion /d 10.0 /f \
    >/dev/null 2>&1
  wine winecfg /v win10 >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
fi
