#!/usr/bin/env bash
# Builds the Debian package from a build folder, as `cpack -G DEB` does there, and checks what
# it holds and what it needs, and that Debian's own tools (lintian, appstreamcli) find nothing
# to say against it.
#
#   package_test.sh CPACK BUILD_DIR VERSION PACKAGE_VERSION LIBDIR APPSTREAM_ID HEIF_PLUGIN_DIR
#
# VERSION is the programs' own, PACKAGE_VERSION the package's, which names the release.
set -euo pipefail

cpack=$1
build_dir=$2
version=$3
package_version=$4
libdir=$5
appstream_id=$6
heif_plugin_dir=$7
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

expect_equal() {  # what, actual, expected
    if [[ $2 != "$3" ]]; then
        fail "$1"$'\n'"  expected: $3"$'\n'"  actual:   $2"
    fi
}

if ! "$cpack" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAILED: cpack -G DEB" >&2
    exit 1
fi
deb=$work/quorvel_${package_version}_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
    ls "$work" >&2
    echo "FAILED: no package named $(basename "$deb")" >&2
    exit 1
fi

# The control fields.
expect_equal "package name" "$(dpkg-deb -f "$deb" Package)" quorvel
expect_equal "version" "$(dpkg-deb -f "$deb" Version)" "$package_version"
# The version names the Debian release whose libraries the programs were linked against.
release=$(. /etc/os-release && echo "${ID:-}-${VERSION_ID:-}")
if [[ $release =~ ^debian-([0-9]+)$ ]]; then
    expect_equal "package version" "$package_version" "$version~deb${BASH_REMATCH[1]}"
fi
[[ $(dpkg-deb -f "$deb" Installed-Size) =~ ^[0-9]+$ ]] || fail "no installed size"
depends=$(dpkg-deb -f "$deb" Depends)
# The package names of Depends, one a line, alternatives included.
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
# The window's platform plugin, which no program links.
grep -qx qt6-qpa-plugins <<<"$depended" || fail "Depends lacks qt6-qpa-plugins: $depends"
# libheif's decoders for HEIC and AVIF, where they are plugins that libheif loads.
for plugin in libde265 dav1d; do
    plugin_file=$heif_plugin_dir/libheif-$plugin.so
    [[ -e $plugin_file ]] || continue
    owner=$(dpkg -S "$plugin_file" | head -n1 | cut -d: -f1)
    grep -qxF "$owner" <<<"$depended" || fail "Depends lacks $owner for $plugin_file: $depends"
done
# The desktop's open service, for "Open Output Folder" and "Open Latest Report".
expect_equal "Recommends" "$(dpkg-deb -f "$deb" Recommends)" xdg-utils

# Nothing but dpkg's own lists in the control part: no maintainer script that could leave
# something behind at removal.
expect_equal "control files" "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | sort | xargs)" \
    "./control ./md5sums"

# Exactly these files (folders aside), with their modes.
expected_files="lrwxrwxrwx ./usr/bin/quorvel -> ../$libdir/quorvel/quorvel
-rwxr-xr-x ./usr/bin/quorvel-batch
-rw-r--r-- ./usr/$libdir/quorvel/Quorvel.ico
-rwxr-xr-x ./usr/$libdir/quorvel/quorvel
-rw-r--r-- ./usr/share/applications/quorvel.desktop
-rw-r--r-- ./usr/share/doc/quorvel/changelog.gz
-rw-r--r-- ./usr/share/doc/quorvel/copyright
-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/quorvel.png
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/quorvel.png
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/quorvel.png
-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/quorvel.png
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/quorvel.svg
-rw-r--r-- ./usr/share/man/man1/quorvel-batch.1.gz
-rw-r--r-- ./usr/share/man/man1/quorvel.1.gz
-rw-r--r-- ./usr/share/metainfo/$appstream_id.metainfo.xml"
actual_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { $2 = $3 = $4 = $5 = ""; print }' |
    tr -s ' ' | sort -k 2)
expect_equal "file list" "$actual_files" "$(sort -k 2 <<<"$expected_files")"
if dpkg-deb -c "$deb" | awk '{ print $2 }' | grep -qv '^root/root$'; then
    fail "files not owned by root"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"

