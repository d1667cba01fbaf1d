#!/usr/bin/env bash
# Installs the Debian package as a new user would (`apt install ./quorvel_*.deb`) on a fresh,
# minimal machine of the release that the package was built for, converts a JPEG, a PNG, a
# HEIC and an AVIF photo with the installed quorvel-batch, starts the window, and removes the
# package again. The machine is a chroot made with debootstrap, whose base is made once and
# kept in the work folder. Run as root, on a machine that reaches the Debian mirror.
#
#   tests/package/install_test.sh PACKAGE.deb [CORPUS_DIR]
#
# CORPUS_DIR is the shared folder of real photos (../shared/corpus beside the checkout);
# QUORVEL_INSTALL_CHECK_DIR sets the work folder (/var/tmp/quorvel-install-check).
set -euo pipefail

deb=$(realpath "$1")
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
corpus=$(realpath "${2:-$source_dir/../shared/corpus}")
version=$(dpkg-deb -f "$deb" Version)
case $version in
  *~deb12) suite=bookworm ;;
  *~deb13) suite=trixie ;;
  *) echo "install_test: version $version names no Debian release known here" >&2; exit 2 ;;
esac
work=${QUORVEL_INSTALL_CHECK_DIR:-/var/tmp/quorvel-install-check}/$suite
root=$work/root
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}

# The photos, with the width of each converted copy (at most 1600 pixels, upright): a JPEG
# turned by its EXIF orientation, a 16-bit PNG, HEVC in HEIC and AV1 in AVIF.
photos=(orientation/recurser_Landscape_6.jpg png/libvips/rotation_0.png
        heif/libheif_example.heic heif/libheif_example.avif)
widths=(1600 290 1280 800)
for photo in "${photos[@]}"; do
  [[ -f $corpus/$photo ]] || { echo "install_test: $corpus/$photo is missing" >&2; exit 2; }
done

mkdir -p "$work"
if [[ ! -f $work/base.tar ]]; then
  echo "install_test: making a minimal Debian $suite (once; kept in $work)"
  rm -rf "$work/make"
  debootstrap --variant=minbase "$suite" "$work/make" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { echo "install_test: debootstrap failed, see $work/debootstrap.log" >&2; exit 2; }
  tar -C "$work/make" -cf "$work/base.tar" . && rm -rf "$work/make"
fi
unmount() { for m in dev/pts dev proc; do umount "$root/$m" 2>/dev/null || true; done; }
unmount
rm -rf "$root" && mkdir -p "$root" && tar -C "$root" -xf "$work/base.tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/srv/photos"
cp "$deb" "$root/srv/"
# Named apart, as the HEIC and the AVIF photo share their name.
for i in "${!photos[@]}"; do
  cp "$corpus/${photos[$i]}" "$root/srv/photos/photo-$i.${photos[$i]##*.}"
done
for m in proc dev dev/pts; do mount --bind "/$m" "$root/$m"; done
trap unmount EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
in_machine() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

echo "install_test: apt install ./$(basename "$deb") on a fresh Debian $suite"
in_machine bash -c "apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
  ./srv/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  { tail -n 20 "$work/install.log" >&2; echo "FAILED: apt install" >&2; exit 1; }

for program in /usr/bin/quorvel-batch /usr/bin/quorvel; do
  missing=$(in_machine ldd "$program" | grep 'not found' || true)
  [[ -z $missing ]] || fail "$program lacks libraries: $missing"
done

if ! in_machine bash -c 'cd /srv && quorvel-batch -o out photos/*' >"$work/convert.log" 2>&1; then
  cat "$work/convert.log" >&2
  fail "quorvel-batch did not convert every photo"
fi
for i in "${!photos[@]}"; do
  description=$(file -b "$root/srv/out/photo-${i}_prepared.jpg" 2>/dev/null || true)
  [[ $description == "JPEG image data"*", ${widths[$i]}x"* ]] ||
    fail "${photos[$i]}: no JPEG ${widths[$i]} pixels wide: ${description:-nothing written}"
done

# The window opens (here on Qt's offscreen platform) and stays until it is closed.
status=0
in_machine bash -c 'QT_QPA_PLATFORM=offscreen timeout 10 quorvel' >"$work/window.log" 2>&1 ||
  status=$?
[[ $status == 124 ]] || { cat "$work/window.log" >&2; fail "the window ended at once ($status)"; }

in_machine bash -c 'DEBIAN_FRONTEND=noninteractive apt-get remove -y -q quorvel' \
  >"$work/remove.log" 2>&1 || fail "apt remove quorvel"
for path in /usr/bin/quorvel /usr/bin/quorvel-batch /usr/share/applications/quorvel.desktop; do
  [[ ! -e $root$path ]] || fail "$path is left after removal"
done

if ((failures > 0)); then
  exit 1
fi
echo "install_test: $(basename "$deb") installs on a fresh Debian $suite, converts" \
  "${#photos[@]} photos, opens its window and removes cleanly"
