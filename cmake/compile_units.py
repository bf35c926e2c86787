#!/usr/bin/env python3
"""Puts the source files of one target into compile units of at most BATCH.

The files of a unit are compiled as one, so two files that define a helper
under the same name at file level (a snapshot struct, a play() step, a
constant) must not share a unit: that would not compile, or a call in the
later file could pick the earlier file's overload. Nor may a file that
defines a helper named like a function another file calls (a recv() of its
own beside a file calling the socket's recv()). Each file's file-level
names are read from the lines that start at column 0 (this tree puts its
helpers there, inside an anonymous namespace or static), together with those
of the project headers it includes, and a file joins the first unit holding
none of its names.

--strict is for the library's code, whose files call each other through
their headers: a name a file defines and a project header declares is the
same thing in every file, and the headers' own declarations (one struct
declared ahead in several) clash with nothing. What one file brings in must
not reach the code of another: a file with a file-level using-directive
stays a unit of its own (the directive would open its namespace to the files
after it), and a macro a file defines keeps it from every file that spells
the macro's name.

Usage: compile_units.py BATCH {--target NAME [--strict] [--root DIR]... FILE...}...
Prints "<target>|<file>=<unit number>" for each file dealt into a unit; a
file not printed is compiled alone. Every target of a build is dealt in one
run: the interpreter's start was most of a run.
"""
import functools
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
MORE_DECLARATORS = re.compile(r',\s*(\w+)\s*=(?!=)')
USING_DIRECTIVE = re.compile(r'^using\s+namespace\s+\w', re.M)
CALL = re.compile(r'\b([A-Za-z_]\w*)\s*\(')
WORD = re.compile(r'\b([A-Za-z_]\w*)\b')
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


@functools.lru_cache(maxsize=None)
def read(path):
    with open(path, encoding='utf-8', errors='replace') as f:
        return f.read()


@functools.lru_cache(maxsize=None)
def names_of(path):
    """The file's file-level names, each with what it names: the file itself
    for its own, the shared name for a using-declaration (two files may
    bring in the same one). A macro is named '#NAME'."""
    names = {}
    for line in read(path).splitlines():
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
            # the later names of `constexpr float a = 1, b = 2;`
            for more in MORE_DECLARATORS.findall(line):
                names[more] = path
    return names


@functools.lru_cache(maxsize=None)
def calls_of(path):
    return frozenset(CALL.findall(read(path)))


@functools.lru_cache(maxsize=None)
def words_of(path):
    return frozenset(WORD.findall(read(path)))


def with_headers(path, roots, seen=None):
    """The file and the project headers it includes (found beside it or in
    one of roots), each once: their file-level names are the file's too."""
    seen = seen if seen is not None else []
    if path in seen:
        return seen
    seen.append(path)
    for inc in INCLUDE.findall(read(path)):
        for folder in [os.path.dirname(path)] + roots:
            candidate = os.path.normpath(os.path.join(folder, inc))
            if os.path.isfile(candidate):
                with_headers(candidate, roots, seen)
                break
    return seen


class Unit:
    def __init__(self, number):
        self.number = number
        self.count = 0
        self.names = {}    # name: what it names
        self.called = set()
        self.words = set()  # every identifier the unit's files spell


def fits(unit, own, calls, words, strict):
    for n, what in own.items():
        if unit.names.get(n, what) != what:
            return False  # one name for two things
        if '::' not in what and n in unit.called and unit.names.get(n) != what:
            return False  # another file's call could reach this one
    if any(n in calls and '::' not in what and own.get(n) != what
           for n, what in unit.names.items() if not n.startswith('#')):
        return False
    if strict:
        # a macro reaches every later spelling of its name, and one defined
        # later would have been spelt by the files before it
        if any(n.startswith('#') and n[1:] in unit.words and unit.names.get(n) != what
               for n, what in own.items()):
            return False
        if any(n.startswith('#') and n[1:] in words and own.get(n) != what
               for n, what in unit.names.items()):
            return False
    return True


def deal(target, batch, strict, roots, files):
    """Prints "<target>|<file>=<unit number>" for each file of target dealt
    into a unit."""
    units = []
    for path in sorted(files):
        if not path.endswith(('.cpp', '.cc')):
            continue
        if strict and USING_DIRECTIVE.search(read(path)):
            continue
        own, calls, words = {}, set(), set()
        parts = with_headers(path, roots)
        for part in parts:
            if not strict or part == path:
                own.update(names_of(part))
            calls |= calls_of(part)
            words |= words_of(part)
        if strict:
            # a name the file defines and one of its headers declares is
            # the library's, the same thing in every file that calls it
            declared = set()
            for part in parts[1:]:
                declared |= set(names_of(part))
            for n in own:
                if n in declared and not n.startswith('#'):
                    own[n] = '::declared'
        for u in units:
            if u.count < batch and fits(u, own, calls, words, strict):
                break
        else:
            u = Unit(len(units) + 1)
            units.append(u)
        u.names.update(own)
        u.called |= calls
        u.words |= words
        u.count += 1
        print(f'{target}|{path}={u.number}')


def main():
    args = sys.argv[1:]
    batch = int(args.pop(0))
    groups = []  # [target, strict, roots, files]
    while args:
        a = args.pop(0)
        if a == '--target':
            groups.append([args.pop(0), False, [], []])
        elif a == '--strict':
            groups[-1][1] = True
        elif a == '--root':
            groups[-1][2].append(args.pop(0))
        else:
            groups[-1][3].append(a)
    for target, strict, roots, files in groups:
        deal(target, batch, strict, roots, files)


if __name__ == '__main__':
    main()
