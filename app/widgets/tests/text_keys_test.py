#!/usr/bin/python3
"""Every message key the product's sources hand to the text lookup has an English text.

Scans the C++ sources of the screens and their modules (tests, tools and the library left out)
for the keys passed to the lookup: literals in the call, and keys reached through a variable, a
table, a struct member or a helper that forwards its parameter to the lookup. Fails naming each
key without a text in the tables the application loads at start (and, for the playback screens,
their own table, which they load before any lookup), each lookup whose key the scan cannot
follow, and each key two tables give different texts.

    text_keys_test.py <source root>
"""
import collections
import json
import os
import re
import sys

ROOT = sys.argv[1]
# The tables loaded when the application starts, and those a module loads before its lookups.
START_TABLES = ['app/widgets/strings/en.json', 'app/screens/strings/en.json']
MODULE_TABLES = {'playback': ['playback/strings/en.json'],
                 'live/layoutscreen': ['live/layoutscreen/resources/strings/grouplist.json']}
SKIP_DIRS = {'build', 'tests', 'testpeers', 'bench', 'tools', 'fuzz', '.git', 'Tidewell', 'p2p', 'cmake', 'scripts'}
LIT = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
KEYWORDS = {'if', 'for', 'while', 'switch', 'catch', 'return', 'sizeof', 'decltype', 'static_assert', 'alignof', 'defined'}
NOT_KEY_IDENTS = {'QString', 'fromLatin1', 'fromUtf8', 'fromStdString', 'QStringLiteral', 'QLatin1String', 'c_str',
                  'toStdString', 'std', 'string', 'data', 'toUtf8', 'constData', 'i', 'j', 'index', 'value', 'true',
                  'false', 'this', 'static_cast', 'const', 'char', 'auto'}


TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', re.S)


def strip_comments(src):
    def repl(m):
        t = m.group(0)
        if t.startswith('//'):
            return ''
        if t.startswith('/*'):
            return ' ' + '\n' * t.count('\n')
        if t.startswith('R'):
            return '""' + '\n' * t.count('\n')
        return t
    return TOKEN.sub(repl, src)


def skip_literal(s, i):
    j = i + 1
    while j < len(s) and s[j] != s[i]:
        j += 2 if s[j] == '\\' else 1
    return j + 1


def match_close(s, i, o, c):
    depth, j = 0, i
    while j < len(s):
        ch = s[j]
        if ch in '"\'':
            j = skip_literal(s, j)
            continue
        if ch == o:
            depth += 1
        elif ch == c:
            depth -= 1
            if depth == 0:
                return j
        j += 1
    return -1


def split_args(s):
    args, depth, cur, i = [], 0, [], 0
    while i < len(s):
        ch = s[i]
        if ch in '"\'':
            j = skip_literal(s, i)
            cur.append(s[i:j])
            i = j
            continue
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
        if ch == ',' and depth == 0:
            args.append(''.join(cur).strip())
            cur = []
        else:
            cur.append(ch)
        i += 1
    if ''.join(cur).strip():
        args.append(''.join(cur).strip())
    return args


files = {}
for d, subdirs, names in os.walk(ROOT):
    subdirs[:] = sorted(s for s in subdirs if s not in SKIP_DIRS)
    for nm in sorted(names):
        if nm.endswith(('.cpp', '.h')):
            p = os.path.join(d, nm)
            with open(p, encoding='utf-8') as fh:
                files[os.path.relpath(p, ROOT)] = strip_comments(fh.read())

DEF = re.compile(r'(?<![\w.>])((?:\w+::)*~?\w+)\s*\(((?:[^()]|\([^()]*\))*)\)\s*(?:const\s*)?(?:noexcept\s*)?'
                 r'(?:override\s*)?(?:->\s*[\w:<>]+\s*)?\{')
LAMBDA = re.compile(r'(\w+)\s*=\s*\[[^\]]*\]\s*\(([^()]*)\)\s*(?:mutable\s*)?(?:->\s*[\w:<>]+\s*)?\{')


