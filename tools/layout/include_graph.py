#!/usr/bin/env python3
"""Prints which source folder includes which, from the #include lines under src/, and exits 1
when an arrow runs back up: into a folder's own parent, from common/ or protocol/ into a
program, between the server and the client, or round a cycle.

    tools/layout/include_graph.py [--dot]
"""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'src')
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

edges = {}
for folder, _, names in os.walk(root):
    for name in names:
        if not name.endswith(('.cpp', '.hpp')):
            continue
        here = os.path.relpath(folder, root)
        with open(os.path.join(folder, name), encoding='utf-8') as source:
            for target in include.findall(source.read()):
                there = os.path.dirname(target)
                if there != here:
                    edges.setdefault((here, there), set()).add(name)

shared = ('common', 'protocol')
wrong = []
for (here, there) in sorted(edges):
    if (here + '/').startswith(there + '/'):
        wrong.append((here, there, 'into its own parent'))
    elif here.split('/')[0] in shared and there.split('/')[0] not in shared:
        wrong.append((here, there, 'from a shared folder into a program'))
    elif {here.split('/')[0], there.split('/')[0]} == {'server', 'client'}:
        wrong.append((here, there, 'between the programs'))

# A cycle among folders: a depth-first search that meets a folder on its own path.
successors = {}
for (here, there) in edges:
    successors.setdefault(here, set()).add(there)
state = {}
def visit(folder, path):
    state[folder] = 'open'
    for nxt in sorted(successors.get(folder, ())):
        if state.get(nxt) == 'open':
            wrong.append((folder, nxt, 'closes a cycle: ' + ' -> '.join(path[path.index(nxt):] + [nxt])))
        elif nxt not in state:
            visit(nxt, path + [nxt])
    state[folder] = 'done'
for folder in sorted(successors):
    if folder not in state:
        visit(folder, [folder])

if '--dot' in sys.argv:
    print('digraph includes {')
    for (here, there) in sorted(edges):
        print(f'  "{here}" -> "{there}";')
    print('}')
else:
    for (here, there), names in sorted(edges.items()):
        print(f'{here:18} -> {there:18} ({len(names)} files)')
for here, there, why in wrong:
    print(f'back up: {here} -> {there}: {why}', file=sys.stderr)
sys.exit(1 if wrong else 0)
