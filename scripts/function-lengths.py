#!/usr/bin/env python3
"""function-lengths.py [--over N] DIR...

The length in lines of every function in the C++ files under DIR: the lines
from the first of its signature to its closing brace that hold code (blank
lines and lines of comments only do not count), longest first;
with --over N only those longer than N lines. The last line counts them all.
A rough reader: strings, characters and comments are skipped, and a block is
a function when the text before its brace ends in a parameter list (with
const, noexcept, override or a trailing return after it) and is no control
statement, lambda or initializer."""

import os
import re
import sys

CONTROL = re.compile(r"\b(if|for|while|switch|catch|do|else)\s*(\(|$)")
SCOPE = re.compile(r"\b(namespace|class|struct|union|enum)\b[^()]*$")
SIGNATURE = re.compile(r"\)\s*(const|noexcept|override|final|&|&&|->\s*[\w:<>,\s*&]+|\s)*$")


def strip(text):
    """The text with strings, characters and comments blanked, lines kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        elif c in "\"'":
            if c == '"' and i > 0 and text[i - 1] == "R":
                m = re.match(r'"([^(]*)\(', text[i:])
                end = text.find(")" + m.group(1) + '"', i) if m else -1
                j = n if end < 0 else end + len(m.group(1)) + 2
            else:
                j = i + 1
                while j < n and text[j] != c:
                    j += 2 if text[j] == "\\" else 1
                j += 1
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + c)
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def functions(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = strip(f.read())
    code_lines = [bool(l.strip()) for l in text.split("\n")]
    found = []
    stack = []  # (kind, name, start line) per open brace
    head_start = 0
    for i, c in enumerate(text):
        if c in ";}":
            if c == "}" and stack:
                kind, name, line = stack.pop()
                if kind == "function" and not any(k == "function" for k, _, _ in stack):
                    end = text.count("\n", 0, i) + 1
                    found.append((code_lines[line - 1:end].count(True), path, line, name))
            head_start = i + 1
        elif c == "{":
            head = text[head_start:i]
            inside_function = any(k == "function" for k, _, _ in stack)
            words = head.strip()
            kind = "block"
            if not inside_function and SCOPE.search(words):
                kind = "scope"
            elif (not inside_function and SIGNATURE.search(words) and not CONTROL.search(words)
                  and not re.search(r"(=|\]\s*\([^)]*\)[^)]*|return)\s*[^)]*$", words.split("(")[0])):
                kind = "function"
            offset = len(head) - len(head.lstrip())
            line = text.count("\n", 0, head_start + offset) + 1
            name = re.sub(r"\s+", " ", words.split("(")[0])[-60:]
            stack.append((kind, name, line))
            head_start = i + 1
    return found


def main(argv):
    over = 0
    if len(argv) > 1 and argv[0] == "--over":
        over = int(argv[1])
        argv = argv[2:]
    if not argv:
        print(__doc__, file=sys.stderr)
        return 64
    found = []
    for top in argv:
        for root, _, files in os.walk(top):
            for name in sorted(files):
                if name.endswith((".cc", ".h")):
                    found += functions(os.path.join(root, name))
    found.sort(key=lambda f: (-f[0], f[1], f[2]))
    shown = [f for f in found if f[0] > over]
    for length, path, line, name in shown:
        print(f"{length:5d} {path}:{line} {name}")
    print(f"{len(shown)} of {len(found)} functions" + (f" over {over} lines" if over else ""))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except BrokenPipeError:  # a reader such as head went away
        sys.exit(0)