def param_names(params):
    names = []
    for p in split_args(params):
        p = p.split('=')[0].strip()
        m = re.search(r'(\w+)\s*$', p)
        names.append(m.group(1) if m and (len(p.split()) > 1 or '*' in p or '&' in p) else None)
    return names


class Def:
    def __init__(self, f, name, qual, body, end, params, local, start):
        self.f, self.name, self.qual, self.body, self.end, self.params, self.local = f, name, qual, body, end, params, local
        self.start = start


defs = []
for f, s in files.items():
    for rx in (DEF, LAMBDA):
        for m in rx.finditer(s):
            qual = m.group(1)
            name = qual.split('::')[-1]
            if name in KEYWORDS:
                continue
            b = m.end() - 1
            e = match_close(s, b, '{', '}')
            if e < 0:
                continue
            local = rx is LAMBDA or (f.endswith('.cpp') and '::' not in qual)
            defs.append(Def(f, name, qual, b, e, param_names(m.group(2)), local, m.start()))


def enclosing(f, pos):
    best = None
    for d in defs:
        if d.f == f and d.body < pos < d.end and (best is None or d.body > best.body):
            best = d
    return best



def module_of(f):
    parts = f.split(os.sep)
    return os.sep.join(parts[:parts.index('src')]) if 'src' in parts else os.path.dirname(f)


# The lookups: (name, scope) -> key argument positions. A scope is a file for a helper local to it,
# a module folder for a method or a function of that module, or None for the table's own lookup.
lookups = {('localized', None): {0}}


def lookup_positions(name, f):
    pos = set()
    for (n, scope), ps in lookups.items():
        if n == name and (scope is None or scope == f or (isinstance(scope, tuple) and scope[0] == module_of(f) and
                                                           (scope[1] is None or scope[1] + '::' in files[f]))):
            pos |= ps
    return pos


DECL_ARG = re.compile(r'^(const\s+)?[\w:<>]+(\s*[*&]\s*|\s+)\w+$')


def calls(f, s):
    names = {n for (n, _) in lookups}
    for m in re.finditer(r'(?<![\w])(' + '|'.join(sorted(names)) + r')\s*\(', s):
        pos = lookup_positions(m.group(1), f)
        if not pos:
            continue
        o = m.end() - 1
        c = match_close(s, o, '(', ')')
        if c < 0:
            continue
        args = split_args(s[o + 1:c])
        if any(DECL_ARG.match(a) for a in args):
            continue  # a declaration or a definition
        yield m.start(), m.group(1), [args[i] for i in sorted(pos) if i < len(args)]


def key_idents(expr):
    """The identifiers an argument takes its key from: (name, is a member)."""
    e = re.sub(r'\.c_str\(\)|\.toStdString\(\)|\.data\(\)', '', expr)
    e = re.sub(r'\[[^\]]*\]', '', e)
    e = LIT.sub('', e)
    parts = re.split(r'\?|(?<!:):(?!:)', e)[1:] if '?' in e else [e]
    out = []
    for part in parts:
        ids = re.findall(r'[A-Za-z_]\w*(?:\s*(?:\.|->|::)\s*[A-Za-z_]\w*)*', part)
        ids = [i for i in ids if re.split(r'\.|->|::', i)[-1].strip() not in NOT_KEY_IDENTS]
        if ids:
            chain = re.split(r'\.|->', ids[-1])
            out.append((chain[-1].strip(), len(chain) > 1))
    return out


def expression_at(s, i):
    if s[i:i + 1] == '{':
        return s[i:match_close(s, i, '{', '}') + 1]
    j, depth = i, 0
    while j < len(s) and not (depth <= 0 and s[j] in ';,)}'):
        if s[j] in '"\'':
            j = skip_literal(s, j)
            continue
        depth += s[j] in '([{'
        depth -= s[j] in ')]}'
        j += 1
    return s[i:j]


