#!/usr/bin/env python3
"""Puts each area's test files into compile units of at most BATCH files.

The files of a unit are compiled as one, so two files that define a helper
under the same name at file level (a snapshot struct, a play() step, a
constant) must not share a unit: that would not compile, or a call in the
later file could pick the earlier file's overload. Nor may a file that
defines a helper named like a function another file calls (a recv() of its
own beside a file calling the socket's recv()). Each file's file-level
names are read from the lines that start at column 0 (this tree's tests
put their helpers there, inside an anonymous namespace or static), and a
file joins the first unit of its area holding none of its names.

Usage: test_units.py TESTS_DIR BATCH
Prints one line per file, "<path relative to TESTS_DIR>=<unit number>".
"""
import os
import re
import sys

DECL = re.compile(
    r'(?:template\s*<[^>]*>\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+)*'
    r'(?:struct|class|enum(?:\s+class)?|union|using)\s+(\w+)')
DEF = re.compile(
    r'(?:static\s+|inline\s+|constexpr\s+|const\s+|thread_local\s+)*[\w:<>,\s*&]+?[\s*&](\w+)\s*[(=\[{;]')
# lines that start at column 0 but declare nothing of the file's own
NOT_A_NAME = ('TEST', 'INSTANTIATE', 'namespace', 'using namespace', 'extern "C"', 'GTEST')
SHARED = {'PrintTo', 'operator', 'main'}  # overloads meant to live together


def names_of(path):
    """The file's file-level names, each with what it names: the file itself
    for its own, the shared name for a using-declaration (two files may
    bring in the same one)."""
    names = {}
    with open(path, encoding='utf-8', errors='replace') as f:
        for line in f:
            m = re.match(r'#\s*define\s+(\w+)', line)
            if m:
                names['#' + m.group(1)] = path
                continue
            if not line.strip() or line[0] in ' \t#/}{*' or line.startswith(NOT_A_NAME):
                continue
            m = re.match(r'using\s+([\w:]+::(\w+))\s*;', line)
            if m:
                names[m.group(2)] = m.group(1)
                continue
            m = DECL.match(line) or DEF.match(line)
            if m and m.group(1) not in SHARED:
                names[m.group(1)] = path
    return names


CALL = re.compile(r'\b([A-Za-z_]\w*)\s*\(')


def calls_of(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return set(CALL.findall(f.read()))


def fits(unit, own, calls):
    names, called = unit[0], unit[3]
    for n, what in own.items():
        if names.get(n, what) != what:
            return False  # one name for two things
        if '::' not in what and n in called and names.get(n) != what:
            return False  # another file's call could reach this one
    return not any(n in calls and '::' not in what and own.get(n) != what
                   for n, what in names.items() if not n.startswith('#'))


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def with_headers(path, roots, seen=None):
    """The file and the test headers it includes (found beside it or in one
    of roots), each once: their file-level names are the file's too."""
    seen = seen if seen is not None else []
    if path in seen:
        return seen
    seen.append(path)
    with open(path, encoding='utf-8', errors='replace') as f:
        text = f.read()
    for inc in INCLUDE.findall(text):
        for folder in [os.path.dirname(path)] + roots:
            candidate = os.path.normpath(os.path.join(folder, inc))
            if os.path.isfile(candidate):
                with_headers(candidate, roots, seen)
                break
    return seen


def main():
    tests, batch = sys.argv[1], int(sys.argv[2])
    unit = 0
    for area in sorted(os.listdir(tests)):
        folder = os.path.join(tests, area)
        if not os.path.isdir(folder):
            continue
        units = []  # [{name: what it names}, count, number, {names called}]
        for name in sorted(os.listdir(folder)):
            if not (name.startswith('test_') and name.endswith('.cpp')):
                continue
            path = os.path.join(folder, name)
            own, calls = {}, set()
            for part in with_headers(path, [os.path.join(tests, 'support')]):
                own.update(names_of(part))
                calls |= calls_of(part)
            for u in units:
                if u[1] < batch and fits(u, own, calls):
                    break
            else:
                unit += 1
                u = [{}, 0, unit, set()]
                units.append(u)
            u[0].update(own)
            u[3] |= calls
            u[1] += 1
            print(f'{area}/{name}={u[2]}')


if __name__ == '__main__':
    main()
