#!/usr/bin/env python3
"""Draws packaging/windows/cipher.ico, the program's icon: a padlock, at 16,
32 and 48 pixels, 32-bit colour with alpha. Run it again after a change:
    python3 scripts/make-icon.py packaging/windows/cipher.ico"""
import struct
import sys

BODY = (0x2F, 0x5D, 0x8C)      # the lock's body, a steel blue
SHACKLE = (0x8A, 0x95, 0xA0)   # the shackle, grey
HOLE = (0x10, 0x1C, 0x28)      # the keyhole


def pixel(x, y, n):
    """The colour (r, g, b, a) of the pixel at x, y (y down) of an n-pixel icon."""
    u, v = (x + 0.5) / n, (y + 0.5) / n
    # The body: the lower part, with a margin.
    if 0.18 <= u <= 0.82 and 0.45 <= v <= 0.90:
        # The keyhole: a round top and a slot under it.
        if (u - 0.5) ** 2 + (v - 0.60) ** 2 <= 0.06 ** 2 or (abs(u - 0.5) <= 0.025 and 0.60 <= v <= 0.76):
            return HOLE + (255,)
        return BODY + (255,)
    # The shackle: a half ring above the body, and its two legs.
    r = ((u - 0.5) ** 2 + (v - 0.40) ** 2) ** 0.5
    if v <= 0.40 and 0.17 <= r <= 0.26:
        return SHACKLE + (255,)
    if 0.40 < v < 0.45 and (0.24 <= u <= 0.33 or 0.67 <= u <= 0.76):
        return SHACKLE + (255,)
    return (0, 0, 0, 0)


def image(n):
    """One icon image: a BITMAPINFOHEADER, the pixels bottom-up (BGRA), and
    the AND mask (all zero: the alpha decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(n - 1, -1, -1):
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            pixels += bytes((b, g, r, a))
    mask_row = ((n + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * n)


def main(path):
    sizes = (16, 32, 48)
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "packaging/windows/cipher.ico")
