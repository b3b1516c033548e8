#!/usr/bin/env python3
"""Layer check: the libraries under src/ link only downwards, and their files include only what they link.

The layers are declared once, in tools/layers/ranks.txt (one line per layer, the lowest first). The
DEPS of every tolvek_library call may name only libraries of lower layers, and never form a cycle. A
file under src/ may include the headers of the libraries its own library links (directly or through
others), and of another folder only the public headers listed in tools/layers/public_headers.txt.
Every header belongs to exactly one library. A library whose folder is split into ranked parts
(tools/layers/parts.txt) keeps every file in one part, and a part includes only its own and lower parts.
Our own headers are included with quotes; a "../" path
is followed to the file it names and checked as that file. The table of allowed edges in
docs/layers.md is generated from the DEPS (--write-docs) and must match them. Known exceptions
(today's includes that break the rule, each with a reason) are listed in tools/layers/exceptions.txt.

    tools/check_layers.py [--write-docs] [source root]
        exit 0: clean; 1: offences (listed); 2: bad rules (a rule file naming what does not exist)
        --write-docs first writes the table of edges into docs/layers.md, then checks the rest.
"""
import difflib
import os
import re
import sys

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
HEADER_SUFFIXES = ('.hpp', '.h', '.inc')
SOURCE_SUFFIXES = ('.cpp',) + HEADER_SUFFIXES
DOCS = os.path.join('docs', 'layers.md')
DOCS_SECTION = '## The allowed edges'
TABLE_WIDTH = 104


class Library:
    def __init__(self, name, folder, line):
        self.name = name
        self.folder = folder
        self.line = line          # of the tolvek_library call in src/<folder>/CMakeLists.txt
        self.deps = {}            # tolvek_* dependency (without the prefix) -> line of the DEPS word
        self.sources = None       # SOURCES paths inside the folder, or None for the folder's glob

    @property
    def where(self):
        return f'src/{self.folder}/CMakeLists.txt:{self.line}'


