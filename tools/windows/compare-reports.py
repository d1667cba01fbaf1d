#!/usr/bin/env python3
"""Compares a batch's outputs on Linux and on Windows (under Wine):

    compare-reports.py LINUX_OUT WINDOWS_OUT CORPUS WINDOWS_CORPUS

Prints whether the output names are the same, how many outputs are the same bytes (and which
are not), and whether the report lines are the same once line ends, path separators, the two
systems' spellings of the corpus and output folders, and the times are made alike. A folder's
images come in each system's order (Windows compares the paths in lower case), so each image's
lines are compared without its number, and the orders are compared apart.
"""
import filecmp
import pathlib
import re
import sys

TIMED = re.compile(r"^(Created|Conversion time|Average per image|Time): ")


def outputs(folder):
    return sorted(p.name for p in folder.iterdir() if not p.name.startswith("Quorvel_Report_"))


def report_lines(folder, corpus, out):
    report = next(folder.glob("Quorvel_Report_*.txt"), None)
    if report is None:
        return []
    text = report.read_bytes().decode("utf-8").replace("\r\n", "\n")
    lines = []
    for line in text.split("\n"):
        line = line.replace(corpus, "CORPUS").replace(out, "OUT")
        if "CORPUS" in line or "OUT" in line:
            line = line.replace("\\", "/")
        lines.append("TIME" if TIMED.match(line) else line)
    return lines


NUMBERED = re.compile(r"^\d+\. ")


def blocks(lines):
    """The report as the summary's lines and one text per image, without the image's number."""
    out, current = [], None
    for line in lines:
        if NUMBERED.match(line):
            current = [NUMBERED.sub("", line)]
            out.append(current)
        elif current is not None and line.startswith("   "):
            current.append(line)
        else:
            current = None
            out.append([line])
    return ["\n".join(block) for block in out]


def main():
    linux, windows = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    corpus, windows_corpus = sys.argv[3], sys.argv[4]
    windows_out = "Z:" + str(windows.resolve()).replace("/", "\\")
    linux_names, windows_names = outputs(linux), outputs(windows)
    print("same names:", "yes" if linux_names == windows_names else "no")
    for name in sorted(set(linux_names) ^ set(windows_names)):
        print("  only on", "Linux:" if name in linux_names else "Windows:", name)
    common = sorted(set(linux_names) & set(windows_names))
    differing = [n for n in common if not filecmp.cmp(linux / n, windows / n, shallow=False)]
    print(f"same bytes: {len(common) - len(differing)} of {len(common)}")
    for name in differing:
        print("  different bytes:", name)
    linux_lines = report_lines(linux, corpus, str(linux.resolve()))
    windows_lines = report_lines(windows, windows_corpus, windows_out)
    linux_blocks, windows_blocks = blocks(linux_lines), blocks(windows_lines)
    same = linux_lines and sorted(linux_blocks) == sorted(windows_blocks)
    print("same report lines:", "yes" if same else "no")
    for block in sorted(set(linux_blocks) ^ set(windows_blocks))[:10]:
        print("  only on", "Linux:" if block in linux_blocks else "Windows:", block)
    print("same order:", "yes" if linux_blocks == windows_blocks else "no (each system's folder order)")


if __name__ == "__main__":
    main()
