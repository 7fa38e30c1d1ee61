#!/usr/bin/env python3
"""Builds the carried firmware image ("KVOI" container) from its readable source.

Usage: make-firmware-image.py SOURCE OUTPUT      write the image
       make-firmware-image.py --check SOURCE IMAGE   exit 1 unless IMAGE is what SOURCE gives

The source format and the message layout are described at the top of Resources/Firmware/firmware.txt.
"""
import struct
import sys

PAYLOAD_LENGTH = 46825  # the plug-in copies exactly this many bytes after the 16-byte header
HEADER = bytes([0xF0, 0x00, 0x6D, 0x3A, 0x00, 0x7F])
BEGIN, BLOCK, END = 1, 2, 3
BEGIN_SIZE = len(HEADER) + 1 + 6 + 3 + 1
BLOCK_OVERHEAD = len(HEADER) + 1 + 3 + 1 + 1
END_SIZE = len(HEADER) + 1 + 3 + 1
MAX_BLOCK_DATA = 256
ERASED = 0x7F


def groups(value, count):
    return bytes((value >> (7 * i)) & 0x7F for i in range(count))


def parse_source(text):
    version = None
    body = []
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if version is None:
            words = line.split()
            if not words:
                continue
            if len(words) != 2 or words[0] != "version":
                raise SystemExit("the first line that is not a comment must be: version M.m.p")
            parts = words[1].split(".")
            if len(parts) != 3 or not all(p.isdigit() and int(p) < 256 for p in parts):
                raise SystemExit("version must be three numbers below 256: " + words[1])
            version = (int(parts[0]) << 16) | (int(parts[1]) << 8) | int(parts[2])
            continue
        body.append(line)
    if version is None:
        raise SystemExit("no version line")
    data = ("\n".join(body).strip("\n") + "\n").encode("ascii")
    if any(b >= 0x80 for b in data):
        raise SystemExit("the body must be 7-bit ASCII")
    return version, data


def build_stream(version, body):
    room = PAYLOAD_LENGTH - BEGIN_SIZE - END_SIZE
    blocks = -(-room // (BLOCK_OVERHEAD + MAX_BLOCK_DATA))
    data_total = room - blocks * BLOCK_OVERHEAD
    if len(body) > data_total:
        raise SystemExit("the body does not fit in the image")
    data = body + bytes([ERASED]) * (data_total - len(body))

    nibbles = bytes((version >> shift) & 0x0F for shift in (20, 16, 12, 8, 4, 0))
    stream = HEADER + bytes([BEGIN]) + nibbles + groups(blocks, 3) + b"\xF7"
    position = 0
    for number in range(blocks):
        size = data_total // blocks + (1 if number < data_total % blocks else 0)
        chunk = data[position:position + size]
        position += size
        stream += HEADER + bytes([BLOCK]) + groups(number, 3) + chunk + bytes([sum(chunk) & 0x7F, 0xF7])
    stream += HEADER + bytes([END]) + groups(sum(data) & 0x1FFFFF, 3) + b"\xF7"
    assert len(stream) == PAYLOAD_LENGTH, len(stream)
    return stream


def build_image(source_text):
    version, body = parse_source(source_text)
    stream = build_stream(version, body)
    return b"KVOI" + struct.pack("<III", len(stream), version, 0) + stream


def main(argv):
    check = len(argv) == 4 and argv[1] == "--check"
    if len(argv) != 3 and not check:
        raise SystemExit(__doc__)
    source, target = argv[-2], argv[-1]
    with open(source, encoding="ascii") as f:
        image = build_image(f.read())
    if check:
        with open(target, "rb") as f:
            if f.read() != image:
                print(target + " is not what " + source + " gives; regenerate it", file=sys.stderr)
                return 1
        return 0
    with open(target, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
