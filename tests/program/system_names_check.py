#!/usr/bin/env python3
"""The system scripts name every number they share with the kernel.

usage: system_names_check.py SYSROM_BUILD SCRIPT_DIR

Reads the generated names (SYSROM_BUILD --names) and every *.lua in
SCRIPT_DIR, and fails with one line per finding when a script passes a
raw number where the kernel reads an address, a stat or signal code, a
process id or a process state, keeps one in a local that it later passes
there (a local may hold an address of the script's own spare memory, one
that the memory map does not name), or uses a name (sys.NAME) that the generated file does not hold.
"""
import os
import re
import subprocess
import sys

# Calls whose arguments (1-based positions) the kernel reads as an address,
# a code or a process id.
CHECKED_ARGS = {
    "peek": (1,), "peek2": (1,), "peek4": (1,), "peek8": (1,),
    "poke": (1,), "poke2": (1,), "poke4": (1,), "poke8": (1,),
    "memcpy": (1, 2), "memset": (1,), "_map_ram": (2,),
    "_ppeek": (1, 2), "stat": (1,), "_signal": (1,),
    "send_message": (1,), "_run_process_slice": (1,), "_process_state": (1,),
    "_kill_process": (1,), "_blit_process_video": (1,),
}
ADDRESS_CALLS = {"peek", "peek2", "peek4", "peek8", "poke", "poke2", "poke4", "poke8", "memcpy", "memset",
                 "_map_ram", "_ppeek"}
# The prefixes of the memory map's names (src/base/mem_map.h).
ADDRESS_PREFIXES = ("MEM_", "GFX_", "DRAW_", "PRINT_", "ADDR_")
# Methods of a typed array taking an address first (a:poke(addr)).
CHECKED_METHODS = {"poke": (1,), "peek": (1,)}
# Fields and locals that hold process ids: compared with a raw number, the
# number is a raw id.
PID_WORDS = {"id", "_from", "from", "pid", "parent", "app"}
COMPARE = {"==", "~=", "<", ">", "<=", ">="}

TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<long>\[(?P<eq>=*)\[.*?\](?P=eq)\])
  | (?P<str>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<num>0[xX][0-9A-Fa-f]+|\d+\.?\d*(?:[eE][+-]?\d+)?)
  | (?P<name>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<op>==|~=|<=|>=|\.\.\.|\.\.|//|<<|>>|::|[-+*/%^#&~|<>=(){}\[\];:,.])
""", re.S | re.X)


def tokens(text):
    """(kind, text, line) for every token, comments and strings dropped."""
    out, i, line = [], 0, 1
    while i < len(text):
        if text.startswith("--", i):
            m = re.compile(r"--\[(=*)\[.*?\]\1\]", re.S).match(text, i)
            end = m.end() if m else (text.find("\n", i) if "\n" in text[i:] else len(text))
            line += text.count("\n", i, end)
            i = end
            continue
        m = TOKEN.match(text, i)
        if not m:
            raise SystemExit(f"cannot read the script at line {line}: {text[i:i + 20]!r}")
        kind = m.lastgroup if m.lastgroup != "eq" else "long"
        if kind not in ("space", "long", "str"):
            out.append((kind, m.group(), line))
        elif kind != "space":
            out.append(("str", "", line))
        line += m.group().count("\n")
        i = m.end()
    return out


def arguments(toks, open_at):
    """Token index lists of each argument of the call whose '(' is at open_at."""
    args, cur, depth = [], [], 0
    for j in range(open_at + 1, len(toks)):
        t = toks[j][1]
        if t in "({[" and toks[j][0] == "op":
            depth += 1
        elif t in ")}]" and toks[j][0] == "op":
            if depth == 0:
                args.append(cur)
                return args
            depth -= 1
        elif t == "," and depth == 0:
            args.append(cur)
            cur = []
            continue
        cur.append(j)
    return args


def check(path, names):
    found = []
    toks = tokens(open(path, encoding="utf-8").read())
    base = os.path.basename(path)
    addresses = {int(v, 0) for n, v in names.items() if n.startswith(ADDRESS_PREFIXES)}
    numeric_locals = {}  # name -> (number, line) of `local NAME = <number>`
    for i, (kind, text, line) in enumerate(toks):
        # local A, B = 1, 2 with literal numbers
        if kind == "name" and text == "local":
            j, lhs = i + 1, []
            while j < len(toks) and toks[j][0] == "name":
                lhs.append(toks[j][1])
                if j + 1 < len(toks) and toks[j + 1][1] == ",":
                    j += 2
                else:
                    j += 1
                    break
            if j < len(toks) and toks[j][1] == "=":
                # the values that are one number each, up to the first that is not
                j += 1
                for k, n in enumerate(lhs):
                    if j >= len(toks) or toks[j][0] != "num":
                        break
                    after = toks[j + 1] if j + 1 < len(toks) else ("name", "", 0)
                    last = k == len(lhs) - 1
                    if after[1] == "," and not last:
                        numeric_locals[n] = (toks[j][1], toks[j][2])
                        j += 2
                    elif last and (after[0] == "name" or after[1] in (")", "end", ";", "")):
                        numeric_locals[n] = (toks[j][1], toks[j][2])
                    else:
                        break
        # sys.NAME must be a generated name
        if kind == "name" and text == "sys" and i + 2 < len(toks) and toks[i + 1][1] == ".":
            if toks[i + 2][1] not in names:
                found.append(f"{base}:{line}: sys.{toks[i + 2][1]} is not a name the kernel's headers give")
        # raw numbers in checked argument positions
        if kind == "name" and i + 1 < len(toks) and toks[i + 1][1] == "(":
            method = i > 0 and toks[i - 1][1] == ":"
            table = CHECKED_METHODS if method else CHECKED_ARGS
            if text in table and not (not method and i > 0 and toks[i - 1][1] == "."):
                args = arguments(toks, i + 1)
                for pos in table[text]:
                    if pos <= len(args) and args[pos - 1]:
                        first = toks[args[pos - 1][0]]
                        if first[0] == "num":
                            found.append(f"{base}:{first[2]}: {text} is given the raw number {first[1]}")
                        elif first[0] == "name" and first[1] in numeric_locals:
                            # a script's own spare memory may be a local of its own;
                            # an address the map names, a code or an id may not
                            num, at = numeric_locals[first[1]]
                            own_memory = (method or text in ADDRESS_CALLS) and int(num, 0) not in addresses
                            if not (own_memory and (text, pos) != ("_ppeek", 1)):
                                found.append(f"{base}:{at}: {first[1]} = {num} is passed to {text} as a raw number")
        # pid words and process states compared with raw numbers
        if kind == "op" and text in COMPARE and 0 < i < len(toks) - 1:
            left, right = toks[i - 1], toks[i + 1]
            for word, num in ((left, right), (right, left)):
                if num[0] == "num" and word[0] == "name" and word[1] in PID_WORDS:
                    found.append(f"{base}:{line}: {word[1]} is compared with the raw number {num[1]}")
            if right[0] == "num" and left[1] == ")":
                depth, j = 0, i - 1
                while j >= 0:
                    if toks[j][1] == ")":
                        depth += 1
                    elif toks[j][1] == "(":
                        depth -= 1
                        if depth == 0:
                            break
                    j -= 1
                if j > 0 and toks[j - 1][1] == "_process_state":
                    found.append(f"{base}:{line}: a process state is compared with the raw number {right[1]}")
    return sorted(set(found))


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    generated = subprocess.run([sys.argv[1], "--names"], check=True, capture_output=True, text=True).stdout
    names = dict(re.findall(r"^\s*([A-Z][A-Z0-9_]*) = (\w+),", generated, re.M))
    if not names:
        raise SystemExit("the generated names are empty")
    scripts = sorted(f for f in os.listdir(sys.argv[2]) if f.endswith(".lua"))
    found = []
    for f in scripts:
        found += check(os.path.join(sys.argv[2], f), names)
    for line in found:
        print(line)
    print(f"{len(found)} raw numbers in {len(scripts)} system scripts")
    sys.exit(1 if found else 0)


if __name__ == "__main__":
    main()
