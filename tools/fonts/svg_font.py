#!/usr/bin/env python3
"""Write a TrueType font's mapped glyphs as an SVG font, for browsers that take only that format."""

import sys
from xml.sax.saxutils import quoteattr

from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont


def char_ref(code):
    # ASCII output: markup characters and everything outside printable ASCII as references.
    if 0x20 < code < 0x7F and chr(code) not in "&<>\"'":
        return chr(code)
    return "&#x%X;" % code


class RelativePathPen(BasePen):
    """Path data in relative commands and whole font units, about a third shorter than absolute."""

    def __init__(self, glyph_set):
        super().__init__(glyph_set)
        self.parts = []
        self.last_command = None
        self.at = (0, 0)
        self.start = (0, 0)

    def _emit(self, command, *points):
        numbers = []
        for x, y in points:
            # Whole units: the half units of implied on-curve points are invisible at 2048 per em.
            x, y = round(x), round(y)
            numbers += [x - self.at[0], y - self.at[1]]
        self.at = (round(points[-1][0]), round(points[-1][1]))
        text = ""
        for number in numbers:
            text += ("%d" % number) if (number < 0 or not text) else (" %d" % number)
        if command != self.last_command:
            self.parts.append(command + text)
        else:
            self.parts.append(text if text.startswith("-") else " " + text)
        self.last_command = command

    def _moveTo(self, point):
        self.last_command = None
        self._emit("m", point)
        self.start = self.at

    def _lineTo(self, point):
        self._emit("l", point)

    def _qCurveToOne(self, control, point):
        self._emit("q", control, point)

    def _curveToOne(self, c1, c2, point):
        self._emit("c", c1, c2, point)

    def _closePath(self):
        self.parts.append("z")
        self.last_command = "z"
        self.at = self.start

    _endPath = _closePath


def outline(glyph_set, name):
    pen = RelativePathPen(glyph_set)
    glyph_set[name].draw(pen)
    return "".join(pen.parts)


def main(source, target, font_id, weight):
    font = TTFont(source, recalcTimestamp=False)
    glyph_set = font.getGlyphSet()
    cmap = font.getBestCmap()
    metrics = font["hmtx"].metrics
    head, hhea, os2 = font["head"], font["hhea"], font["OS/2"]
    family = font["name"].getDebugName(1)
    default_advance = metrics[".notdef"][0]

    codes = [code for code in sorted(cmap) if code >= 0x20 and not 0x7F <= code < 0xA0]
    rows = [
        '<?xml version="1.0" standalone="no"?>',
        '<svg xmlns="http://www.w3.org/2000/svg">',
        "<defs>",
        '<font id="%s" horiz-adv-x="%d">' % (font_id, default_advance),
        '<font-face font-family=%s font-weight="%s" font-stretch="normal" units-per-em="%d" '
        'ascent="%d" descent="%d" x-height="%d" cap-height="%d" bbox="%d %d %d %d" '
        'underline-thickness="%d" underline-position="%d" unicode-range="U+%04X-%04X"/>'
        % (quoteattr(family), weight, head.unitsPerEm, hhea.ascent, hhea.descent,
           getattr(os2, "sxHeight", 0), getattr(os2, "sCapHeight", 0),
           head.xMin, head.yMin, head.xMax, head.yMax,
           font["post"].underlineThickness, font["post"].underlinePosition,
           codes[0], codes[-1]),
        '<missing-glyph horiz-adv-x="%d" d="%s"/>' % (default_advance, outline(glyph_set, ".notdef")),
    ]
    for code in codes:
        name = cmap[code]
        path = outline(glyph_set, name)
        attrs = 'glyph-name="%s" unicode="%s" horiz-adv-x="%d"' % (name, char_ref(code), metrics[name][0])
        rows.append("<glyph %s%s/>" % (attrs, ' d="%s"' % path if path else ""))
    rows += ["</font>", "</defs>", "</svg>", ""]
    with open(target, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(rows))


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: svg_font.py SOURCE.ttf TARGET.svg FONT_ID WEIGHT")
    main(*sys.argv[1:])
