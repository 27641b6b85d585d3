#!/usr/bin/env python3
"""Checks the include direction of the tree (run from the repository root, or give it).

app/ is a stack of folders in the order CORVALE_APP_FOLDERS lists in app/CMakeLists.txt: a
folder may include itself and the folders before it. The libraries beside app/ sit between
app/base/ and the rest: they include only app/base/ and the libraries they are built on, and
app/base/ includes no library. Nothing in app/ or the libraries includes tests/. Every quoted
include of app/ names a folder of the order, so a path from before the folders were made fails
too. Prints each fault as file:line and exits 1 when there is one."""
import os
import re
import sys

LIBRARIES = {'analysis': [], 'vandrel': [], 'pkgrenew': [], 'terrasculpt': ['vandrel'],
             'stripeway': ['terrasculpt', 'vandrel']}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_order(root):
    with open(os.path.join(root, 'app', 'CMakeLists.txt'), encoding='utf-8') as cmake:
        text = cmake.read()
    found = re.search(r'set\(CORVALE_APP_FOLDERS\s+([^)]*)\)', text)
    if not found:
        sys.exit('app/CMakeLists.txt: no set(CORVALE_APP_FOLDERS ...)')
    return found.group(1).split()


def sources(root, top):
    for dirpath, _, names in os.walk(os.path.join(root, top)):
        for name in sorted(names):
            if name.endswith(('.h', '.cpp')):
                yield os.path.join(dirpath, name)


def includes(path):
    with open(path, encoding='utf-8') as lines:
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if match:
                yield number, match.group(1)


def fault(target, rank, owner, allowed_libraries):
    """Why `owner` (an app folder, or 'library:<name>') may not include `target`, or None."""
    parts = target.split('/')
    top = parts[0]
    if top == 'tests':
        return 'includes test code'
    if top in LIBRARIES:
        if owner == 'base':
            return f'base includes the library {top}'
        if owner.startswith('library:') and top != owner[8:] and top not in allowed_libraries:
            return f'{owner[8:]} includes the library {top}'
        return None
    if top != 'app':
        return None
    folder = parts[1] if len(parts) > 2 else None
    if folder not in rank:
        return f'includes {target}, which is in no folder of app/'
    if owner.startswith('library:'):
        return None if folder == 'base' else f'{owner[8:]} includes app/{folder}, not only app/base'
    if rank[folder] > rank[owner]:
        return f'{owner} includes {folder}, which comes later'
    return None


def check(root):
    order = folder_order(root)
    rank = {folder: index for index, folder in enumerate(order)}
    faults = []
    owners = [(f'app/{folder}', folder, []) for folder in order]
    owners += [(name, f'library:{name}', uses) for name, uses in LIBRARIES.items()]
    owners.append(('tests/fakes', None, []))
    for top, owner, uses in owners:
        for path in sources(root, top):
            for number, target in includes(path):
                if owner is None:
                    # The fakes stand above every folder; their includes need only exist.
                    why = fault(target, rank, order[-1], []) if target.startswith('app/') else None
                else:
                    why = fault(target, rank, owner, uses)
                if why:
                    faults.append(f'{os.path.relpath(path, root)}:{number}: {why}')
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else '.'
    faults = check(root)
    print('\n'.join(faults) or 'no include goes up a layer')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
