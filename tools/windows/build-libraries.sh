#!/usr/bin/env bash
# Builds every library Quorvel uses for 64-bit Windows from Debian 12's own source packages,
# with Debian's mingw-w64 compilers, into one prefix:
#
#   tools/windows/build-libraries.sh [CACHE]
#
# CACHE defaults to build-windows/ in the checkout. The sources come from the same mirror as
# the machine's packages, through a deb-src list of the script's own (the machine's apt
# configuration is left alone), and are unpacked with Debian's patches applied. Each library is
# built once: a finished one leaves a stamp, and running the script again builds only what is
# missing. CACHE/manifest.txt lists the source packages and versions in the prefix.
#
# QUORVEL_WINDOWS_JOBS sets the compile jobs of each library (default: all cores); up to three
# libraries build side by side, under nice, since the machine may be shared.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
one=
if [[ ${1:-} == --one ]]; then
  one=$2
  shift 2
fi
cache=$(mkdir -p "${1:-$root/build-windows}" && cd "${1:-$root/build-windows}" && pwd)
prefix=$cache/prefix
sources=$cache/sources
builds=$cache/builds
stamps=$cache/stamps
logs=$cache/logs
jobs=${QUORVEL_WINDOWS_JOBS:-$(nproc)}
host=x86_64-w64-mingw32
toolchain=$here/toolchain.cmake
cross=$cache/meson-cross.ini

# Library: Debian source package. The order is the order of the manifest.
declare -A package=(
  [zlib]=zlib [libffi]=libffi [pcre2]=pcre2 [intl]=gettext [glib]=glib2.0 [expat]=expat
  [orc]=orc [jpeg]=libjpeg-turbo [png]=libpng1.6 [spng]=libspng [webp]=libwebp
  [deflate]=libdeflate [lcms2]=lcms2 [exif]=libexif [de265]=libde265 [dav1d]=dav1d
  [x265]=x265 [aom]=aom [heif]=libheif [vips]=vips [freetype]=freetype [harfbuzz]=harfbuzz
  [gtest]=googletest [json]=nlohmann-json3 [qt]=qt6-base
)
libraries=(zlib libffi pcre2 intl glib expat orc jpeg png spng webp deflate lcms2 exif de265 dav1d
           x265 aom heif vips freetype harfbuzz gtest json qt)
# What each library needs in the prefix before it configures.
declare -A needs=(
  [png]="zlib" [spng]="zlib" [freetype]="zlib png" [harfbuzz]="freetype"
  [glib]="zlib libffi pcre2 intl" [heif]="de265 dav1d x265 aom"
  [vips]="glib expat orc jpeg png webp heif exif lcms2 zlib"
  [qt]="zlib png jpeg freetype harfbuzz pcre2"
)
# A library is built again when its recipe below changes: its revision here goes up, and the
# stamp of a build holds the revision it was built at (an empty stamp: the first).
declare -A revision=([heif]=2)

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$prefix/share/pkgconfig
export PKG_CONFIG_PATH=
export QUORVEL_WINDOWS_PREFIX=$prefix

# --- sources -------------------------------------------------------------------------------

# The deb-src entries for the suites the machine's own packages come from (the security
# archive holds the current sources of several of these libraries).
apt_options() {
  echo -o "Dir::Etc::SourceList=$cache/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
    -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache" \
    -o Debug::NoLocking=1 -o APT::Sandbox::User=root
}

