#!/usr/bin/python3
"""Prints the table of a peers_compare.sh run: the medians of every case, the ratio of ours to
each peer, the targets, peak memory and how our outputs compare with sharp's and
vipsthumbnail's (dimensions and bytes).

usage: peers_table.py RESULTS_DIR"""
import json
import os
import statistics
import sys

OURS = "quorvel-batch"
BASELINE = "baseline"  # peers_compare.sh --baseline: another build of ours
SEQUENTIAL = "quorvel-batch -j1"  # ours, one image after the other
CASES = [
    ("jpg", "corpus to JPG (Marketplace Standard)"),
    ("png", "corpus to PNG (lossless, adaptive filters)"),
    ("webp", "corpus to WEBP (q82, method 6)"),
    ("one", "one 5640x3172 photo to JPG"),
    ("onepng", "one 5640x3172 photo to PNG"),
]
# case, what ours is measured against, the ratio (ours / peer) that meets the target
TARGETS = [
    ("jpg", "sharp", 1.0),
    ("one", "vipsthumbnail", 1.1),
    ("png", "sharp", 0.5),
    ("webp", "sharp", 0.8),
    ("jpg", "sharp parallel", 1.0),
    ("jpg", "quorvel-batch -j1", 0.25),
    ("png", "sharp parallel", 1.0),
    ("webp", "sharp parallel", 1.0),
    ("webp", "best peer", 1.0),
    ("onepng", "vipsthumbnail", 0.5),
]


def load_case(results, case):
    path = os.path.join(results, case + ".json")
    if not os.path.exists(path):
        return None
    with open(path) as f:
        rows = json.load(f)["results"]
    return {r["command"]: r for r in rows}


def peer_median(rows, peer):
    if peer == "best peer":
        name = min((n for n in rows if n not in (OURS, BASELINE, SEQUENTIAL)),
                   key=lambda n: rows[n]["median"])
        return name, rows[name]["median"]
    return peer, rows[peer]["median"]


def print_cases(results):
    found = {}
    for case, title in CASES:
        rows = load_case(results, case)
        if not rows:
            continue
        found[case] = rows
        ours = rows[OURS]["median"]
        print(f"\n{title}")
        print(f"  {'command':20s} {'median s':>9s} {'mean s':>8s} {'sd':>6s} {'min s':>7s} "
              f"{'cpu s':>7s}  ours/this")
        for name, r in sorted(rows.items(), key=lambda kv: kv[1]["median"]):
            print(f"  {name:20s} {r['median']:9.3f} {r['mean']:8.3f} {r['stddev'] or 0:6.3f} "
                  f"{r['min']:7.3f} {r['user'] + r['system']:7.2f}  {ours / r['median']:9.2f}")
    return found


def print_memory(results):
    path = os.path.join(results, "mem.tsv")
    if not os.path.exists(path):
        return None
    peaks = {}  # format -> command -> MiB of each run
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 2:  # older runs measured the JPG batch only
                fields.insert(0, "jpg")
            fmt, name, kb = fields
            if kb.isdigit():
                peaks.setdefault(fmt, {}).setdefault(name, []).append(int(kb) / 1024)
    for fmt, by_name in peaks.items():
        print(f"\npeak resident memory, corpus to {fmt.upper()} (MiB; max and median of the runs)")
        ours = max(by_name[OURS]) if OURS in by_name else None
        for name, values in sorted(by_name.items(), key=lambda kv: max(kv[1])):
            ratio = f"{ours / max(values):9.2f}" if ours else ""
            print(f"  {name:20s} {max(values):8.0f} {statistics.median(values):8.0f}  {ratio}")
    return peaks


def print_targets(found, peaks):
    print("\ntargets (ours / peer, measured side by side)")
    for case, peer, limit in TARGETS:
        if case not in found or (peer != "best peer" and peer not in found[case]):
            continue
        rows = found[case]
        name, median = peer_median(rows, peer)
        ratio = rows[OURS]["median"] / median
        verdict = "met" if ratio <= limit else "NOT met"
        print(f"  {case:6s} vs {name:17s} {rows[OURS]['median']:7.3f} s / {median:7.3f} s = "
              f"{ratio:5.2f}  (target <= {limit:.2f}: {verdict})")
    for case, rows in found.items():
        if SEQUENTIAL in rows and BASELINE in rows:
            ratio = rows[SEQUENTIAL]["median"] / rows[BASELINE]["median"]
            verdict = "met" if ratio <= 1.0 else "NOT met"
            print(f"  {case:6s} -j1 vs baseline     {rows[SEQUENTIAL]['median']:7.3f} s / "
                  f"{rows[BASELINE]['median']:7.3f} s = {ratio:5.2f}  (target <= 1.00: {verdict})")
    for fmt, by_name in (peaks or {}).items():
        for peer in ("sharp parallel", "sharp"):
            if OURS in by_name and peer in by_name:
                ratio = max(by_name[OURS]) / max(by_name[peer])
                verdict = "met" if ratio <= 1.0 else "NOT met"
                print(f"  mem {fmt:4s} vs {peer:14s} {max(by_name[OURS]):7.0f} MiB / "
                      f"{max(by_name[peer]):5.0f} MiB = {ratio:5.2f}  (target <= 1.00: {verdict})")


def print_outputs(results):
    path = os.path.join(results, "outputs.tsv")
    if not os.path.exists(path):
        return
    by_case = {}
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 8:
                by_case.setdefault(fields[0], []).append(fields[1:8])
    print("\noutputs of the last run: ours next to sharp and vipsthumbnail")
    for case, rows in by_case.items():
        for peer, col in (("sharp", 3), ("vipsthumbnail", 5)):
            same = sum(1 for r in rows if r[1] == r[col] and r[1] != "missing")
            mine = sum(int(r[2]) for r in rows)
            theirs = sum(int(r[col + 1]) for r in rows)
            ratios = [int(r[2]) / int(r[col + 1]) for r in rows if int(r[col + 1]) > 0]
            spread = f"per file {min(ratios):.2f}..{max(ratios):.2f}" if ratios else ""
            total = f"{mine / theirs:.3f}" if theirs else "-"
            print(f"  {case:5s} vs {peer:14s} same size {same}/{len(rows)}, bytes ours/peer "
                  f"{total} ({spread})")
            for r in rows:
                if r[1] != r[col] or r[1] == "missing":
                    print(f"        {r[0]}: ours {r[1]}, {peer} {r[col]}")


def print_load(results):
    path = os.path.join(results, "load.tsv")
    if os.path.exists(path):
        print("\nload average (1, 5, 15 min) around each case; other work on the machine skews ratios")
        with open(path) as f:
            for line in f:
                case, when, load = line.rstrip("\n").split("\t")
                print(f"  {case:5s} {when:6s} {load}")


def main():
    results = sys.argv[1]
    found = print_cases(results)
    peaks = print_memory(results)
    print_targets(found, peaks)
    print_outputs(results)
    print_load(results)


if __name__ == "__main__":
    main()
