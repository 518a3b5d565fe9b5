#!/usr/bin/env python3
"""The three layers, checked by folder.

    core/      no Qt; includes only core/
    ui/        Qt Widgets over the core; includes core/ and ui/
    programs/  one folder per program; includes core/, ui/ and its own folder

Fails when a file under one of them includes a header of a higher layer, of
another program, or of a folder outside the layers (tests/, tools/, ...);
when a file under core/ includes a Qt header or is compiled with Qt's
include paths; or when one folder holds both sources compiled with Qt and
sources compiled without (read from the build's compile database); the
last rule holds for tools/ as well, one folder per tool.

usage: check_layers.py SOURCE_DIR BINARY_DIR
"""
import json
import os
import re
import sys

LAYERS = {'core': 1, 'ui': 2, 'programs': 3}
SOURCE_SUFFIXES = ('.cpp', '.h')
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
QT_HEADER = re.compile(r'^(Q[A-Za-z]+|Qt[A-Za-z]*/)')


def layer_of(rel):
    top = rel.split('/', 1)[0]
    return LAYERS.get(top)


def program_of(rel):
    parts = rel.split('/')
    return parts[1] if parts[0] == 'programs' and len(parts) > 2 else None


def check_includes(src):
    faults = []
    for top in LAYERS:
        for dirpath, _, names in os.walk(os.path.join(src, top)):
            for name in names:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, src)
                own = layer_of(rel)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for kind, target in INCLUDE.findall(text):
                    if kind == '<':
                        if own == 1 and QT_HEADER.match(target):
                            faults.append(f'{rel}: includes Qt <{target}>')
                        continue
                    if target.startswith('generated/') or '/' not in target:
                        continue  # string tables built from resources/; moc output
                    if not os.path.exists(os.path.join(src, target)):
                        continue  # a system or library header
                    theirs = layer_of(target)
                    if theirs is None:
                        faults.append(f'{rel}: includes "{target}", outside the layers')
                    elif theirs > own:
                        faults.append(f'{rel}: includes "{target}" of a higher layer')
                    elif theirs == own == 3 and program_of(target) != program_of(rel):
                        faults.append(f'{rel}: includes "{target}" of another program')
    return faults


def check_folders(src, binary):
    with open(os.path.join(binary, 'compile_commands.json'), encoding='utf-8') as f:
        database = json.load(f)
    kinds = {}
    faults = []
    for entry in database:
        path = os.path.realpath(entry['file'])
        rel = os.path.relpath(path, os.path.realpath(src))
        if layer_of(rel) is None and not rel.startswith('tools/'):
            continue
        command = entry.get('command') or ' '.join(entry.get('arguments', []))
        uses_qt = bool(re.search(r'[Qq]t6', command))
        if uses_qt and layer_of(rel) == 1:
            faults.append(f'{rel}: compiled with Qt include paths')
        kinds.setdefault(os.path.dirname(rel), {}).setdefault(uses_qt, set()).add(rel)
    for folder, by_kind in sorted(kinds.items()):
        if len(by_kind) > 1:
            faults.append(f'{folder}/ holds sources with Qt ({", ".join(sorted(by_kind[True]))}) '
                          f'and without ({", ".join(sorted(by_kind[False]))})')
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, binary = sys.argv[1], sys.argv[2]
    faults = check_includes(src) + check_folders(src, binary)
    for fault in faults:
        print(fault)
    if faults:
        print(f'{len(faults)} fault(s): see the rule at the top of {sys.argv[0]}')
        return 1
    print('core, ui and programs keep their layers')
    return 0


if __name__ == '__main__':
    sys.exit(main())
