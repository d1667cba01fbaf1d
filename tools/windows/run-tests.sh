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

# Test cases that cannot run under Wine, each with its reason. Those that cannot run on
# Windows at all (fork, setrlimit, a pseudo terminal) are left out of the build instead; see
# tests/CMakeLists.txt and the `_WIN32` guards in the tests.
excluded=(
  # Reads the written PNGs back with Linux's pngcheck and Pillow through the shell; the same
  # files are decoded by libpng and libspng in the other PNG tests here.
  PngWriter.EveryModeAndOddSizeDecodesBitExactInLibpngLibspngAndPillow
  # Makes its HEIF pictures with libheif's AV1 encoder; the Windows libraries decode only,
  # since the programs never write HEIF.
  HeifDecode.AnNclxColourDescriptionEndsInSrgb
  # Symbolic links: Wine cannot make them, and Windows only with developer mode or as
  # administrator.
  Naming.UniquePathTakesTheSmallestFreeNumber
  ImageListRules.AFolderGivesItsDirectSupportedFilesInTheSystemsOrder
)
filter=-$(IFS=:; echo "${excluded[*]}")

echo "run-tests: the test programs under $(wine --version), $jobs at a time"
(cd "$build" && GTEST_FILTER=$filter ctest --output-on-failure --parallel "$jobs" --timeout 1800 \
  -E '^(format_check|package_deb)$')
