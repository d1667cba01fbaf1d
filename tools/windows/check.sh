#!/usr/bin/env bash
# Whole-process checks of the Windows package under Wine, as a user would meet it:
#
#   tools/windows/check.sh CACHE DIST_DIR [LINUX_BUILD_DIR]
#
# 1. the installer installs silently (/S): the programs, the Start menu entry, the entry in
#    "Apps" and "Open with Quorvel";
# 2. the installed quorvel-batch.exe, with only the DLLs the package carries, converts the
#    shared corpus and a HEIC, and photos with Unicode names in a folder with such a name, and
#    draws a watermark in several scripts with the characters from the fallback fonts
#    (docs/screenshots/windows-wine-watermark.png);
# 3. with LINUX_BUILD_DIR, the Linux quorvel-batch converts the same photos with the same
#    settings: the output names, the report lines (apart from line ends and separators) and
#    the bytes are compared, and the speeds are printed;
# 4. the installed window starts on a virtual display, opens a photo given to it, converts it,
#    is photographed (docs/screenshots/windows-wine.png), takes two more photos that "Open with"
#    hands to it through two later starts at once, and writes its settings file under
#    %LOCALAPPDATA%;
# 5. the uninstaller (/S) removes the programs and leaves the settings and the photos;
# 6. no program crashed on the way (Wine's debugger writes down any crash).
set -euo pipefail

cache=$(realpath "$1")
dist=$(realpath "$2")
linux_build=${3:+$(realpath "$3")}
prefix=$cache/prefix
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
corpus=$(realpath -m "${QUORVEL_CORPUS:-$root/../shared/corpus}")
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
# shellcheck source=virtual-display.sh
source "$here/virtual-display.sh"
start_virtual_display with_window_manager
# The installed programs find their DLLs beside them, or not at all.
unset WINEPATH WINEQT_PLUGIN_PATH

# A program that crashes has Wine's debugger write its backtrace to a file, rather than open a
# window of its own, and fails the checks at the end.
crash_log=$WINEPREFIX/drive_c/quorvel-crashes.txt
rm -f "$crash_log"
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
  /d 'cmd /c C:\windows\system32\winedbg.exe --auto %ld %ld >> C:\quorvel-crashes.txt 2>&1' \
  >/dev/null 2>&1

setup=$(ls "$dist"/Quorvel-*-setup.exe | head -1)
work=$cache/check
rm -rf "$work"
mkdir -p "$work"
failures=0
pass() { echo "check: ok: $*"; }
fail() {
  echo "check: FAILED: $*" >&2
  failures=$((failures + 1))
}

drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/Quorvel"
user_folder=$drive_c/users/$(whoami)
settings_file=$user_folder/AppData/Local/Quorvel/settings.json

# --- 1. silent install ---------------------------------------------------------------------
wine "$setup" /S
wineserver -w
if [[ -f $installed/quorvel.exe && -f $installed/quorvel-batch.exe && -f $installed/Uninstall.exe ]]
then
  pass "installed into C:\\Program Files\\Quorvel"
else
  fail "the programs are not in $installed"
fi
[[ -f "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvel.lnk" ]] &&
  pass "Start menu entry" || fail "no Start menu entry"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvel' /v DisplayName \
  2>/dev/null | grep -q Quorvel && pass "listed in Apps with its uninstaller" ||
  fail "no uninstall entry"
wine reg query 'HKLM\Software\Classes\Applications\quorvel.exe\SupportedTypes' 2>/dev/null |
  grep -q '\.heic' && pass "Open with Quorvel for the photo types" || fail "no Open with entry"

batch() {
  wine "$installed/quorvel-batch.exe" "$@"
}

# --- 2. the batch: the corpus, a HEIC, Unicode names -----------------------------------------
inputs=()
for folder in jpeg/libvips jpeg/pillow png/pillow webp/image-webp orientation heif; do
  [[ -d $corpus/$folder ]] && inputs+=("$(windows_path "$corpus/$folder")")
