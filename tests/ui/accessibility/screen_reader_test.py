#!/usr/bin/env python3
"""The window as a blind seller hears it: the real program under a virtual X display with a
window manager, read by the Orca screen reader, driven by the keyboard alone through every
control and one batch of 200 photos. What Orca says is read from its debug log (the lines
"SPEECH OUTPUT"), so the test needs no speech synthesiser.

    screen_reader_test.py PATH_OF_THE_WINDOW_PROGRAM

Orca runs once per user and talks over the session's accessibility bus, so this test starts its
own Orca, display and window manager on a session bus of its own, in a home and runtime folder
of its own, and ends all of them again. Exits 77 (skipped) where a tool is missing. The spoken
lines are printed, and written to $QUORVEL_SPOKEN_LOG when that is set.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

SKIPPED = 77
TOOLS = ("orca", "Xvfb", "openbox", "dbus-run-session", "xdotool")
PHOTOS = 200
# Generous for a loaded machine with two cores; a step that is quicker ends sooner.
LIMIT_SECONDS = 90


def button(name):
    """A push button as Orca 43 (Debian 12) and as Orca 48 (Debian 13) names its role."""
    return (name + " push button", name + " button")


def spin_button(name, value):
    """Orca 43 says a spin button's value before its role, Orca 48 after it."""
    return ("%s %s spin button" % (name, value), "%s spin button %s" % (name, value))


class Later(str):
    """Said after what was heard before it, but perhaps only after what follows it too: Orca 48
    reads a window that opens (the summary) before what was announced just before it."""


# What each key makes Orca say, in order, from the window's first start on: through the toolbar
# to the list (its row), on to the goal (its entry), a new goal, the further goals, on through
# every other control to Convert, and Return on it. A tuple is one thing said in the words of
# either Orca.
STEPS = [
    (None, ["Quorvel 0.7.27 frame", button("Add Images")]),
    ("Tab", [button("Import Whole Folder")]),
    ("Tab", [button("Remove Selected")]),
    ("Tab", [button("Clear All")]),
    ("Tab", ["Selected images", "%d items" % PHOTOS, "photo_001.png"]),
    ("Tab", [button("Reset Defaults")]),
    ("Tab", ["Goal combo box", "Marketplace Standard"]),
    ("Down", ["Square Listing"]),
    ("Tab", [button("Further goals"), "None ticked"]),
    ("Tab", ["Format combo box", "JPG"]),
    ("Tab", [spin_button("Max width px (300-6000)", 1600)]),
    ("Tab", ["Size rule combo box", "Max width"]),
    ("Tab", [spin_button("Quality (40-95)", 90)]),
    ("Tab", ["Target size combo box", "Off"]),
    ("Tab", ["Output folder text"]),
    ("Tab", [button("Choose")]),
    ("Tab", ["File name prefix editable combo box"]),
    ("Tab", [button("Clear prefix")]),
    ("Tab", ["Watermark text editable combo box"]),
    ("Tab", [button("Clear watermark")]),
    ("Tab", ["Position combo box", "Bottom right"]),
    ("Tab", ["Size combo box", "Normal"]),
    ("Tab", [button("Open Latest Report")]),
    ("Tab", [button("Open Output Folder")]),
    ("Tab", [button("Convert Images")]),
    ("Return", ["Starting conversion for %d images..." % PHOTOS,
                Later("Done. %d images saved successfully." % PHOTOS),
                "Conversion completed",
                "%d images saved successfully.\n\nBefore: " % PHOTOS]),
    ("Return", [button("Convert Images")]),
]


