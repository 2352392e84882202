#!/usr/bin/env python3
"""Lists the program's own texts that the translation file has to cover: every string literal
with a Cyrillic letter in the sources of the libraries and the program (tests, test kits and
fuzz targets left out), adjacent literals joined as the compiler joins them, escapes decoded.
The translations test collects the same texts the same way.

  collect_texts.py SOURCE_ROOT               the texts, one a line, in the file's escaped form
  collect_texts.py SOURCE_ROOT FILE.transl   also the texts that FILE's language 2 lacks
"""
import os
import re
import sys

FOLDERS = ("rtl", "core", "api", "p11vault", "dbplugin", "viewer")
CYRILLIC = re.compile("[\u0400-\u04ff]")


def skipped(path):
    name = os.path.basename(path)
    parts = path.replace("\\", "/").split("/")
    if not name.endswith((".cpp", ".h")):
        return True
    lower = name.lower()
    if "_test" in lower or lower.startswith("xvfb_") or lower.endswith(("kit.h", "test_util.h", "testsupport.h")):
        return True
    return any(p in ("tests", "testing", "fuzz", "bench") for p in parts)


ESC = {"n": "\n", "t": "\t", "r": "\r", "\\": "\\", '"': '"', "'": "'", "?": "?", "a": "\a", "0": "\0"}


def decode(body):
    out = bytearray()
    i = 0
    raw = body.encode("utf-8")
    while i < len(raw):
        c = raw[i]
        if c == 0x5C and i + 1 < len(raw):
            n = chr(raw[i + 1])
            if n == "x":
                j = i + 2
                while j < len(raw) and chr(raw[j]) in "0123456789abcdefABCDEF":
                    j += 1
                out.append(int(raw[i + 2:j], 16) & 0xFF)
                i = j
                continue
            if n in "01234567":
                j = i + 1
                while j < len(raw) and j < i + 4 and chr(raw[j]) in "01234567":
                    j += 1
                out.append(int(raw[i + 1:j], 8) & 0xFF)
                i = j
                continue
            out += ESC.get(n, n).encode("utf-8")
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", errors="replace")


def literals(text):
    """Joined string literals of one source text."""
    i, n = 0, len(text)
    pending = None  # the literal being joined
    result = []

    def flush():
        nonlocal pending
        if pending is not None:
            result.append(pending)
        pending = None

    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            continue
        if c == "'":
            j = i + 1
            while j < n and text[j] != "'":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            j = text.find("(", i)
            delim = ")" + text[i + 2:j] + '"'
            k = text.find(delim, j)
            flush()
            i = n if k < 0 else k + len(delim)
            continue
        if c == '"':
            j = i + 1
            while j < n and text[j] != '"':
                if text[j] == "\n":
                    break
                j += 2 if text[j] == "\\" else 1
            body = decode(text[i + 1:j])
            pending = body if pending is None else pending + body
            i = j + 1
            continue
        if c.isspace():
            i += 1
            continue
        # u8"..." and L"..." prefixes do not end a run of literals.
        if c in "uUL" and i + 1 < n and text[i + 1] in '"8':
            i += 1 if text[i + 1] == '"' else 2
            continue
        flush()
        i += 1
    flush()
    return result


def collect(root):
    texts = set()
    for folder in FOLDERS:
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for f in files:
                path = os.path.join(dirpath, f)
                if skipped(os.path.relpath(path, root)):
                    continue
                with open(path, encoding="utf-8", errors="replace") as fh:
                    for t in literals(fh.read()):
                        if CYRILLIC.search(t):
                            texts.add(t)
    return texts


def escape(t):
    return t.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n").replace("\r", "\\r")


def unescape(s):
    out, i = [], 0
    while i < len(s):
        if s[i] == "\\" and i + 1 < len(s):
            n = s[i + 1]
            out.append({"t": "\t", "n": "\n", "r": "\r"}.get(n, n))
            i += 2
        else:
            out.append(s[i])
            i += 1
    return "".join(out)


def conversions(f):
    """The printf conversions of a text, as the runtime library compares them."""
    b = f.encode("utf-8")
    out, i = [], 0
    while i < len(b):
        if b[i] != 0x25:
            i += 1
            continue
        i += 1
        if i >= len(b):
            break
        if b[i] == 0x25:
            i += 1
            continue
        while i < len(b) and chr(b[i]) in "-+ #0123456789.*$'":
            if b[i] == 0x2A:
                out.append("*")
            i += 1
        spec = b""
        while i < len(b) and chr(b[i]) in "hlLqjzt":
            spec += bytes([b[i]])
            i += 1
        if i < len(b):
            spec += bytes([b[i]])
            i += 1
        out.append(spec)
    return out


def load(path, language):
    table, current = {}, None
    with open(path, encoding="utf-8") as fh:
        for line in fh.read().split("\n"):
            if not line or line.startswith("#"):
                continue
            if line.startswith("@language"):
                parts = line[9:].strip().split(" ", 1)
                current = int(parts[0]) if parts[0].lstrip("-").isdigit() else None
                continue
            if current != language or "\t" not in line or line.startswith("\t"):
                continue
            src, dst = line.split("\t", 1)
            src, dst = unescape(src), unescape(dst)
            if conversions(src) != conversions(dst):
                print("conversions differ: " + escape(src), file=sys.stderr)
                continue
            table[src] = dst
    return table


def main():
    texts = collect(sys.argv[1])
    if len(sys.argv) < 3:
        for t in sorted(texts):
            print(escape(t))
        return 0
    table = load(sys.argv[2], 2)
    missing = sorted(t for t in texts if t not in table)
    for t in missing:
        print(escape(t))
    print("%d texts, %d missing" % (len(texts), len(missing)), file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
