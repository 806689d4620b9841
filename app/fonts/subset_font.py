#!/usr/bin/env python3
"""Cuts a font down to the characters of the texts the program shows and renames it.

The Chinese texts of the window need a Simplified Chinese face. The installed ones are
collections of 20 to 26 MB, and loading one costs the tool megabytes of memory and a good part
of its start-up. A subset that holds the glyphs of the program's texts, embedded in it, shows
the same glyphs.

Usage: subset_font.py SOURCE INDEX FAMILY OUTPUT TEXT...
  SOURCE  the font file (a .ttc collection or a single font)
  INDEX   the font's number inside a collection (0 for a single font)
  FAMILY  the family name the subset is registered under
  OUTPUT  where the subset is written
  TEXT    where the texts come from, by kind:
            *.qm   a Qt translation: every translated text in it
            other  a C++ source or header: the text of its string literals, which is what
                   the program can show (its comments are not; escapes such as \\u4e00 are
                   read as their characters)
          Printable ASCII is always kept, so that the face can stand alone.

The subset keeps the source's copyright and licence records. It takes a family name of its
own: it must not pass for the full face in the font database, and a modified font may not
carry its source's reserved names.
"""
import re
import struct
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

# ---- the texts of a C++ file ------------------------------------------------------------

_ESCAPE = re.compile(r"\\(u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|x[0-9A-Fa-f]+|[0-7]{1,3}|.)", re.S)


def _unescape(body):
    """The characters an ordinary literal's body stands for; byte escapes are left out."""

    def one(match):
        code = match.group(1)
        if code[0] in "uU":
            return chr(int(code[1:], 16))
        if code[0] == "x" or code[0].isdigit():
            return ""
        return code

    return _ESCAPE.sub(one, body)


def literals_of(source):
    """The text of every string literal of C++ source text `source`, comments skipped."""
    texts = []
    i, n = 0, len(source)
    while i < n:
        c = source[i]
        if source.startswith("//", i):
            end = source.find("\n", i)
            i = n if end < 0 else end
        elif source.startswith("/*", i):
            end = source.find("*/", i + 2)
            i = n if end < 0 else end + 2
        elif c == "'":
            # A character literal, or a digit separator (1'000) that only stands between digits.
            if i > 0 and source[i - 1].isalnum() and i + 1 < n and source[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and source[j] != "'":
                j += 2 if source[j] == "\\" else 1
            texts.append(_unescape(source[i + 1 : j]))
            i = j + 1
        elif c == '"':
            # A raw literal, R"delim(...)delim", with any of the prefixes u8, u, U, L.
            start = i
            while start > 0 and (source[start - 1].isalnum() or source[start - 1] == "_"):
                start -= 1
            if source[start:i] in ("R", "u8R", "uR", "UR", "LR"):
                open_paren = source.find("(", i)
                delimiter = source[i + 1 : open_paren]
                close = source.find(")" + delimiter + '"', open_paren)
                if close < 0:
                    close = n
                texts.append(source[open_paren + 1 : close])
                i = close + len(delimiter) + 2
                continue
            j = i + 1
            while j < n and source[j] != '"' and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            texts.append(_unescape(source[i + 1 : j]))
            i = j + 1
        else:
            i += 1
    return texts


# ---- the texts of a Qt translation file -------------------------------------------------

_QM_MAGIC = bytes.fromhex("3CB86418CAEF9C95CD211CBF60A1BDDD")
_QM_MESSAGES = 0x69  # the block of messages; the other blocks (hashes, language) hold no text
_QM_END = 1  # ends a message
_QM_TRANSLATION = 3  # a translation: its length in bytes, then UTF-16 big-endian
# The other items of a message, each a length in bytes and that many bytes: source text
# and context in UTF-16 (2, 4) or in 8-bit (6, 7), and the comment (8).
_QM_SIZED = {2, 4, 6, 7, 8}
_QM_NULL = 0xFFFFFFFF  # the length of an absent translation


def translations_of(data):
    """Every translated text of the Qt translation file `data`."""
    if not data.startswith(_QM_MAGIC):
        raise ValueError("not a Qt translation file")
    texts = []
    pos = len(_QM_MAGIC)
    while pos + 5 <= len(data):
        tag = data[pos]
        (length,) = struct.unpack(">I", data[pos + 1 : pos + 5])
        block = data[pos + 5 : pos + 5 + length]
        pos += 5 + length
        if tag != _QM_MESSAGES:
            continue
        p = 0
        while p < len(block):
            item = block[p]
            p += 1
            if item == _QM_END:
                continue
            if item != _QM_TRANSLATION and item not in _QM_SIZED:
                # Unknown to this reader: better no font than one that misses texts.
                raise ValueError("unknown item %d in a message of the translation" % item)
            (size,) = struct.unpack(">I", block[p : p + 4])
            p += 4
            if size == _QM_NULL:
                continue
            if item == _QM_TRANSLATION:
                texts.append(block[p : p + size].decode("utf-16-be"))
            p += size
    if not texts:
        raise ValueError("no translations found")
    return texts


def texts_of(path):
    if path.endswith(".qm"):
        with open(path, "rb") as qm:
            return translations_of(qm.read())
    with open(path, encoding="utf-8") as source:
        return literals_of(source.read())


def characters_of(paths):
    wanted = {chr(c) for c in range(0x20, 0x7F)}
    for path in paths:
        for text in texts_of(path):
            wanted.update(c for c in text if ord(c) > 0x7F)
    return "".join(sorted(wanted))


# ---- the subset ---------------------------------------------------------------------------


def rename(font, family):
    postscript = family.replace(" ", "") + "-Regular"
    full = family + " Regular"
    # Family, unique id, full name, PostScript name, typographic family and full name.
    renamed = {1: family, 3: postscript, 4: full, 6: postscript, 16: family, 18: full}
    for record in font["name"].names:
        if record.nameID in renamed:
            record.string = renamed[record.nameID]
    # The CFF table carries its own copy of the PostScript and family names.
    if "CFF " in font:
        cff = font["CFF "].cff
        cff.fontNames = [postscript]
        top = cff.topDictIndex[0]
        top.FamilyName = family
        top.FullName = full


def main(argv):
    if len(argv) < 6:
        sys.stderr.write(__doc__)
        return 2
    source, index, family, output = argv[1], int(argv[2]), argv[3], argv[4]
    options = subset.Options()
    options.name_IDs = ["*"]  # keep the copyright and licence records
    options.name_languages = ["*"]
    options.notdef_outline = True
    font = TTFont(source, fontNumber=index, lazy=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=characters_of(argv[5:]))
    subsetter.subset(font)
    rename(font, family)
    font.save(output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
