#!/usr/bin/env python3
"""Cuts a font down to the characters that the window's own texts use and renames it.

The Chinese texts of the window need a Simplified Chinese face. The installed ones are
collections of 20 to 26 MB; loading them costs the tool about 6 MB of memory and a sixth of
its start-up. A subset of a few dozen glyphs, embedded in the program, shows the same glyphs.

Usage: subset_font.py SOURCE INDEX FAMILY OUTPUT TEXT_FILE...
  SOURCE     the font file (a .ttc collection or a single font)
  INDEX      the font's number inside a collection (0 for a single font)
  FAMILY     the family name the subset is registered under
  OUTPUT     where the subset is written
  TEXT_FILE  UTF-8 files whose non-ASCII characters the subset must cover (printable ASCII
             is always kept, so the face can stand alone)

The subset keeps the source's copyright and licence records. It takes a family name of its
own: it must not pass for the full face in the font database, and a modified font may not
carry its source's reserved names.
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont


def characters_of(paths):
    wanted = {chr(c) for c in range(0x20, 0x7F)}
    for path in paths:
        with open(path, encoding="utf-8") as text:
            wanted.update(c for c in text.read() if ord(c) > 0x7F)
    return "".join(sorted(wanted))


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
