#!/usr/bin/env python3
"""PNG reading and writing with the standard library only.

The renderer always writes RGBA; the chassis pictures must be RGB without an
alpha channel, and every picture should be byte-for-byte reproducible, so each
rendered file is decoded and written again here with fixed settings.

Usage:
  artwork-png.py normalise IN.png OUT.png WIDTH HEIGHT rgb|rgba
  artwork-png.py info FILE.png...          (prints: file width height bitdepth colour-type)
"""

import struct
import sys
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 4: 2, 6: 4}


def chunks(data):
    if data[:8] != SIGNATURE:
        raise ValueError("not a PNG file")
    pos = 8
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        yield kind, data[pos + 8:pos + 8 + length]
        pos += 12 + length


def header(data):
    for kind, body in chunks(data):
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            return w, h, depth, colour, interlace
    raise ValueError("no IHDR chunk")


def decode(data):
    """Returns (width, height, channels, rows) for 8-bit non-interlaced files."""
    w, h, depth, colour, interlace = header(data)
    if depth != 8 or interlace != 0 or colour not in CHANNELS:
        raise ValueError(f"unsupported PNG layout: depth {depth}, colour {colour}, interlace {interlace}")
    bpp = CHANNELS[colour]
    raw = zlib.decompress(b"".join(body for kind, body in chunks(data) if kind == b"IDAT"))
    stride = w * bpp
    rows = []
    prev = bytearray(stride)
    pos = 0
    for _ in range(h):
        ftype = raw[pos]
        line = bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        if ftype == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif ftype == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif ftype == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + prev[i]) >> 1)) & 255
        elif ftype == 4:
            for i in range(stride):
                if i >= bpp:
                    a, c = line[i - bpp], prev[i - bpp]
                else:
                    a = c = 0
                b = prev[i]
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if (pa <= pb and pa <= pc) else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        elif ftype != 0:
            raise ValueError(f"bad filter type {ftype}")
        rows.append(line)
        prev = line
    return w, h, bpp, rows


def encode(w, h, bpp, rows):
    colour = {3: 2, 4: 6}[bpp]
    out = bytearray()
    prev = bytes(w * bpp)
    for line in rows:
        line = bytes(line)
        up = bytes((a - b) & 255 for a, b in zip(line, prev))
        sub = line[:bpp] + bytes((a - b) & 255 for a, b in zip(line[bpp:], line))
        cost = lambda f: sum(v if v < 128 else 256 - v for v in f)  # noqa: E731
        best = min(((0, line), (1, sub), (2, up)), key=lambda t: cost(t[1]))
        out.append(best[0])
        out += best[1]
        prev = line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", w, h, 8, colour, 0, 0, 0)
    return SIGNATURE + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(out), 9)) + chunk(b"IEND", b"")


def normalise(src, dst, width, height, mode):
    with open(src, "rb") as f:
        w, h, bpp, rows = decode(f.read())
    if (w, h) != (width, height):
        sys.exit(f"{src}: rendered {w}x{h}, expected {width}x{height}")
    if bpp == 3:
        # the renderer may already have dropped an all-opaque alpha channel
        rgba_rows = []
        for line in rows:
            rgba = bytearray(b"\xff" * (w * 4))
            for c in range(3):
                rgba[c::4] = line[c::3]
            rgba_rows.append(rgba)
        rows, bpp = rgba_rows, 4
    if bpp != 4:
        sys.exit(f"{src}: unexpected colour layout from the renderer")
    if mode == "rgb":
        for y, line in enumerate(rows):
            if any(a != 255 for a in line[3::4]):
                sys.exit(f"{src}: row {y} is not opaque; an RGB picture must cover every pixel")
        rgb_rows = []
        for line in rows:
            rgb = bytearray(w * 3)
            for c in range(3):
                rgb[c::3] = line[c::4]
            rgb_rows.append(rgb)
        rows = rgb_rows
        bpp = 3
    with open(dst, "wb") as f:
        f.write(encode(w, h, bpp, rows))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "normalise" and len(sys.argv) == 7:
        normalise(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
    elif len(sys.argv) >= 3 and sys.argv[1] == "info":
        for path in sys.argv[2:]:
            with open(path, "rb") as f:
                w, h, depth, colour, _ = header(f.read())
            print(f"{path} {w} {h} {depth} {colour}")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
