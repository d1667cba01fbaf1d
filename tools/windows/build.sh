#!/usr/bin/env bash
# The Windows build from start to end, as `./bootstrap windows` runs it:
#
#   tools/windows/build.sh [CACHE]
#
# builds the libraries into CACHE/prefix once (tools/windows/build-libraries.sh), cross-builds
# Quorvel into CACHE/quorvel, runs its test programs under Wine (run-tests.sh), makes the
# installer and the portable zip in CACHE/dist (package.sh) and runs the whole-process checks
# (check.sh), against the Linux build in build/ when it is there. CACHE is build-windows/ in
# the checkout unless given. QUORVEL_WINDOWS_JOBS sets the parallel jobs (default: all cores).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
build=$cache/quorvel
jobs=${QUORVEL_WINDOWS_JOBS:-$(nproc)}
export QUORVEL_WINDOWS_JOBS=$jobs QUORVEL_WINDOWS_PREFIX=$cache/prefix

timed() {
  local start=$SECONDS status=0
  "$@" || status=$?
  echo "windows: $(basename "$1") took $((SECONDS - start)) s"
  return "$status"
}

configure_and_build() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_BENCH=OFF \
    -DQUORVEL_TESTS_BY_PROGRAM=ON >/dev/null
  nice -n 5 cmake --build "$build" --parallel "$jobs"
}

total=$SECONDS
timed "$here/build-libraries.sh" "$cache"
timed configure_and_build
# A failing test still gives the package and its checks, so that both are seen; the command
# fails at the end.
tests_failed=0
timed "$here/run-tests.sh" "$build" "$cache" || tests_failed=1
timed "$here/package.sh" "$build" "$cache/prefix" "$cache/dist"
linux_build=
[[ -x $root/build/src/quorvel-batch ]] && linux_build=$root/build
timed "$here/check.sh" "$cache" "$cache/dist" $linux_build
echo "windows: the whole Windows command took $((SECONDS - total)) s; the installer and the zip" \
  "are in $cache/dist"
if ((tests_failed)); then
  echo "windows: some test programs failed under Wine (see above)" >&2
  exit 1
fi