def resolve_name(ident, f, params, seen, depth=0):
    """Literals a plain identifier can hold, from its definitions in the file, then in the module.
    Returns (keys, resolved, parameter it comes from or None)."""
    if ident in params:
        return set(), True, ident
    if (ident, f) in seen or depth > 4:
        return set(), False, None
    seen.add((ident, f))
    pats = [
        re.compile(r'(?<![\w.>])' + ident + r'\s*(?:\[\s*\w*\s*\])*\s*=(?!=)\s*'),
        re.compile(r'(?<![\w.>])' + ident + r'\s*(?:\[\s*\w*\s*\])*\s*(?=\{)'),
        re.compile(r'(?<![\w.>])' + ident + r'\s*\(\s*(?=")'),
    ]
    loops = [re.compile(r'for\s*\([^;:()]*\b' + ident + r'\b[^;:()]*:\s*'),
             re.compile(r'for\s*\([^;:()]*\[[^\]]*\b' + ident + r'\b[^\]]*\]\s*:\s*')]
    for scope in ([f], [g for g in files if module_of(g) == module_of(f) and g != f]):
        found, ok, param = set(), False, None
        for g in scope:
            s = files[g]
            exprs = [expression_at(s, m.end()) for p in pats for m in p.finditer(s)]
            exprs += [expression_at(s, m.end()) for p in loops for m in p.finditer(s)]
            for expr in exprs:
                lits = set(LIT.findall(expr))
                if lits:
                    found |= lits
                    ok = True
                    continue
                for sub, member in key_idents(expr):
                    if sub == ident:
                        continue
                    more, sub_ok, p = (resolve_member(sub) if member else
                                       resolve_name(sub, g, params if g == f else [], seen, depth + 1))
                    found |= more
                    ok = ok or sub_ok
                    param = param or p
        if ok:
            return found, True, param
    return set(), False, None


STRUCT = re.compile(r'\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;]*)?\{')


def fields_of(body):
    """The data members of a struct body, in order (nested blocks and functions skipped)."""
    names, depth, cur = [], 0, ''
    for ch in body:
        if ch == '{':
            depth += 1
        elif ch == '}':
            depth -= 1
            if depth == 0:
                cur = ''
            continue
        if depth > 0:
            continue
        if ch == ';':
            decl = cur.split('=')[0].strip()
            if '(' not in decl and not re.match(r'^(using|friend|static|enum|typedef|public|private)\b', decl):
                m = re.search(r'(\w+)\s*(?:\[[^\]]*\])?$', decl)
                if m:
                    names.append(m.group(1))
            cur = ''
        else:
            cur += ch
            if cur.strip().endswith(':') and not cur.strip().endswith('::'):
                cur = ''
    return names


def resolve_member(field):
    """Literals a data member can hold: assignments, designated and aggregate initialisers."""
    found, ok = set(), False
    for g, s in files.items():
        for m in re.finditer(r'[.>]\s*' + field + r'\s*=(?!=)\s*', s):
            expr = expression_at(s, m.end())
            lits = set(LIT.findall(expr))
            if not lits and re.fullmatch(r'\s*\w+\s*', expr):
                lits, _, _ = resolve_name(expr.strip(), g, [], set(), 1)
            found |= lits
            ok = ok or bool(lits)
        for m in STRUCT.finditer(s):
            b = m.end() - 1
            members = fields_of(s[b + 1:match_close(s, b, '{', '}')])
            if field not in members:
                continue
            index, type_name = members.index(field), m.group(1)
            # Braced returns of the functions that give this type.
            for d in defs:
                s2 = files[d.f]
                if re.search(r'\b' + type_name + r'\s*>?\s*$', s2[max(0, d.start - 60):d.start]):
                    for r in re.finditer(r'\breturn\s*\{', s2[d.body:d.end]):
                        st = d.body + r.end() - 1
                        args = split_args(s2[st + 1:match_close(s2, st, '{', '}')])
                        if index < len(args):
                            lits = set(LIT.findall(args[index]))
                            found |= lits
                            ok = ok or bool(lits)
            # Every aggregate of this type: T{...}, T name[] = {...}, std::array<T, N> name{{...}}.
            for s2 in files.values():
                for t in re.finditer(r'\b' + type_name + r'\b(?:\s*,\s*\w+)?\s*>?\s*\w*\s*(?:\[[^\]]*\])?\s*=?\s*\{', s2):
                    outer = t.end() - 1
                    block = s2[outer:match_close(s2, outer, '{', '}') + 1]
                    for leaf in re.findall(r'\{([^{}]*)\}', block):
                        args = split_args(leaf)
                        if index < len(args):
                            lits = set(LIT.findall(args[index]))
                            if not lits and re.fullmatch(r'\w+', args[index]):
                                lits, _, _ = resolve_name(args[index], g, [], set(), 1)
                            found |= lits
                            ok = ok or bool(lits)
    return found, ok, None