done
heic=$corpus/heif/heif_special__xiaomi.heic  # a phone's photo
start=$(date +%s.%N)
batch --jobs 4 -q -o "$(windows_path "$work/corpus-windows")" "${inputs[@]}" \
  >"$work/corpus-windows.log" 2>&1 || true
windows_seconds=$(echo "$(date +%s.%N) - $start" | bc)
converted=$(find "$work/corpus-windows" -name '*_prepared.*' | wc -l)
if ((converted > 0)) && ls "$work/corpus-windows"/Quorvel_Report_*.txt >/dev/null 2>&1; then
  pass "quorvel-batch.exe converted $converted pictures of the corpus in $windows_seconds s"
else
  fail "quorvel-batch.exe converted nothing of the corpus"
fi
if [[ -f $heic ]]; then
  heic_name=$(basename "${heic%.*}")
  batch -o "$(windows_path "$work/heic")" "$(windows_path "$heic")" >/dev/null 2>&1 || true
  [[ -f "$work/heic/${heic_name}_prepared.jpg" ]] && pass "a HEIC converted" ||
    fail "the HEIC $heic_name was not converted"
fi

unicode_folder="$work/Fotos für den Shop 商品 📷"
mkdir -p "$unicode_folder"
names=("Crème brûlée.jpg" "商品写真.jpg" "Kamera 📷.jpg")
for name in "${names[@]}"; do
  cp "$corpus/jpeg/libvips/sample.jpg" "$unicode_folder/$name"
done
batch -o "$(windows_path "$unicode_folder/Ausgabe ✓")" "$(windows_path "$unicode_folder")" \
  >"$work/unicode.log" 2>&1 || true
report=$(ls "$unicode_folder/Ausgabe ✓"/Quorvel_Report_*.txt 2>/dev/null | head -1)
for name in "${names[@]}"; do
  output="$unicode_folder/Ausgabe ✓/${name%.jpg}_prepared.jpg"
  if [[ -f $output && -n $report ]] && grep -qF "$name" "$report"; then
    pass "\"$name\" read, converted and named in the report"
  else
    fail "\"$name\" did not come through"
  fi
done
if [[ -n $report ]] && grep -q $'\r$' "$report" && grep -qF 'Z:\' "$report"; then
  pass "the report has CR LF line ends and Windows paths"
else
  fail "the report's line ends or paths are not Windows'"
fi

# --- 2b. the watermark's missing characters from the fallback fonts ------------------------
# Wine's Fonts folder holds none of Windows' fonts, so Linux's take their names, as fonts
# installed for the user alone, in a folder whose name no ANSI code page holds:
# Liberation Sans as Arial, DejaVu Sans as Segoe UI Symbol, Noto Color Emoji as Segoe UI Emoji
# and Droid Sans Fallback as Yu Gothic. The same batch without them has the built-in font only.
user_fonts=$user_folder/AppData/Local/Microsoft/Windows/Fonts
stand_ins="$user_fonts/Schriften für 東京"
mkdir -p "$stand_ins"
for pair in arial.ttf:truetype/liberation/LiberationSans-Regular.ttf \
  seguisym.ttf:truetype/dejavu/DejaVuSans.ttf seguiemj.ttf:truetype/noto/NotoColorEmoji.ttf \
  YuGothR.ttc:truetype/droid/DroidSansFallbackFull.ttf; do
  ln -sf "/usr/share/fonts/${pair#*:}" "$stand_ins/${pair%%:*}"