fetch_sources() {
  mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$sources"
  local mirror security keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mirror=$(sed -n 's/^URIs: *\(.*debian\)\/*$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
    head -1)
  security=$(sed -n 's/^URIs: *\(.*debian-security\)\/*$/\1/p' \
    /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
  cat >"$cache/apt/sources.list" <<EOF
deb-src [signed-by=$keyring] ${mirror:-http://deb.debian.org/debian} bookworm main
deb-src [signed-by=$keyring] ${mirror:-http://deb.debian.org/debian} bookworm-updates main
deb-src [signed-by=$keyring] ${security:-http://deb.debian.org/debian-security} bookworm-security main
EOF
  # shellcheck disable=SC2046
  apt-get -q $(apt_options) update >"$logs/apt-update.log" 2>&1 ||
    { cat "$logs/apt-update.log"; return 1; }
  local missing=() name
  for name in "${libraries[@]}"; do
    ls "$sources/${package[$name]}"_*.dsc >/dev/null 2>&1 || missing+=("${package[$name]}")
  done
  if ((${#missing[@]})); then
    echo "build-libraries: fetching the sources of ${missing[*]}"
    # shellcheck disable=SC2046
    (cd "$sources" && apt-get -q $(apt_options) source --download-only "${missing[@]}") \
      >"$logs/apt-source.log" 2>&1 || { cat "$logs/apt-source.log"; return 1; }
  fi
  local dsc dir
  for name in "${libraries[@]}"; do
    dsc=$(ls "$sources/${package[$name]}"_*.dsc | sort -V | tail -1)
    dir=$sources/$name
    if [[ ! -f $dir/.unpacked ]]; then
      rm -rf "$dir"
      # Unpacked with Debian's patches applied; apt has checked the files against the
      # signed archive already.
      dpkg-source --no-check -x "$dsc" "$dir" >"$logs/unpack-$name.log" 2>&1 ||
        { cat "$logs/unpack-$name.log"; return 1; }
      touch "$dir/.unpacked"
    fi
  done
}

write_manifest() {
  local name dsc version linux
  {
    echo "# Debian source packages built for x86_64 Windows into $prefix"
    echo "# library  source-package  version  (version of the Linux build's package when it differs)"
    for name in "${libraries[@]}"; do
      [[ -f $stamps/$name ]] || continue
      dsc=$(ls "$sources/${package[$name]}"_*.dsc | sort -V | tail -1)
      version=$(sed -n 's/^Version: //p' "$dsc")
      linux=$(dpkg-query -W -f='${source:Package} ${source:Version}\n' 2>/dev/null |
        awk -v p="${package[$name]}" '$1 == p { version = $2 } END { print version }')
      if [[ -n $linux && $linux != "$version" ]]; then
        echo "$name ${package[$name]} $version (Linux: $linux)"
      else
        echo "$name ${package[$name]} $version"
      fi
    done
    echo "# compiler: $($host-g++-posix --version | head -1)"
  } >"$cache/manifest.txt"
}

# --- cross-building helpers ----------------------------------------------------------------

write_meson_cross() {
  cat >"$cross" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
nm = '$host-nm'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$prefix/lib/pkgconfig', '$prefix/share/pkgconfig']

[built-in options]
c_args = ['-I$prefix/include']
cpp_args = ['-I$prefix/include']
c_link_args = ['-L$prefix/lib']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

run_meson() {
  local name=$1 source=$2
  shift 2
  local build=$builds/$name
  rm -rf "$build"
  meson setup "$build" "$source" --cross-file "$cross" --prefix "$prefix" --libdir lib \
    --buildtype release -Ddefault_library=shared -Dwrap_mode=nodownload "$@"
  ninja -C "$build" -j "$jobs"
  ninja -C "$build" install
}

run_cmake() {
  local name=$1 source=$2
  shift 2
  local build=$builds/$name
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build "$build" -j "$jobs"
  cmake --install "$build"
}

run_configure() {
  local name=$1 source=$2
  shift 2
  local build=$builds/$name
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    "$source/configure" --host=$host --prefix="$prefix" --enable-shared --disable-static "$@")
  make -C "$build" -j "$jobs"
  make -C "$build" install
}

# --- the libraries -------------------------------------------------------------------------

# Debian's zlib sources have no win32 folder, which both of zlib's Windows builds need; the
# library is small enough to compile here, as zlib1.dll with the usual -lz import library.
build_zlib() {
  local build=$builds/zlib file objects=()
  rm -rf "$build"
  mkdir -p "$build" "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
  for file in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
    inftrees trees uncompr zutil; do
    $host-gcc-posix -O2 -D_LARGEFILE64_SOURCE=1 -c "$sources/zlib/$file.c" -o "$build/$file.o"
    objects+=("$build/$file.o")
  done
  $host-gcc-posix -shared -o "$build/zlib1.dll" "${objects[@]}" \
    -Wl,--out-implib,"$build/libz.dll.a"
  install -m755 "$build/zlib1.dll" "$prefix/bin/"
  install -m644 "$build/libz.dll.a" "$prefix/lib/"
  install -m644 "$sources/zlib/zlib.h" "$sources/zlib/zconf.h" "$prefix/include/"
  local version
  version=$(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$sources/zlib/zlib.h")
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $version
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libffi() { run_configure libffi "$sources/libffi" --disable-docs --disable-multi-os-directory; }

build_pcre2() {
  # Qt's regular expressions use the 16-bit library, glib the 8-bit one.
  run_configure pcre2 "$sources/pcre2" --enable-pcre2-16 --enable-jit --disable-pcre2grep-jit
}

# glib needs an intl library: gettext's, without the rest of gettext.
build_intl() {
  local build=$builds/intl
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && "$sources/intl/gettext-runtime/configure" --host=$host --prefix="$prefix" \
    --enable-shared --disable-static --disable-java --disable-csharp --disable-libasprintf \
    --disable-openmp --disable-curses --enable-threads=windows --without-libiconv-prefix \
    --with-included-gettext am_cv_func_iconv=no)
  make -C "$build/intl" -j "$jobs"
  make -C "$build/intl" install
}

build_glib() {
  run_meson glib "$sources/glib" -Dtests=false -Dinstalled_tests=false -Dman=false \
    -Dgtk_doc=false -Dlibelf=disabled -Dsysprof=disabled -Dselinux=disabled -Dxattr=false \
    -Dlibmount=disabled -Dnls=disabled -Ddtrace=false -Dsystemtap=false
}

# Debian's fixes test XML_DTD's value, which only the autotools configuration gives.
build_expat() {
  local source=$builds/expat-source
  rm -rf "$source"
  cp -a "$sources/expat/expat" "$source"
  (cd "$source" && autoreconf -fi)
  run_configure expat "$source" --without-docbook --without-xmlwf --without-examples \
    --without-tests
}

build_orc() {
  run_meson orc "$sources/orc" -Dorc-test=disabled -Dbenchmarks=disabled -Dexamples=disabled \
    -Dgtk_doc=disabled -Dtests=disabled -Dtools=disabled
}

build_jpeg() {
  run_cmake jpeg "$sources/jpeg" -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF \
    -DCMAKE_ASM_NASM_COMPILER=nasm
}

build_png() { run_configure png "$sources/png" --disable-tools; }

build_spng() {
  run_meson spng "$sources/spng" -Denable_opt=true -Dbuild_examples=false -Dstatic_zlib=false
}

build_webp() {
  run_cmake webp "$sources/webp" -DBUILD_SHARED_LIBS=ON -DWEBP_BUILD_ANIM_UTILS=OFF \
    -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
    -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
    -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
}

# libdeflate 1.14 has only its Makefile, which knows mingw by the compiler's target.
build_deflate() {
  local build=$builds/deflate
  rm -rf "$build"
  cp -a "$sources/deflate" "$build"
  make -C "$build" -j "$jobs" CC=$host-gcc-posix AR=$host-ar libdeflate.dll libdeflatestatic.lib
  install -d "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
  install -m644 "$build/libdeflate.h" "$prefix/include/"
  install -m755 "$build/libdeflate.dll" "$prefix/bin/"
  install -m644 "$build/libdeflate.lib" "$prefix/lib/libdeflate.dll.a"
  sed -e "s|@PREFIX@|$prefix|" -e "s|@LIBDIR@|$prefix/lib|" -e "s|@INCDIR@|$prefix/include|" \
    -e "s|@VERSION@|$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING.*"\(.*\)"/\1/p' \
      "$build/libdeflate.h")|" "$build/libdeflate.pc.in" >"$prefix/lib/pkgconfig/libdeflate.pc"
}

build_lcms2() { run_configure lcms2 "$sources/lcms2" --without-jpeg --without-tiff; }

build_exif() {
  local source=$builds/exif-source
  rm -rf "$source"
  cp -a "$sources/exif" "$source"
  (cd "$source" && autoreconf -fi)
  run_configure exif "$source" --disable-nls --disable-docs
}

build_de265() {
  run_cmake de265 "$sources/de265" -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
}

build_dav1d() {
  run_meson dav1d "$sources/dav1d" -Denable_tools=false -Denable_tests=false \
    -Denable_examples=false -Denable_docs=false
}

# The HEVC encoder, for the tests only: they make their HEIC pictures with it, as on Linux
# (eight bits per sample, as the tests' pictures have).
build_x265() {
  run_cmake x265 "$sources/x265/source" -DENABLE_SHARED=ON -DENABLE_CLI=OFF \
    -DENABLE_LIBNUMA=OFF -DENABLE_HDR10_PLUS=OFF -DHIGH_BIT_DEPTH=OFF -DENABLE_ASSEMBLY=ON
}

# The AV1 encoder, for the tests' AVIF pictures; only the encoder.
build_aom() {
  run_cmake aom "$sources/aom" -DAOM_TARGET_CPU=x86_64 -DBUILD_SHARED_LIBS=ON \
    -DCONFIG_AV1_DECODER=0 -DENABLE_TESTS=0 -DENABLE_EXAMPLES=0 -DENABLE_DOCS=0 \
    -DENABLE_TOOLS=0 -DENABLE_TESTDATA=0 -DCONFIG_LIBYUV=0
}

# The decoders are built in. The encoders are plugins that only the tests load (through
# LIBHEIF_PLUGIN_PATH): the programs never write HEIF, so the package has no encoder. The
# default plugin folder is a name that no Windows folder can have, so that the programs load
# no plugin from wherever a folder of the build machine's name might be.
build_heif() {
  run_cmake heif "$sources/heif" -DWITH_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DENABLE_PLUGIN_LOADING=ON -DPLUGIN_DIRECTORY='<none>' -DWITH_LIBDE265=ON \
    -DWITH_LIBDE265_PLUGIN=OFF -DWITH_DAV1D=ON -DWITH_DAV1D_PLUGIN=OFF -DWITH_X265=ON \
    -DWITH_X265_PLUGIN=ON -DWITH_AOM_ENCODER=ON -DWITH_AOM_ENCODER_PLUGIN=ON -DWITH_AOM_DECODER=OFF -DWITH_RAV1E=OFF \
    -DWITH_SvtEnc=OFF -DWITH_GDK_PIXBUF=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Doxygen=ON \
    -DCMAKE_CXX_FLAGS=-Wno-error=unused-variable  # in its Windows plugin loader
  # Installed under that name in the prefix; the tests' folder of plugins is lib/libheif.
  mkdir -p "$prefix/lib/libheif"
  mv "$prefix/<none>"/*.dll "$prefix/lib/libheif/"
  rmdir "$prefix/<none>"
}

build_vips() {
  # Only the formats the programs read and write, as the Linux build uses them.
  run_meson vips "$sources/vips" --auto-features=disabled -Dcplusplus=true -Dmodules=disabled \
    -Dintrospection=false -Dexamples=false -Ddoxygen=false -Dgtk_doc=false -Dvapi=false \
    -Dexif=enabled -Dheif=enabled -Djpeg=enabled -Dlcms=enabled -Dpng=enabled -Dwebp=enabled \
    -Dzlib=enabled -Dorc=enabled -Dspng=disabled
}

build_freetype() {
  run_meson freetype "$sources/freetype" -Dzlib=enabled -Dpng=enabled -Dharfbuzz=disabled \
    -Dbrotli=disabled -Dbzip2=disabled -Dtests=disabled
}

build_harfbuzz() {
  run_meson harfbuzz "$sources/harfbuzz" -Dfreetype=enabled -Dglib=disabled -Dgobject=disabled \
    -Dcairo=disabled -Dchafa=disabled -Dicu=disabled -Dgraphite2=disabled -Dgdi=disabled \
    -Ddirectwrite=disabled -Dtests=disabled -Dintrospection=disabled -Ddocs=disabled \
    -Dbenchmark=disabled
}

build_gtest() { run_cmake gtest "$sources/gtest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON; }

build_json() { run_cmake json "$sources/json" -DJSON_BuildTests=OFF -DJSON_Install=ON; }

# Qt's host tools (moc, rcc, uic, ...) are Debian's own Qt 6 of the same version.
build_qt() {
  run_cmake qt "$sources/qt" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_EXAMPLES=OFF \
    -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_printsupport=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF \
    -DFEATURE_icu=OFF -DFEATURE_system_zlib=ON -DFEATURE_system_png=ON -DFEATURE_system_jpeg=ON \
    -DFEATURE_system_freetype=ON -DFEATURE_system_harfbuzz=ON -DFEATURE_system_pcre2=ON \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_md4c=OFF \
    `# the "+dfsg" sources have no wintab headers` -DFEATURE_tabletevent=OFF \
    `# the Windows platform plugin needs OpenGL; desktop OpenGL is opened at run time` \
    -DFEATURE_opengl=ON -DINPUT_opengl=desktop
}

# --- driver --------------------------------------------------------------------------------

# Builds one library into the prefix, after what it needs; `make` runs these side by side.
build_one() {
  local name=$1 start=$SECONDS
  mkdir -p "$builds"
  local status=0
  # Not in a condition, so that the first failing command ends the build.
  set +e
  (
    set -ex
    "build_$name"
  ) >"$logs/$name.log" 2>&1
  status=$?
  set -e
  if ((status == 0)); then
    echo "${revision[$name]:-1}" >"$stamps/$name"
    echo "build-libraries: $name built in $((SECONDS - start)) s"
  else
    echo "build-libraries: $name failed; the end of $logs/$name.log:" >&2
    tail -40 "$logs/$name.log" >&2
    return 1
  fi
}

built_revision() {
  local built
  built=$(cat "$stamps/$1")
  echo "${built:-1}"
}

main() {
  mkdir -p "$logs" "$stamps" "$prefix"
  # One run at a time per cache.
  exec 9>"$cache/.lock"
  if ! flock -n 9; then
    echo "build-libraries: another run is building into $cache; waiting for it"
    flock 9
  fi
  local todo=() name
  for name in "${libraries[@]}"; do
    if [[ -f $stamps/$name && $(built_revision "$name") != "${revision[$name]:-1}" ]]; then
      rm "$stamps/$name"
    fi
    [[ -f $stamps/$name ]] || todo+=("$name")
  done
  if ((${#todo[@]} == 0)); then
    write_manifest
    echo "build-libraries: all libraries are in $prefix"
    return
  fi
  local start=$SECONDS
  fetch_sources
  write_meson_cross
  # A makefile of the libraries and what each needs, so that independent ones build side by
  # side and each starts as soon as its own needs are in the prefix.
  local makefile=$cache/libraries.mk dep
  {
    echo "all: ${libraries[*]/#/$stamps/}"
    for name in "${libraries[@]}"; do
      echo -n "$stamps/$name:"
      for dep in ${needs[$name]:-}; do echo -n " $stamps/$dep"; done
      echo
      printf '\t@"%s" --one %s "%s"\n' "$here/build-libraries.sh" "$name" "$cache"
    done
  } >"$makefile"
  echo "build-libraries: building ${todo[*]} into $prefix ($jobs jobs each)"
  nice -n 10 make -k -j 3 -f "$makefile"
  write_manifest
  echo "build-libraries: done in $((SECONDS - start)) s; $cache/manifest.txt lists the sources"
}

if [[ -n $one ]]; then
  build_one "$one"
else
  main
fi