# The programs: stripped, and they start from where they are installed.
for program in usr/bin/quorvel-batch "usr/$libdir/quorvel/quorvel"; do
    description=$(file -b "$root/$program")
    [[ $description == ELF* && $description == *", stripped"* ]] ||
        fail "$program is not a stripped program: $description"
done
expect_equal "installed --version" "$("$root/usr/bin/quorvel-batch" --version)" \
    "quorvel-batch $version"

# Debian's hardening: bound at start (BIND_NOW) behind a read-only relocation table (RELRO),
# position-independent, with checked calls (_FORTIFY_SOURCE) and a stack protector.
for program in usr/bin/quorvel-batch "usr/$libdir/quorvel/quorvel"; do
    dynamic=$(readelf -dW "$root/$program")
    grep -qE '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" || fail "$program: no BIND_NOW"
    grep -qE '\(FLAGS_1\).*PIE' <<<"$dynamic" || fail "$program: not position-independent"
    readelf -lW "$root/$program" | grep -q GNU_RELRO || fail "$program: no RELRO segment"
    symbols=$(readelf --dyn-syms -W "$root/$program" | awk '$7 == "UND" { print $8 }')
    grep -qE '^__[a-z0-9_]+_chk@' <<<"$(grep -v '^__stack_chk_fail@' <<<"$symbols")" ||
        fail "$program: no checked (_chk) calls of _FORTIFY_SOURCE"
    grep -q '^__stack_chk_fail@' <<<"$symbols" || fail "$program: no stack protector"
done

# Every library that a program asks for by name belongs to a package that Depends lists.
for program in usr/bin/quorvel-batch "usr/$libdir/quorvel/quorvel"; do
    while read -r library; do
        path=$(ldd "$root/$program" | awk -v lib="$library" '$1 == lib { print $3 }')
        if [[ -z $path ]]; then
            fail "$program: $library is not found"
            continue
        fi
        owner=""
        for candidate in "$path" "$(realpath "$path")" "${path#/usr}" "/usr${path#/usr}"; do
            owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && break
        done
        if [[ -z $owner ]]; then
            fail "$program: no package owns $path"
        elif ! grep -qxF "$owner" <<<"$depended"; then
            fail "$program: $library comes from $owner, which Depends does not name: $depends"
        fi
    done < <(objdump -p "$root/$program" | awk '$1 == "NEEDED" { print $2 }')
done

# The desktop entry starts the installed program with the files it is given (a file manager's
# "Open With" and drops on the launcher), and names the installed icon.
entry=$root/usr/share/applications/quorvel.desktop
desktop-file-validate "$entry" || fail "desktop entry does not validate"
expect_equal "desktop entry Exec" "$(sed -n 's/^Exec=//p' "$entry")" "quorvel %F"
expect_equal "desktop entry Icon" "$(sed -n 's/^Icon=//p' "$entry")" quorvel
expect_equal "desktop entry MimeType" "$(sed -n 's/^MimeType=//p' "$entry")" \
    "image/jpeg;image/png;image/webp;image/heic;image/heif;image/avif;"
[[ -x $root/usr/bin/quorvel ]] || fail "the desktop entry's program is not installed"