done
/usr/bin/convert -size 1200x800 xc:'#8c8c8c' "$work/grey.jpg"
watermark() {
  batch --watermark "東京ショップ Café ✓ 🙂" --size Large --position Center \
    -o "$(windows_path "$work/$1")" "$(windows_path "$work/grey.jpg")" >/dev/null 2>&1 || true
}
watermark watermark-fallback
rm -rf "$stand_ins"
watermark watermark-builtin
with=$work/watermark-fallback/grey_prepared.jpg
without=$work/watermark-builtin/grey_prepared.jpg
# Pixels of strong colour: the emoji's, drawn in its own colours.
coloured() {
  /usr/bin/convert "$1" -colorspace HSL -channel G -separate +channel -threshold 40% \
    -format '%[fx:round(mean*w*h)]' info:
}
if [[ -f $with && -f $without ]]; then
  changed=$(/usr/bin/compare -metric AE -fuzz 10% "$with" "$without" null: 2>&1 || true)
  if (($(coloured "$with") > 300 && $(coloured "$without") < 50 && ${changed%%.*} > 3000)); then
    pass "the watermark \"東京ショップ Café ✓ 🙂\" takes what its font lacks from the fallback" \
      "files ($changed pixels other than with the built-in font alone, the emoji in colour)"
  else
    fail "the watermark's fallback fonts made no difference ($changed pixels)"
  fi
  /usr/bin/convert "$with" -gravity center -crop 1000x220+0+0 +repage \
    "$root/docs/screenshots/windows-wine-watermark.png"
else
  fail "the watermark batches wrote nothing"
fi

# --- 3. the same batch on Linux ----------------------------------------------------------------
if [[ -n $linux_build && -x $linux_build/src/quorvel-batch ]]; then
  linux_inputs=()
  for folder in jpeg/libvips jpeg/pillow png/pillow webp/image-webp orientation heif; do
    [[ -d $corpus/$folder ]] && linux_inputs+=("$corpus/$folder")
  done
  start=$(date +%s.%N)
  "$linux_build/src/quorvel-batch" --jobs 4 -q -o "$work/corpus-linux" "${linux_inputs[@]}" \
    >"$work/corpus-linux.log" 2>&1 || true
  linux_seconds=$(echo "$(date +%s.%N) - $start" | bc)
  "$here/compare-reports.py" "$work/corpus-linux" "$work/corpus-windows" "$corpus" \
    "$(windows_path "$corpus")" | tee "$work/comparison.txt"
  grep -q '^same names: yes' "$work/comparison.txt" && pass "the same output names as Linux" ||
    fail "the output names differ from Linux's"
  grep -q '^same report lines: yes' "$work/comparison.txt" &&
    pass "the same report lines as Linux" || fail "the report lines differ from Linux's"
  echo "check: the corpus batch took $windows_seconds s under Wine and $linux_seconds s on Linux"
fi

# --- 4. the window ---------------------------------------------------------------------------
photo="$work/window/Strandkorb été.jpg"
mkdir -p "$(dirname "$photo")"
cp "$corpus/jpeg/libvips/sample.jpg" "$photo"
output_folder="$user_folder/Quorvel Output"
rm -rf "$output_folder" "$(dirname "$settings_file")"
wine "$installed/quorvel.exe" "$(windows_path "$photo")" >"$work/window.log" 2>&1 &
window_started=$!
window=
for _ in $(seq 120); do
  window=$(xdotool search --name '^Quorvel [0-9.]+$' 2>/dev/null | head -1 || true)
  [[ -n $window ]] && break
  sleep 0.5
done
if [[ -z $window ]]; then
  fail "the window did not open"