def cmake_calls(text):
    """(line, argument words with their lines) of each tolvek_library(...) call; comments dropped."""
    text = re.sub(r'#[^\n]*', '', text)
    calls = []
    for m in re.finditer(r'\btolvek_library\s*\(', text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {'(': 1, ')': -1}.get(text[i], 0)
            i += 1
        words = [(w.group(0), text.count('\n', 0, m.end() + w.start()) + 1)
                 for w in re.finditer(r'[^\s()]+', text[m.end():i - 1])]
        calls.append((text.count('\n', 0, m.start()) + 1, words))
    return calls


def read_libraries(src):
    """library name -> Library, from every src/<folder>/CMakeLists.txt."""
    libraries = {}
    for folder in sorted(os.listdir(src)):
        lists = os.path.join(src, folder, 'CMakeLists.txt')
        if not os.path.isfile(lists):
            continue
        with open(lists, encoding='utf-8') as f:
            text = f.read()
        for line, words in cmake_calls(text):
            library, key, sources = None, None, []
            deps = {}
            for word, word_line in words:
                if word in ('NAME', 'DEPS', 'SOURCES'):
                    key = word
                elif key == 'NAME':
                    library = Library(word, folder, line)
                elif key == 'DEPS' and word.startswith('tolvek_'):
                    deps.setdefault(word[len('tolvek_'):], word_line)
                elif key == 'SOURCES':
                    sources.append(os.path.normpath(word))
            if library:
                library.deps = deps
                library.sources = sources or None
                libraries[library.name] = library
    return libraries


def library_closure(libraries):
    """library -> every library it links, directly or through others (itself included)."""
    closure = {}
    for name in libraries:
        seen, todo = set(), [name]
        while todo:
            current = todo.pop()
            if current in seen or current not in libraries:
                continue
            seen.add(current)
            todo.extend(libraries[current].deps)
        closure[name] = seen
    return closure


def dependency_cycles(libraries):
    """(library, dependency, cycle path) for each DEPS edge that closes a cycle."""
    found = []
    state = {}  # name -> 'open' while on the path, 'done' after

    def visit(name, path):
        state[name] = 'open'
        path.append(name)
        for dep in sorted(libraries[name].deps):
            if dep not in libraries:
                continue
            if state.get(dep) == 'open':
                found.append((name, dep, path[path.index(dep):] + [dep]))
            elif dep not in state:
                visit(dep, path)
        path.pop()
        state[name] = 'done'

    for name in sorted(libraries):
        if name not in state:
            visit(name, [])
    return found


def owners(libraries, rel):
    """The libraries a file under src/ (folder/path) belongs to: those whose SOURCES list it, else those
    whose SOURCES hold a file of the same name with another suffix (a header's .cpp), else the folder's
    library that builds every .cpp of the folder, else the folder's only library."""
    folder, _, inner = rel.partition('/')
    in_folder = [lib for lib in libraries.values() if lib.folder == folder]
    listed = {lib.name for lib in in_folder if lib.sources and inner in lib.sources}
    if listed:
        return listed
    stem = os.path.splitext(inner)[0]
    paired = {lib.name for lib in in_folder if lib.sources and any(os.path.splitext(s)[0] == stem for s in lib.sources)}
    if paired:
        return paired
    globbed = {lib.name for lib in in_folder if not lib.sources}
    if globbed:
        return globbed
    return {in_folder[0].name} if len(in_folder) == 1 else set()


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


def folder_rules(path, folders, bad_rules):
    """(line number, folder, the words after it) of each line of a rule file that starts with a folder
    under src/; a line naming no such folder is a bad rule."""
    for number, words, _ in read_rules(path):
        folder = words[0].rstrip(':')
        if folder in folders:
            yield number, folder, words[1:]
        else:
            bad_rules.append(f'{os.path.basename(path)}:{number}: no folder src/{folder}')


def read_ranks(path, libraries, bad_rules):
    """library -> layer number (0 is the lowest), from ranks.txt: one line per layer, lowest first."""
    ranks = {}
    for layer, (number, words, _) in enumerate(read_rules(path)):
        for word in words:
            name = word[len('tolvek_'):] if word.startswith('tolvek_') else word
            if name not in libraries:
                bad_rules.append(f'ranks.txt:{number}: no library tolvek_{name} under src/')
            elif name in ranks:
                bad_rules.append(f'ranks.txt:{number}: tolvek_{name} is in two layers')
            else:
                ranks[name] = layer
    for name in sorted(set(libraries) - set(ranks)):
        bad_rules.append(f'ranks.txt: tolvek_{name} ({libraries[name].where}) is in no layer')
    return ranks


def edge_table(libraries, ranks):
    """The lines of the allowed-edges table: layer, library and the libraries it links, lowest first."""
    order = sorted(libraries, key=lambda n: (ranks[n], n))
    width = max(len(n) for n in order) + 2
    lines = []
    for name in order:
        deps = sorted((d for d in libraries[name].deps if d in libraries), key=lambda d: (ranks[d], d))
        lead = f'{ranks[name]:<3}{name:<{width}}'
        line = lead
        for i, dep in enumerate(deps or ['nothing of ours']):
            word = dep + (',' if i + 1 < len(deps) else '')
            if line != lead and len(line) + 1 + len(word) > TABLE_WIDTH:
                lines.append(line)
                line = ' ' * len(lead) + word
            else:
                line = line + ('' if line == lead else ' ') + word
        lines.append(line)
    return lines


def docs_table_span(text):
    """(start, end) of the fenced block's lines in the allowed-edges section, or None."""
    lines = text.split('\n')
    try:
        heading = next(i for i, l in enumerate(lines) if l.startswith(DOCS_SECTION))
        opening = next(i for i in range(heading + 1, len(lines)) if lines[i].startswith('```'))
        closing = next(i for i in range(opening + 1, len(lines)) if lines[i].startswith('```'))
    except StopIteration:
        return None
    if any(l.startswith('## ') for l in lines[heading + 1:opening]):
        return None
    return opening + 1, closing


def resolve_include(src, path, bracket, spelled):
    """The path under src/ an include names (as the compiler finds it), 'outside' when it leaves src/,
    or None for a header that is not ours (system, third-party or generated outside src/)."""
    candidates = []
    if bracket == '"':
        candidates.append(os.path.normpath(os.path.join(os.path.dirname(path), spelled)))
    candidates.append(os.path.normpath(os.path.join(src, spelled)))
    for i, candidate in enumerate(candidates):
        inside = os.path.relpath(candidate, src)
        exists = os.path.isfile(candidate)
        if inside.startswith('..'):
            if exists and bracket == '"' and '..' in spelled.split('/'):
                return 'outside'
            continue
        inside = inside.replace(os.sep, '/')
        if exists:
            return inside
        # A header generated into the build tree under one of our folders is still that folder's.
        if i == len(candidates) - 1 and bracket == '"' and '/' in inside \
                and os.path.isdir(os.path.join(src, inside.split('/', 1)[0])):
            return inside
    return None


def main(argv):
    args = [a for a in argv if a != '--write-docs']
    write_docs = len(args) != len(argv)
    if len(args) > 1 or any(a.startswith('-') for a in args):
        print('usage: tools/check_layers.py [--write-docs] [source root]', file=sys.stderr)
        return 2
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), '..'))
    src = os.path.join(root, 'src')
    rules_dir = os.path.join(root, 'tools', 'layers')
    libraries = read_libraries(src)
    closure = library_closure(libraries)
    folders = {d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d))}

    bad_rules = []
    ranks = read_ranks(os.path.join(rules_dir, 'ranks.txt'), libraries, bad_rules)
    public = {}
    for number, folder, headers in folder_rules(os.path.join(rules_dir, 'public_headers.txt'), folders, bad_rules):
        for header in headers:
            if header != '*' and not os.path.isfile(os.path.join(src, folder, header)):
                bad_rules.append(f'public_headers.txt:{number}: no header src/{folder}/{header}')
        # A folder may have more than one line; its public headers are those of all its lines.
        public.setdefault(folder, set()).update(headers)
    for folder in sorted(folders - set(public)):
        bad_rules.append(f'public_headers.txt: src/{folder} has no list of public headers')

    # folder -> {part subfolder -> rank}, the lowest part first on its line.
    parts = {}
    for number, folder, names in folder_rules(os.path.join(rules_dir, 'parts.txt'), folders, bad_rules):
        if folder in parts or not names:
            bad_rules.append(f'parts.txt:{number}: expected one line "<folder> <part> <part>...", lowest part first')
            continue
        parts[folder] = {}
        for name in names:
            if not os.path.isdir(os.path.join(src, folder, name)):
                bad_rules.append(f'parts.txt:{number}: no folder src/{folder}/{name}')
            parts[folder].setdefault(name, len(parts[folder]))

    exceptions = {}
    for number, words, reason in read_rules(os.path.join(rules_dir, 'exceptions.txt')):
        if len(words) != 2 or not reason:
            bad_rules.append(f'exceptions.txt:{number}: expected "<file under src/> <included header>  # reason"')
            continue
        exceptions[(words[0], words[1])] = number

    docs_path = os.path.join(root, DOCS)
    docs_text = None
    if os.path.isfile(docs_path):
        with open(docs_path, encoding='utf-8') as f:
            docs_text = f.read()
    span = docs_table_span(docs_text) if docs_text is not None else None
    if span is None:
        bad_rules.append(f'{DOCS}: no fenced table under "{DOCS_SECTION}"')
    if bad_rules:
        print('\n'.join(bad_rules), file=sys.stderr)
        return 2

    table = edge_table(libraries, ranks)
    docs_lines = docs_text.split('\n')
    if write_docs and docs_lines[span[0]:span[1]] != table:
        docs_lines[span[0]:span[1]] = table
        with open(docs_path, 'w', encoding='utf-8') as f:
            f.write('\n'.join(docs_lines))

    offences = []
    # The DEPS: only downwards, and no cycle.
    for name in sorted(libraries, key=lambda n: (libraries[n].folder, libraries[n].line)):
        library = libraries[name]
        for dep, line in sorted(library.deps.items(), key=lambda item: item[1]):
            if dep in libraries and ranks[dep] >= ranks[name]:
                side = 'above' if ranks[dep] > ranks[name] else 'beside'
                offences.append(f'src/{library.folder}/CMakeLists.txt:{line}: tolvek_{name} (layer {ranks[name]}) links '
                                f'tolvek_{dep} (layer {ranks[dep]}), which is {side} it; DEPS point only downwards '
                                '(tools/layers/ranks.txt)')
    for name, dep, cycle in dependency_cycles(libraries):
        offences.append(f'src/{libraries[name].folder}/CMakeLists.txt:{libraries[name].deps[dep]}: tolvek_{name} links '
                        f'tolvek_{dep}, closing a cycle: {" -> ".join("tolvek_" + n for n in cycle)}')

    # The documented table of edges.
    documented = docs_lines[span[0]:span[1]]
    if documented != table:
        diff = [d for d in difflib.unified_diff(documented, table, 'documented', 'from the DEPS', lineterm='', n=0)
                if not d.startswith(('---', '+++', '@@'))]
        offences.append(f'{DOCS}:{span[0] + 1}: the table of allowed edges differs from the DEPS '
                        '(tools/check_layers.py --write-docs writes it):\n  ' + '\n  '.join(diff))

    for name in sorted(os.listdir(src)):
        if name.endswith(HEADER_SUFFIXES) and os.path.isfile(os.path.join(src, name)):
            offences.append(f'src/{name}: a header of no library (headers live in the folder of their library)')

    used = set()
    for folder in sorted(folders):
        for dirpath, _, files in os.walk(os.path.join(src, folder)):
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, file_name)
                rel = os.path.relpath(path, src).replace(os.sep, '/')
                mine = owners(libraries, rel)
                if file_name.endswith(HEADER_SUFFIXES):
                    if not mine:
                        offences.append(f'src/{rel}: a header of no library (list it in the SOURCES of its own)')
                    elif len(mine) > 1:
                        offences.append(f'src/{rel}: a header of {" and ".join(sorted("tolvek_" + n for n in mine))} '
                                        '(list it in the SOURCES of one of them)')
                elif not mine:
                    # A source no library builds (a program's main, say): judged as the folder's.
                    mine = {lib.name for lib in libraries.values() if lib.folder == folder}
                if not mine:
                    continue  # its includes are judged once it has a library
                my_part = None
                if folder in parts:
                    my_part = rel.split('/')[1] if rel.count('/') >= 2 else None
                    if my_part not in parts[folder]:
                        offences.append(f'src/{rel}: in none of the parts of src/{folder} '
                                        f'({", ".join(parts[folder])}; tools/layers/parts.txt)')
                        my_part = None
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    bracket, spelled = m.group(1), m.group(2).strip()
                    closing = '>' if bracket == '<' else '"'
                    line = text.count('\n', 0, m.start()) + 1
                    where = f'src/{rel}:{line}: #include {bracket}{spelled}{closing}'
                    included = resolve_include(src, path, bracket, spelled)
                    if included is None:
                        continue  # system, third-party or generated header
                    if included == 'outside':
                        offences.append(f'{where}: reaches outside src/')
                        continue
                    if bracket == '<':
                        offences.append(f'{where}: our own header in angle brackets; write #include "{included}"')
                    target = included.split('/', 1)[0]
                    if '/' not in included:
                        continue
                    theirs = owners(libraries, included)
                    if my_part is not None and target == folder:
                        their_part = included.split('/')[1] if included.count('/') >= 2 else None
                        if parts[folder].get(their_part, -1) > parts[folder][my_part]:
                            why = (f'{included} is in src/{folder}/{their_part}, above src/{folder}/{my_part} '
                                   '(tools/layers/parts.txt)')
                            if (rel, included) in exceptions:
                                used.add((rel, included))
                            else:
                                offences.append(f'{where}: {why}')
                            continue
                    if not theirs or mine & theirs:
                        continue  # the same library (or a header of none, which is reported as such)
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
                    offences.append(f'{where}: {why}')
    stale = [f'exceptions.txt:{n}: {k[0]} including {k[1]} breaks no rule now; remove the line'
             for k, n in sorted(exceptions.items(), key=lambda item: item[1]) if k not in used]
    if offences or stale:
        print('\n'.join(offences + stale), file=sys.stderr)
        print(f'layer check: {len(offences)} offence(s), {len(stale)} stale exception(s); see docs/layers.md',
              file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
