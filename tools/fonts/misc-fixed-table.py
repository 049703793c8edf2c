#!/usr/bin/env python3
"""Writes the display font's glyph table from the 6 x 12 "misc-fixed" bitmap font of Debian's
xfonts-base package (public domain: its COPYRIGHT property reads "Public domain terminal emulator
font. Share and enjoy.").

    tools/fonts/misc-fixed-table.py [PCF] > src/editor/CoreLcdfGlyphs.cpp

Without PCF the script fetches xfonts-base with apt-get download into a temporary folder and
reads usr/share/fonts/X11/misc/6x12-ISO8859-1.pcf.gz. It takes the glyphs of the display's
characters (space, letters, digits, the marks and the section sign) and checks the font's
copyright property before writing anything; the bar glyphs and codes 6 .. 19 are our own and are
not in this table.
"""
import argparse
import glob
import gzip
import os
import struct
import subprocess
import sys
import tempfile

PROPERTIES, METRICS, BITMAPS, ENCODINGS = 1, 4, 8, 0x20
COPYRIGHT = "Public domain terminal emulator font. Share and enjoy."
# The display's characters for glyphs 0 .. 87, in glyph order.
CHARS = ([32] + list(range(65, 91)) + list(range(97, 123)) + list(range(49, 58)) + [48] +
         [42, 43, 45, 58, 46, 60, 62, 59, 124, 94, 47, 167, 40, 41, 34, 95, 39, 33, 35, 44, 96,
          38, 63, 64, 37])


def fetch():
    folder = tempfile.mkdtemp(prefix="misc-fixed-")
    subprocess.run(["apt-get", "download", "xfonts-base"], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    deb = glob.glob(os.path.join(folder, "xfonts-base*.deb"))[0]
    subprocess.run(["dpkg-deb", "-x", deb, folder], check=True)
    return os.path.join(folder, "usr/share/fonts/X11/misc/6x12-ISO8859-1.pcf.gz")


class Table:
    def __init__(self, data, offset):
        self.data = data
        self.format = struct.unpack_from("<I", data, offset)[0]
        self.big = bool(self.format & 4)
        self.pos = offset + 4

    def take(self, kind):
        value = struct.unpack_from((">" if self.big else "<") + kind, self.data, self.pos)[0]
        self.pos += struct.calcsize(kind)
        return value


def read_pcf(path):
    data = gzip.open(path).read() if path.endswith(".gz") else open(path, "rb").read()
    if data[:4] != b"\x01fcp":
        sys.exit("not a PCF font: " + path)
    count = struct.unpack_from("<I", data, 4)[0]
    tables = {}
    for i in range(count):
        kind, _fmt, _size, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
        tables[kind] = offset

    t = Table(data, tables[PROPERTIES])
    n = t.take("I")
    props = [(t.take("I"), t.take("B"), t.take("I")) for _ in range(n)]
    if n & 3:
        t.pos += 4 - (n & 3)
    strings_size = t.take("I")
    strings = data[t.pos:t.pos + strings_size]
    text = lambda at: strings[at:strings.index(b"\0", at)].decode("latin-1")
    properties = {text(name): (text(value) if is_string else value) for name, is_string, value in props}

    t = Table(data, tables[METRICS])
    if t.format & 0x100:
        n = t.take("H")
        metrics = []
        for _ in range(n):
            lsb, rsb, width, ascent, descent = (t.take("B") - 0x80 for _ in range(5))
            metrics.append((lsb, rsb, width, ascent, descent))
    else:
        n = t.take("I")
        metrics = [tuple(t.take("h") for _ in range(5)) for _ in range(n)]

    t = Table(data, tables[BITMAPS])
    n = t.take("I")
    offsets = [t.take("I") for _ in range(n)]
    sizes = [t.take("I") for _ in range(4)]
    base = t.pos
    pad = 1 << (t.format & 3)
    msb_first = bool(t.format & 8)

    t = Table(data, tables[ENCODINGS])
    min2, max2, min1, max1, _default = (t.take("H") for _ in range(5))
    encoding = {}
    for b1 in range(min1, max1 + 1):
        for b2 in range(min2, max2 + 1):
            index = t.take("H")
            if index != 0xFFFF:
                encoding[(b1 << 8) | b2] = index

    font_ascent = properties.get("FONT_ASCENT", 10)

    def glyph(code):
        index = encoding[code]
        lsb, rsb, width, ascent, descent = metrics[index]
        row_bytes = ((rsb - lsb + 7) // 8 + pad - 1) // pad * pad
        rows = [0] * 12
        for y in range(ascent + descent):
            line = data[base + offsets[index] + y * row_bytes: base + offsets[index] + (y + 1) * row_bytes]
            for x in range(rsb - lsb):
                byte = line[x // 8]
                bit = (byte >> (7 - x % 8)) & 1 if msb_first else (byte >> (x % 8)) & 1
                gx, gy = lsb + x, font_ascent - ascent + y
                if bit and 0 <= gx < 6 and 0 <= gy < 12:
                    rows[gy] |= 1 << (5 - gx)
        return rows

    return properties, glyph


def main():
    parser = argparse.ArgumentParser(
        description="Writes the display font's glyph table (C++) to standard output from the "
                    "public-domain 6 x 12 misc-fixed font.")
    parser.add_argument("pcf", nargs="?",
                        help="the font file (6x12-ISO8859-1.pcf.gz); fetched with apt-get when absent")
    args = parser.parse_args()  # exits with status 2 on bad arguments
    if args.pcf and not os.path.isfile(args.pcf):
        parser.error("no such font file: " + args.pcf)
    path = args.pcf or fetch()
    properties, glyph = read_pcf(path)
    if " ".join(str(properties.get("COPYRIGHT", "")).split()) != COPYRIGHT:
        sys.exit("unexpected copyright property: %r" % properties.get("COPYRIGHT"))
    out = sys.stdout
    out.write("// Generated by tools/fonts/misc-fixed-table.py from the 6 x 12 \"misc-fixed\" font of\n")
    out.write("// Debian's xfonts-base package (%s, %s).\n" % (os.path.basename(path), properties.get("FONT", "")))
    out.write("// Its COPYRIGHT property: \"%s\"\n" % COPYRIGHT)
    out.write("// One entry per display glyph 0 .. 87: twelve rows, top first, six pixels each with the\n")
    out.write("// leftmost pixel in bit 5.\n")
    out.write("#include \"editor/CoreLcdf.h\"\n\n")
    out.write("const uint8_t CoreLcdf::kFixedGlyphs[CoreLcdf::kFixedCount][CoreLcdf::kHeight] = {\n")
    for i, code in enumerate(CHARS):
        rows = glyph(code)
        out.write("    {%s},  // %d: %s\n" % (", ".join("0x%02X" % r for r in rows), i,
                                           "code %d" % code if code < 33 or code > 126 else repr(chr(code))))
    out.write("};\n")


if __name__ == "__main__":
    main()