else
  pass "the window opened"
  sleep 3
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  /usr/bin/import -window root "$work/window-before.png" 2>/dev/null || true
  xdotool key --window "$window" ctrl+Return
  for _ in $(seq 120); do
    [[ -n $(find "$output_folder" -name '*_prepared.jpg' 2>/dev/null) ]] && break
    sleep 0.5
  done
  sleep 2
  mkdir -p "$root/docs/screenshots"
  /usr/bin/import -window root "$root/docs/screenshots/windows-wine.png" 2>/dev/null || true
  if [[ -n $(find "$output_folder" -name 'Strandkorb été_prepared.jpg' 2>/dev/null) ]]; then
    pass "the window converted the photo given to it"
  else
    fail "the window converted nothing into $output_folder"
  fi
  # The summary box goes.
  xdotool key Return 2>/dev/null || true
  sleep 1
  # "Open with Quorvel" on two photos at once: the shell starts the registered command once for
  # each, and each start hands its photo to the window that is open, and ends.
  open_with=$(wine reg query 'HKLM\Software\Classes\Applications\quorvel.exe\shell\open\command' \
    /ve 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p')
  handed=("$work/window/Hafen 港.jpg" "$work/window/Markt ✓.jpg")
  starts=()
  for photo_handed in "${handed[@]}"; do
    cp "$corpus/jpeg/libvips/sample.jpg" "$photo_handed"
    wine "$installed/quorvel.exe" "$(windows_path "$photo_handed")" >/dev/null 2>&1 &
    starts+=($!)
  done
  ended=0
  for start_pid in "${starts[@]}"; do
    for _ in $(seq 60); do
      kill -0 "$start_pid" 2>/dev/null || break
      sleep 0.5
    done
    if ! kill -0 "$start_pid" 2>/dev/null && wait "$start_pid"; then
      ended=$((ended + 1))
    fi
  done
  windows=$(xdotool search --name '^Quorvel [0-9.]+$' 2>/dev/null | wc -l)
  if [[ $open_with == '"C:\Program Files\Quorvel\quorvel.exe" "%1"' ]] && ((ended == 2)) &&
    ((windows == 1)); then
    pass "\"Open with\" on two photos: both starts handed them to the open window and ended"
  else
    fail "Open with: command $open_with, $ended of 2 starts ended, $windows windows"
  fi
  # Closing writes the settings, with the photos the window has.
  xdotool windowclose "$window" 2>/dev/null || xdotool key --window "$window" alt+F4 || true
  for _ in $(seq 40); do
    kill -0 "$window_started" 2>/dev/null || break
    sleep 0.5
  done
  if [[ -f $settings_file ]] && grep -q $'\r$' "$settings_file"; then
    pass "the settings file is %LOCALAPPDATA%\\Quorvel\\settings.json, with CR LF"
  else
    fail "no settings file with CR LF at $settings_file"
  fi
  listed=$(python3 -c 'import json, sys; print("\n".join(json.load(open(sys.argv[1], encoding="utf-8")).get("selected_files", [])))' \
    "$settings_file" 2>/dev/null || true)
  for photo_handed in "${handed[@]}"; do
    if grep -qxF "$(windows_path "$photo_handed")" <<<"$listed"; then
      pass "the window lists \"$(basename "$photo_handed")\", handed over by a later start"
    else
      fail "the window did not take \"$(basename "$photo_handed")\""
    fi
  done
fi
kill "$window_started" 2>/dev/null || true
wineserver -w

# --- 5. silent uninstall ---------------------------------------------------------------------
wine "$installed/Uninstall.exe" /S
wineserver -w
# The uninstaller runs from a copy of itself that it starts and does not wait for.
for _ in $(seq 40); do
  [[ -e $installed/quorvel.exe ]] || break
  sleep 0.5
done
[[ ! -e $installed ]] && pass "uninstalled" || fail "left behind: $(ls "$installed" | head)"
[[ -f $settings_file ]] && pass "the settings stay after uninstalling" ||
  fail "the settings went with the program"
[[ -n $(find "$output_folder" -name '*_prepared.jpg' 2>/dev/null) ]] &&
  pass "the converted photos stay after uninstalling" || fail "the converted photos went"

if [[ -s $crash_log ]]; then
  fail "a program crashed; Wine's debugger wrote:"
  grep -E '^(Unhandled exception|=>|  [0-9]+ 0x)' "$crash_log" | head -20 >&2
  cp "$crash_log" "$work/crashes.txt"
else
  pass "no program crashed"
fi

if ((failures)); then
  echo "check: $failures checks failed" >&2
  exit 1
fi
echo "check: every check passed"