def write_png(path, width, height, rgb):
    """A small opaque picture in one colour."""
    row = b"\x00" + bytes(rgb) * width
    chunks = [
        (b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)),
        (b"IDAT", zlib.compress(row * height)),
        (b"IEND", b""),
    ]
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        for kind, data in chunks:
            out.write(struct.pack(">I", len(data)) + kind + data)
            out.write(struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def spoken_lines(log_text):
    """Every utterance of the log, in order; a long one keeps its lines."""
    lines = []
    for match in re.finditer(r" - SPEECH OUTPUT: '(.*?)' ?(?:\{| voice=)", log_text, re.S):
        lines.append(re.sub(r"\n {18}", "\n", match.group(1)).strip())
    return lines


class Listener:
    """Follows Orca's log as it is written."""

    def __init__(self, log, heard=(0, 0)):
        self.log = log
        # Where the speech heard so far ends: an utterance, and a place in it (Orca 48 says a
        # drop-down's name and its entry in one utterance, Orca 43 in two).
        self.heard = heard

    def text(self):
        try:
            with open(self.log, errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def find(self, lines, piece):
        """The end of the first of the alternatives `piece` said after what was heard."""
        alternatives = piece if isinstance(piece, tuple) else (piece,)
        line, start = self.heard
        for i in range(line, len(lines)):
            ends = [lines[i].find(words, start if i == line else 0) for words in alternatives]
            found = [(at + len(words)) for at, words in zip(ends, alternatives) if at >= 0]
            if found:
                return (i, min(found))
        return None

    def hear(self, piece):
        """Waits until what is said after the last piece heard holds `piece`."""
        start = time.monotonic()
        while time.monotonic() - start < LIMIT_SECONDS:
            found = self.find(spoken_lines(self.text()), piece)
            if found is not None:
                self.heard = found
                return True
            time.sleep(0.2)
        return False


def orca_command(log):
    # Orca refuses to start while the user runs another Orca, even on other buses; this one is
    # alone on its buses, so that check is left out. Its log is written line by line (the file
    # its launcher opens is line-buffered; Orca 43 and 48 write it through different functions),
    # so that the test hears each utterance as it is made.
    orca = shutil.which("orca")
    launcher = (
        "import builtins, importlib.machinery, importlib.util, sys\n"
        "loader = importlib.machinery.SourceFileLoader('orca_launcher', %r)\n"
        "module_spec = importlib.util.spec_from_loader('orca_launcher', loader)\n"
        "launcher = importlib.util.module_from_spec(module_spec)\n"
        "loader.exec_module(launcher)\n"
        "launcher.otherOrcas = lambda: []\n"
        "def line_buffered(path, mode='r', *args, **named):\n"
        "    if path == %r and 'w' in mode:\n"
        "        return builtins.open(path, mode, 1)\n"
        "    return builtins.open(path, mode, *args, **named)\n"
        "launcher.open = line_buffered\n"
        "sys.argv = ['orca'] + sys.argv[1:]\n"
        "sys.exit(launcher.main())\n" % (orca, log)
    )
    # Orca's own interpreter, which has its modules.
    with open(orca) as program:
        interpreter = program.readline()[2:].strip() or "python3"
    return [interpreter, "-c", launcher, "--debug-file", log]


def stop(process):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def in_session(window, work):
    """On the test's own session bus: Orca, the window and the keys. Prints what was said and
    what was not; the exit status says whether everything was."""
    log = os.path.join(work, "orca.log")
    listener = Listener(log)
    failures = []
    orca = subprocess.Popen(orca_command(log), stdout=subprocess.DEVNULL,
                            stderr=subprocess.STDOUT)
    app = None
    try:
        if not listener.hear("Screen reader on"):
            failures.append("Orca did not start")
        else:
            app = subprocess.Popen([window, os.path.join(work, "photos")],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        later = []  # each with where it may start
        for key, pieces in STEPS if app else []:
            if key:
                subprocess.run(["xdotool", "key", key], check=True)
            missing = []
            for piece in pieces:
                if isinstance(piece, Later):
                    later.append((Listener(log, listener.heard), piece))
                elif not listener.hear(piece):
                    missing.append(piece)
            if missing:
                failures.append("after %s, not spoken: %r" % (key or "the start", missing[0]))
                break
        for heard_from, piece in later if not failures else []:
            if not heard_from.hear(piece):
                failures.append("not spoken: %r" % piece)
    finally:
        stop(app)
        stop(orca)
    log_text = listener.text()
    lines = spoken_lines(log_text)
    summary = next((line for line in lines if line.startswith("%d images saved" % PHOTOS)), "")
    if not failures and "\nReport:\n" not in summary:
        failures.append("the summary was not read whole: " + repr(summary))
    # Now and then an estimate of the time left is read, never the photo under way.
    photo_lines = [line for line in lines if re.match(r"Processing image \d+ of \d+: ", line)]
    if photo_lines:
        failures.append("a photo of the batch was read out: " + repr(photo_lines[0]))
    if "deluge" in log_text:
        failures.append("Orca ignored events of the window as a deluge")
    # Every event that reached Orca while the batch ran; one a photo would be hundreds.
    start = log_text.find("SPEECH OUTPUT: 'Starting conversion")
    end = log_text.find("SPEECH OUTPUT: 'Done.", start)
    events = len(re.findall(r"EVENT MANAGER: (?:object:|focus:|window:)", log_text[start:end]))
    if start >= 0 and end >= 0 and events > PHOTOS // 2:
        failures.append("%d events reached Orca during the batch" % events)

    spoken = "\n".join("  " + line.replace("\n", "\n  ") for line in lines)
    print("What Orca said:\n" + spoken)
    if os.environ.get("QUORVEL_SPOKEN_LOG"):
        with open(os.environ["QUORVEL_SPOKEN_LOG"], "w") as out:
            out.write(spoken + "\n")
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--in-session":
        return in_session(sys.argv[2], sys.argv[3])
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print("screen reader test skipped: not installed: " + ", ".join(missing))
        return SKIPPED
    window = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="quorvel-screen-reader-") as work:
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(os.path.join(work, "photos"))
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        for i in range(1, PHOTOS + 1):
            write_png(os.path.join(work, "photos", "photo_%03d.png" % i), 48, 36,
                      (i % 256, 120, 200 - i % 200))
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "DBUS_", "QT_", "WAYLAND_", "DISPLAY"))}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, LANG="C.UTF-8", LC_ALL="C.UTF-8",
                   QT_QPA_PLATFORM="xcb",
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        # The display picks a free number and tells it.
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                 "1280x900x24", "-nolisten", "tcp"], pass_fds=(write_end,),
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        openbox = None
        try:
            with os.fdopen(read_end) as answer:
                number = answer.readline().strip()
            if not number:
                print("FAILED: the virtual display did not start")
                return 1
            env["DISPLAY"] = ":" + number
            openbox = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            session = subprocess.run(
                ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__),
                 "--in-session", window, work],
                env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                timeout=len(STEPS) * LIMIT_SECONDS)
            print(session.stdout.decode(errors="replace"), end="")
            return session.returncode
        finally:
            stop(openbox)
            stop(xvfb)


if __name__ == "__main__":
    sys.exit(main())
