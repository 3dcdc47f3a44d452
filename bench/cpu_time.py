#!/usr/bin/env python3
"""Best CPU time (user + system, microsecond resolution) of several runs.

  cpu_time.py RUNS CMD... [--- CMD...]...

Commands separated by '---' run in turn, round after round, so that a change
in the machine's load meets all of them alike. Prints one line per command:
the best user+system seconds of its runs. Output of the commands is dropped.
"""
import os
import sys


def run(cmd):
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        try:
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    _, _, ru = os.wait4(pid, 0)
    return ru.ru_utime + ru.ru_stime


def main():
    runs = int(sys.argv[1])
    cmds, cur = [], []
    for a in sys.argv[2:]:
        if a == "---":
            cmds.append(cur)
            cur = []
        else:
            cur.append(a)
    cmds.append(cur)
    best = [None] * len(cmds)
    for _ in range(runs):
        for n, c in enumerate(cmds):
            t = run(c)
            if best[n] is None or t < best[n]:
                best[n] = t
    for b in best:
        print("%.4f" % b)


main()
