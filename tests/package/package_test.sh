#!/usr/bin/env bash
# Builds the Debian package from a build folder, as `cpack -G DEB` does there, and checks what
# it holds and what it needs.
#
#   package_test.sh CPACK BUILD_DIR VERSION LIBDIR
set -euo pipefail

cpack=$1
build_dir=$2
version=$3
libdir=$4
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
deb=$work/quorvel_${version}_$(dpkg --print-architecture).deb
if [[ ! -f $deb ]]; then
    ls "$work" >&2
    echo "FAILED: no package named $(basename "$deb")" >&2
    exit 1
fi

# The control fields.
expect_equal "package name" "$(dpkg-deb -f "$deb" Package)" quorvel
expect_equal "version" "$(dpkg-deb -f "$deb" Version)" "$version"
[[ $(dpkg-deb -f "$deb" Installed-Size) =~ ^[0-9]+$ ]] || fail "no installed size"
depends=$(dpkg-deb -f "$deb" Depends)
# The package names of Depends, one a line, alternatives included.
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
# The window's platform plugin, which no program links.
grep -qx qt6-qpa-plugins <<<"$depended" || fail "Depends lacks qt6-qpa-plugins: $depends"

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
-rw-r--r-- ./usr/share/doc/quorvel/copyright
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/quorvel.png
-rw-r--r-- ./usr/share/man/man1/quorvel-batch.1.gz"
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

# The desktop entry starts the installed program and names the installed icon.
entry=$root/usr/share/applications/quorvel.desktop
desktop-file-validate "$entry" || fail "desktop entry does not validate"
expect_equal "desktop entry Exec" "$(sed -n 's/^Exec=//p' "$entry")" quorvel
expect_equal "desktop entry Icon" "$(sed -n 's/^Icon=//p' "$entry")" quorvel
[[ -x $root/usr/bin/quorvel ]] || fail "the desktop entry's program is not installed"
icon=$(file -b "$root/usr/share/icons/hicolor/256x256/apps/quorvel.png")
[[ $icon == "PNG image data, 256 x 256,"* ]] || fail "icon is not a 256x256 PNG: $icon"

# The manual page: well-formed, of this version, and it explains every option of --help.
page=$work/quorvel-batch.1
gzip -dc "$root/usr/share/man/man1/quorvel-batch.1.gz" >"$page" || fail "manual page not gzip"
warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
expect_equal "manual page warnings" "$warnings" ""
grep -q "^\.TH QUORVEL-BATCH 1 .*\"Quorvel $version\"" "$page" || fail "manual page version"
while read -r option; do
    grep -qF -- "${option//-/\\-}" "$page" || fail "manual page does not explain $option"
done < <("$root/usr/bin/quorvel-batch" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' |
    grep -oE -- '--[a-z-]+')

# The notice of what is built in.
grep -q "Bitstream Vera" "$root/usr/share/doc/quorvel/copyright" ||
    fail "licence notice does not name the built-in font's licence"

if ((failures > 0)); then
    exit 1
fi
echo "package $(basename "$deb") checked: Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KB"
echo "Depends: $depends"
