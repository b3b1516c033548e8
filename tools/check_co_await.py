#!/usr/bin/env python3
"""Coroutine check: no co_await of a freshly made awaitable inside a condition.

g++ 12 destroys a temporary awaitable that is awaited inside an `if`/`while` condition (or beside
`&&`, `||`, `!` or `?`) twice, and the freed coroutine frame is later resumed: the program dies with
SIGILL or corrupts its heap. Naming the awaitable first and awaiting `std::move(name)` is safe:

    auto changing = flag.changed();
    if (!co_await std::move(changing)) co_return;

    tools/check_co_await.py [source root]    exit 0: none found; 1: each place listed
"""
import os
import re
import sys

FRESH = re.compile(r'co_await\s+(?!std::move\s*\()')
CONDITION = re.compile(r'\b(?:if|while)\s*\(')
# `while (auto item = co_await next())`: a declaration, whose awaitable the compiler handles.
DECLARATION = re.compile(r'^\s*(?:const\s+)?(?:auto|[\w:<>]+)\s*&{0,2}\s*\w+\s*=')


def conditions(code):
    """The text inside each if/while condition of the line (to the closing parenthesis or the end)."""
    for m in CONDITION.finditer(code):
        depth, i = 1, m.end()
        while i < len(code) and depth:
            depth += {'(': 1, ')': -1}.get(code[i], 0)
            i += 1
        yield code[m.end():i - 1 if depth == 0 else i]


def findings(root):
    found = []
    for top in ('src', 'tests', 'bench'):
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(('.hpp', '.cpp', '.h')):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    for number, line in enumerate(f, 1):
                        code = line.split('//', 1)[0]
                        if 'co_await' not in code:
                            continue
                        if any(FRESH.search(c) and not DECLARATION.match(c) for c in conditions(code)):
                            found.append(f'{os.path.relpath(path, root)}:{number}: {line.strip()}')
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    found = findings(root)
    for entry in found:
        print(entry)
    if found:
        print(f'{len(found)} co_await of a temporary in a condition: name the awaitable and await std::move(name)')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
