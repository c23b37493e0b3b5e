"""Reads saved device settings the way another program would, with Python's json: each line of the
file is the keys expected in order (comma-joined), a tab, and the settings text. The keys must come
back in that order; a "state" text is read as JSON too, and every number written in either must be
the shortest text that reads back as the same number (Python's repr finds that one)."""
import json
import re
import sys

NUM = re.compile(r'-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?')


def digits(t):
    """The significant digits of a number's text."""
    m = t.lstrip('-').lower().split('e')[0].replace('.', '').lstrip('0').rstrip('0')
    return len(m) or 1


def numbers(text):
    # Numbers outside strings: the text of a string value is skipped.
    out, i, n = [], 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            i += 1
            while i < n and text[i] != '"':
                i += 2 if text[i] == '\\' else 1
            i += 1
            continue
        m = NUM.match(text, i) if (c == '-' or c.isdigit()) else None
        if m:
            out.append(m.group(0))
            i = m.end()
        else:
            i += 1
    return out


def shortest(text, where):
    ok = True
    for t in numbers(text):
        if digits(t) > digits(repr(float(t))):
            print(f"{where}: {t} is longer than {repr(float(t))}")
            ok = False
    return ok


def main(path):
    ok = True
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            want, text = line.split('\t', 1)
            o = json.loads(text)
            keys = list(o.keys())
            if keys != want.split(','):
                print(f"keys {keys} where {want.split(',')} were expected")
                ok = False
            ok = shortest(text, 'settings') and ok
            if isinstance(o.get('state'), str):
                json.loads(o['state'])
                ok = shortest(o['state'], 'state') and ok
    sys.exit(0 if ok else 1)


main(sys.argv[1])