# The icon theme's sizes, and a scalable icon that draws the same picture.
icons=$root/usr/share/icons/hicolor
for size in 48 64 128 256; do
    icon=$(file -b "$icons/${size}x$size/apps/quorvel.png")
    [[ $icon == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] ||
        fail "icon is not a ${size}x$size PNG with alpha: $icon"
done
if rsvg-convert -w 256 -h 256 -o "$work/scalable.png" "$icons/scalable/apps/quorvel.svg"; then
    # Premultiplied, so that the colour of nearly clear edge pixels does not count.
    difference=$(/usr/bin/python3 - "$work/scalable.png" "$icons/256x256/apps/quorvel.png" <<'PY'
import sys
from PIL import Image

def pixels(path):
    image = Image.open(path).convert("RGBA")
    return image.size, [(r * a // 255, g * a // 255, b * a // 255, a) for r, g, b, a in image.getdata()]

(size_a, a), (size_b, b) = pixels(sys.argv[1]), pixels(sys.argv[2])
if size_a != size_b:
    print("sizes differ")
    sys.exit()
worst = [max(abs(x - y) for x, y in zip(p, q)) for p, q in zip(a, b)]
mean = sum(worst) / len(worst)
if mean > 2 or max(worst) > 96:
    print(f"mean difference {mean:.2f}, largest {max(worst)}")
PY
)
    expect_equal "scalable icon against the 256 px icon" "$difference" ""
else
    fail "the scalable icon does not render"
fi

# The software centre's page.
metainfo=$root/usr/share/metainfo/$appstream_id.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 ||
    fail "AppStream metadata does not validate: $(cat "$work/appstream.log")"
grep -qF "<launchable type=\"desktop-id\">quorvel.desktop</launchable>" "$metainfo" ||
    fail "AppStream metadata does not launch the installed desktop entry"
grep -qF "<release version=\"$version\" date=\"" "$metainfo" ||
    fail "AppStream metadata does not name the release $version"

# The manual pages: well-formed, of this version; quorvel-batch's explains every option of
# --help, the window's its arguments.
check_manual_page() {  # name
    local page=$work/$1.1
    gzip -dc "$root/usr/share/man/man1/$1.1.gz" >"$page" || fail "manual page $1 not gzip"
    expect_equal "manual page $1 warnings" "$(groff -man -ww -z -Tutf8 "$page" 2>&1)" ""
    grep -q "^\.TH ${1^^} 1 .*\"Quorvel $version\"" "$page" || fail "manual page $1 version"
}
check_manual_page quorvel-batch
while read -r option; do
    grep -qF -- "${option//-/\\-}" "$work/quorvel-batch.1" ||
        fail "manual page does not explain $option"
done < <("$root/usr/bin/quorvel-batch" --help | grep -oE '^ +(-[a-z0-9], )?--[a-z-]+' |
    grep -oE -- '--[a-z-]+')
# A short option is explained with its long one, as --help pairs them.
while read -r short long; do
    grep -qF -- ".BR ${short//-/\\-} \", \" ${long//-/\\-}" "$work/quorvel-batch.1" ||
        fail "manual page does not explain $short with $long"
done < <("$root/usr/bin/quorvel-batch" --help | grep -oE '^ +-[a-z0-9], --[a-z-]+' | tr -d ',')
check_manual_page quorvel
grep -qF '[\fIFILE\fR|\fIFOLDER\fR...]' "$work/quorvel.1" ||
    fail "manual page quorvel does not show its arguments"
for section in ARGUMENTS FILES; do
    grep -qx "\.SH $section" "$work/quorvel.1" || fail "manual page quorvel has no $section"
done

# The licence: machine-readable, Quorvel's own MIT licence for everything, the built-in
# font's beside it, and the same text as LICENSE.
licences=$(/usr/bin/python3 - "$root/usr/share/doc/quorvel/copyright" "$source_dir/LICENSE" <<'PY'
import sys
from debian.copyright import Copyright

with open(sys.argv[1], encoding="utf-8") as notice:
    copyright = Copyright(notice, strict=True)
for paragraph in copyright.all_files_paragraphs():
    print(" ".join(paragraph.files), "|", paragraph.copyright, "|", paragraph.license.synopsis)
expat = [p.license for p in copyright.all_license_paragraphs() if p.license.synopsis == "Expat"]
with open(sys.argv[2], encoding="utf-8") as mit:
    body = mit.read().split("\n\n", 2)[2].strip()
if not expat or expat[0].text.strip() != body:
    print("the Expat text is not LICENSE's")
PY
) || fail "the copyright file is not machine-readable"
expect_equal "copyright file" "$licences" "* | 2026 The Quorvel developers | Expat
DejaVuSans.ttf | 2003 Bitstream, Inc. | bitstream-vera"

# The changelog of a native package, compressed without a time stamp, of this version.
changelog=$root/usr/share/doc/quorvel/changelog.gz
expect_equal "changelog time stamp" "$(od -An -tu4 -j4 -N4 "$changelog" | tr -d ' ')" 0
gzip -dc "$changelog" >"$work/changelog"
expect_equal "changelog version" "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" \
    "$package_version"

# What Debian's archive checks: no error, no warning, and no information either.
lintian --display-info "$deb" >"$work/lintian.log" 2>&1 || true
tags=$(grep -E '^[EWI]: ' "$work/lintian.log" || true)
expect_equal "lintian" "$tags" ""

if ((failures > 0)); then
    exit 1
fi
echo "package $(basename "$deb") checked: Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KB"
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
