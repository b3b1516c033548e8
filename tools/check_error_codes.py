#!/usr/bin/env python3
"""Error-code check: each code the core answers with ("AUTH_REQUIRED") is declared once in src/.

A code is a string constant whose whole value is an error code (upper-case letters, digits and "_",
at least one "_"). A second constant with the same value is a second place that can drift from the
first; other folders name the one declaration (`using base::kAuthRequired;`) instead.

    tools/check_error_codes.py [source root]    exit 0: each code once; 1: codes declared twice (listed)
"""
import os
import re
import sys

DECLARATION = re.compile(
    r'^\s*(?:inline\s+)?(?:static\s+)?constexpr\s+(?:std::string_view|const\s+char\s*\*|char\s+const\s*\*)\s+'
    r'(\w+)\s*=\s*"([A-Z][A-Z0-9]*_[A-Z0-9_]*)"\s*;', re.M)


def declarations(root):
    found = {}
    src = os.path.join(root, 'src')
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith(('.hpp', '.cpp', '.h')):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8') as f:
                text = f.read()
            for m in DECLARATION.finditer(text):
                line = text.count('\n', 0, m.start()) + 1
                found.setdefault(m.group(2), []).append(f'{os.path.relpath(path, root)}:{line} {m.group(1)}')
    return found


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    twice = {code: places for code, places in declarations(root).items() if len(places) > 1}
    for code, places in sorted(twice.items()):
        print(f'error code {code} is declared {len(places)} times: ' + ', '.join(sorted(places)))
    return 1 if twice else 0


if __name__ == '__main__':
    sys.exit(main())
