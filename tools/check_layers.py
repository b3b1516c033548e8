#!/usr/bin/env python3
"""Layer check: fails on an #include in src/ that runs up a layer or reaches another folder's internals.

The layers come from the build itself: a folder under src/ may include the headers of the folders whose
libraries its own library links (the DEPS of its tolvek_library calls, followed transitively), and of
those only the public headers listed in tools/layers/public_headers.txt. Known exceptions (today's
includes that break the rule, each with a reason) are listed in tools/layers/exceptions.txt.

    tools/check_layers.py [source root]      exit 0: clean; 1: offending includes (listed); 2: bad rules
"""
import os
import re
import sys

LIBRARY = re.compile(r'tolvek_library\s*\((.*?)\)\s*$', re.S | re.M)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def cmake_calls(text):
    """The argument text of each tolvek_library(...) call (parentheses balanced, comments dropped)."""
    text = re.sub(r'#[^\n]*', '', text)
    calls = []
    for m in re.finditer(r'\btolvek_library\s*\(', text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        calls.append(text[m.end():i - 1])
    return calls


def read_libraries(src):
    """library name -> (folder, set of tolvek_* dependencies, list of SOURCES or None)."""
    libraries = {}
    for folder in sorted(os.listdir(src)):
        lists = os.path.join(src, folder, 'CMakeLists.txt')
        if not os.path.isfile(lists):
            continue
        with open(lists, encoding='utf-8') as f:
            text = f.read()
        for call in cmake_calls(text):
            words = call.split()
            name, deps, sources, key = None, set(), [], None
            for word in words:
                if word in ('NAME', 'DEPS', 'SOURCES'):
                    key = word
                elif key == 'NAME':
                    name = word
                elif key == 'DEPS' and word.startswith('tolvek_'):
                    deps.add(word[len('tolvek_'):])
                elif key == 'SOURCES':
                    sources.append(word)
            if name:
                libraries[name] = (folder, deps, sources or None)
    return libraries


def library_closure(libraries):
    """library -> every library it links, directly or through others (itself included)."""
    closure = {}

    def reach(name, seen):
        if name in seen or name not in libraries:
            return
        seen.add(name)
        for dep in libraries[name][1]:
            reach(dep, seen)

    for name in libraries:
        seen = set()
        reach(name, seen)
        closure[name] = seen
    return closure


def owners(libraries, rel):
    """The libraries that a file under src/ (folder/path) belongs to: the one whose SOURCES hold it
    (or its .cpp), else the folder's library without a SOURCES list, else all of the folder's."""
    folder, _, inner = rel.partition('/')
    stem = os.path.splitext(inner)[0]
    in_folder = {n: v for n, v in libraries.items() if v[0] == folder}
    for name, (_, _, sources) in in_folder.items():
        if sources and any(os.path.splitext(s)[0] == stem for s in sources):
            return {name}
    globbed = {n for n, v in in_folder.items() if not v[2]}
    return globbed or set(in_folder)


def read_rules(path):
    """Lines of 'key value...  # comment'; returns a list of (line number, words, comment)."""
    rules = []
    with open(path, encoding='utf-8') as f:
        for number, line in enumerate(f, 1):
            body, _, comment = line.partition('#')
            words = body.split()
            if words:
                rules.append((number, words, comment.strip()))
    return rules


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
    src = os.path.join(root, 'src')
    rules_dir = os.path.join(root, 'tools', 'layers')
    libraries = read_libraries(src)
    closure = library_closure(libraries)
    folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}

    bad_rules = []
    public = {}
    for number, words, _ in read_rules(os.path.join(rules_dir, 'public_headers.txt')):
        folder, headers = words[0].rstrip(':'), words[1:]
        if folder not in folders:
            bad_rules.append(f'public_headers.txt:{number}: no folder src/{folder}')
            continue
        for header in headers:
            if header != '*' and not os.path.isfile(os.path.join(src, folder, header)):
                bad_rules.append(f'public_headers.txt:{number}: no header src/{folder}/{header}')
        public[folder] = set(headers)
    for folder in sorted(folders - set(public)):
        bad_rules.append(f'public_headers.txt: src/{folder} has no list of public headers')

    exceptions = {}
    for number, words, reason in read_rules(os.path.join(rules_dir, 'exceptions.txt')):
        if len(words) != 2 or not reason:
            bad_rules.append(f'exceptions.txt:{number}: expected "<file under src/> <included header>  # reason"')
            continue
        exceptions[(words[0], words[1])] = number
    if bad_rules:
        print('\n'.join(bad_rules), file=sys.stderr)
        return 2

    used = set()
    offences = []
    for folder in sorted(folders):
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            for name in sorted(files):
                if not name.endswith(('.cpp', '.hpp', '.h', '.inc')):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, src)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    included = m.group(1)
                    target = included.split('/', 1)[0]
                    if '/' not in included or target not in folders:
                        continue  # generated or third-party header
                    mine = owners(libraries, rel)
                    theirs = owners(libraries, included)
                    if mine & theirs:
                        continue  # the same library
                    line = text.count('\n', 0, m.start()) + 1
                    reachable = set().union(*(closure[n] for n in mine)) if mine else set()
                    why = None
                    if not theirs & reachable:
                        names = ', '.join(sorted('tolvek_' + n for n in theirs)) or f'src/{target}'
                        why = f'{"/".join(sorted("tolvek_" + n for n in mine))} does not link {names} (up a layer or across)'
                    elif target != folder and '*' not in public[target] and included.split('/', 1)[1] not in public[target]:
                        why = f'{included} is internal to src/{target}'
                    if why is None:
                        continue
                    if (rel, included) in exceptions:
                        used.add((rel, included))
                        continue
                    offences.append(f'src/{rel}:{line}: #include "{included}": {why}')
    stale = [f'exceptions.txt:{n}: {k[0]} including {k[1]} breaks no rule now; remove the line'
             for k, n in sorted(exceptions.items(), key=lambda item: item[1]) if k not in used]
    if offences or stale:
        print('\n'.join(offences + stale), file=sys.stderr)
        print(f'layer check: {len(offences)} include(s) break the layers, {len(stale)} stale exception(s); '
              'see docs/layers.md', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
