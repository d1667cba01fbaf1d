#!/usr/bin/python3
"""Times commands in alternation, one round after the other, so that each ratio compares runs
made within seconds of each other on a shared, noisy machine: the first command is ours, and
its ratio to each other command is the median over the rounds of ours / that one in the
same round. The order within a round turns around every round, so a load that rises or
falls during a round weighs on every command alike.

usage: paired_runs.py [--rounds N] [--warmup N] --json FILE
                      --run NAME PREPARE COMMAND [--run NAME PREPARE COMMAND ...]
PREPARE and COMMAND are shell commands; PREPARE runs untimed before every run of COMMAND.
Prints per command the median wall time, the cores it kept busy ((user + system) / wall)
and the median ratio; writes every run to FILE."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time


def timed(command):
    start = time.monotonic()
    child = subprocess.Popen(command, shell=True, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"paired_runs: failed: {command}")
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--json", required=True)
    parser.add_argument("--run", nargs=3, action="append", metavar=("NAME", "PREPARE", "COMMAND"),
                        required=True)
    args = parser.parse_args()
    runs = {name: [] for name, _, _ in args.run}
    for round_number in range(args.warmup + args.rounds):
        order = args.run if round_number % 2 == 0 else list(reversed(args.run))
        for name, prepare, command in order:
            subprocess.run(prepare, shell=True, check=True)
            result = timed(command)
            if round_number >= args.warmup:
                runs[name].append(result)
    with open(args.json, "w") as out:
        json.dump({"runs": runs, "loadavg": os.getloadavg()}, out, indent=1)
    ours = args.run[0][0]
    for name, _, _ in args.run:
        walls = [r["wall"] for r in runs[name]]
        busy = statistics.median(r["cpu"] / r["wall"] for r in runs[name])
        ratio = statistics.median(o["wall"] / r["wall"] for o, r in zip(runs[ours], runs[name]))
        print(f"  {name:34s} median {statistics.median(walls):7.3f} s"
              f"  (min {min(walls):6.3f})  cores busy {busy:5.1f}  ours/this {ratio:5.2f}")


if __name__ == "__main__":
    main()
