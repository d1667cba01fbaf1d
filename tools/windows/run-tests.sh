#!/usr/bin/env bash
# Runs the Windows build's test programs under Wine, through ctest, with the window's tests on
# Qt's offscreen platform as on Linux:
#
#   tools/windows/run-tests.sh BUILD_DIR CACHE
#
# Wine's desktop process wants an X display even for programs that open no window; a virtual
# one (Xvfb) is started for the run.
set -euo pipefail

build=$(realpath "$1")
cache=$(realpath "$2")
prefix=$cache/prefix
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
jobs=${QUORVEL_WINDOWS_JOBS:-$(nproc)}
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
# shellcheck source=virtual-display.sh
source "$here/virtual-display.sh"
start_virtual_display

# The window tests run on Qt's offscreen platform, which on Windows reads its fonts from one
# folder (QT_QPA_FONTDIR) rather than from the system: it is given the fonts that the same
# tests see on Linux, so that both draw their texts alike.
test_fonts=$cache/wine/test-fonts
rm -rf "$test_fonts"
mkdir -p "$test_fonts"
count=0
while IFS= read -r file; do
  count=$((count + 1))
  ln -s "$file" "$test_fonts/$count-$(basename "$file")"
done < <(env -u FONTCONFIG_FILE fc-list --format '%{file}\n' | sort -u)
export WINEQT_QPA_FONTDIR
WINEQT_QPA_FONTDIR=$(windows_path "$test_fonts")

# Test cases that cannot run under Wine, each with its reason. What cannot be on Windows at all
# (a pseudo terminal, signals sent from outside, file size limits) is left out by the `_WIN32`
# guards in the tests, each with its reason.
excluded=(
  # Reads the written PNGs back with Linux's pngcheck and Pillow through the shell; the same
  # files are decoded by libpng and libspng in the other PNG tests here.
  PngWriter.EveryModeAndOddSizeDecodesBitExactInLibpngLibspngAndPillow
  # Wine cannot replace a file that anyone has open, neither by the classic move nor by the
  # rename with POSIX semantics that Windows 10 has and the settings writer tries first; a save
  # while the file is read fails there, as on Windows before 10.
  SaveSettings.AReaderNeverSeesAPartialFile
  # Its fatal error is a report whose path is longer than the system allows, in an output
  # folder that still has room for the photos' names. Wine keeps no limit of Windows' own, and
  # the folder's Linux path inside the Wine prefix passes Linux's 4096 bytes before the
  # report's does, so no such folder can be made there.
  ConversionTest.AFatalErrorEmptiesTheBarAndKeepsThePreviousReport
  # Its batch loses its output folder half-way. Wine reports a folder that is being removed
  # while files in it are open as gone, yet lets the batch go on writing into it, so the folder
  # never goes from under the batch there.
  BatchCommand.AnUnexpectedEndTellsWhichImagesWereSavedAndWhyOthersFailed
  # Measures the most memory a batch had in use. Wine keeps no memory counters of another
  # program: they read zero once it has ended (Windows keeps them for its handle).
  HeifBombs.AreRefusedWithinAFewHundredMegabytesAloneAndTogether
)
filter=-$(IFS=:; echo "${excluded[*]}")

echo "run-tests: the test programs under $(wine --version), $jobs at a time"
# Not run: the formatting check and the Debian package are the Linux build's, and the screen
# reader test drives Linux's Orca over AT-SPI (Windows' readers use UI Automation).
(cd "$build" && GTEST_FILTER=$filter ctest --output-on-failure --parallel "$jobs" --timeout 1800 \
  -E '^(format_check|package_deb|screen_reader)$')