def scan():
    # A function handing one of its parameters to a lookup as the key is a lookup too.
    while True:
        grown = False
        for f, s in files.items():
            for pos, name, args in calls(f, s):
                d = enclosing(f, pos)
                if d is None:
                    continue
                for a in args:
                    for ident, member in key_idents(a):
                        if member:
                            continue
                        _, _, param = resolve_name(ident, f, d.params, set())
                        if param is None:
                            continue
                        scope = d.f if d.local else (module_of(d.f), d.qual.split('::')[-2] if '::' in d.qual else None)
                        ps = lookups.setdefault((d.name, scope), set())
                        if d.params.index(param) not in ps:
                            ps.add(d.params.index(param))
                            grown = True
        if not grown:
            break
    used, unresolved = {}, []
    for f, s in files.items():
        for pos, name, args in calls(f, s):
            line = s.count('\n', 0, pos) + 1
            d = enclosing(f, pos)
            params = d.params if d is not None else []
            for a in args:
                lits = LIT.findall(a)
                keys, ok = set(lits), bool(lits)
                if re.fullmatch(r'\{\}|nullptr|std::nullopt|QString\(\)', a):
                    continue
                if not lits:
                    ok = True
                    for ident, member in key_idents(a):
                        more, sub_ok, param = resolve_member(ident) if member else resolve_name(ident, f, params, set())
                        keys |= more
                        ok = ok and (sub_ok or param is not None)
                    ok = ok and bool(key_idents(a))
                if not ok:
                    unresolved.append(f'{f}:{line}: {name}({a})')
                for k in keys:
                    used.setdefault(k, []).append(f'{f}:{line}')
    return used, unresolved


def load_table(path):
    def pairs(items):
        seen = collections.OrderedDict()
        for k, v in items:
            if k in seen:
                problems.append(f'{path}: the key "{k}" is given twice')
            seen[k] = v
        return seen
    with open(os.path.join(ROOT, path), encoding='utf-8') as fh:
        table = json.load(fh, object_pairs_hook=pairs)
    for k, v in table.items():
        if not isinstance(v, str) or not v.strip():
            problems.append(f'{path}: the key "{k}" has no text')
    return table


problems = []
tables = {p: load_table(p) for p in START_TABLES + [t for ts in MODULE_TABLES.values() for t in ts]}
texts = {}
for path, table in tables.items():
    for k, v in table.items():
        if k in texts and texts[k][1] != v:
            problems.append(f'"{k}" reads "{texts[k][1]}" in {texts[k][0]} but "{v}" in {path}')
        texts.setdefault(k, (path, v))

used, unresolved = scan()
for k in sorted(used):
    for site in used[k]:
        f = site.rsplit(':', 1)[0]
        available = [p for p in START_TABLES]
        for module, ts in MODULE_TABLES.items():
            if f.startswith(module + os.sep):
                available += ts
        if not any(k in tables[p] for p in available):
            problems.append(f'{site}: no English text for the key "{k}"')
            break
problems += [f'{site}: the scan cannot tell which key this lookup gets' for site in unresolved]
if not used:
    problems.append('the scan found no lookup at all')
print(f'{len(used)} keys checked')
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
