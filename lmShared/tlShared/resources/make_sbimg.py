#!/usr/bin/env python3
"""Draws the default scroll-bar skin sbimg.png (100 x 200, 24-bit RGB).

Every part sits at its source rectangle (x, y, width, height):
  horizontal arrows   left 0,0,18,16 / 38,0,18,16 (pressed)
                      right 0,17,18,16 / 38,17,18,16
  vertical arrows     up 0,34,16,18 / 34,34,16,18; down 0,53,16,18 / 34,53,16,18
  page areas          horizontal 0,72,16,16; vertical 17,72,16,16
  horizontal thumb    caps 0,89,9,16 and 10,89,9,16, middle 2,89,7,16
                      (pressed: 40.., 42.., 50..)
  vertical thumb      caps 0,106,16,9 and 17,106,16,9, middle 0,108,16,7
                      (pressed: 67.., 84..)
  corner box          91,72,7,16
Run it from this folder to redraw the skin; the build embeds the PNG.
"""
import struct
import zlib

W, H = 100, 200
BACK = (0xB2, 0xB2, 0xB2)
BORDER = (0x57, 0x57, 0x57)
GLYPH = (0x30, 0x30, 0x30)
TRACK = (0xC2, 0xC2, 0xC2)
TRACK_EDGE = (0xA6, 0xA6, 0xA6)
FACE_TOP, FACE_BOTTOM = (0xD1, 0xD1, 0xD1), (0x92, 0x92, 0x92)
PRESSED_TOP, PRESSED_BOTTOM = (0x7C, 0x7C, 0x7C), (0xC7, 0xC7, 0xC7)

pixels = [[BACK] * W for _ in range(H)]


def put(x, y, c):
    if 0 <= x < W and 0 <= y < H:
        pixels[y][x] = c


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def face(x, y, w, h, top, bottom, vertical_shade):
    """A bordered button face; the shade runs across the bar's thickness."""
    for j in range(h):
        for i in range(w):
            t = (i / (w - 1)) if vertical_shade else (j / (h - 1))
            put(x + i, y + j, mix(top, bottom, t))
    for i in range(w):
        put(x + i, y, BORDER)
        put(x + i, y + h - 1, BORDER)
    for j in range(h):
        put(x, y + j, BORDER)
        put(x + w - 1, y + j, BORDER)


def triangle(cx, cy, direction):
    """A 7-wide, 4-deep arrow glyph whose tip points `direction`."""
    for k in range(4):
        half = k  # rows grow from the tip
        for d in range(-half, half + 1):
            if direction == "left":
                put(cx - 2 + k, cy + d, GLYPH)
            elif direction == "right":
                put(cx + 1 - k, cy + d, GLYPH)
            elif direction == "up":
                put(cx + d, cy - 2 + k, GLYPH)
            else:
                put(cx + d, cy + 1 - k, GLYPH)


def arrow(x, y, w, h, direction, pressed):
    vertical_bar = direction in ("up", "down")
    top, bottom = (PRESSED_TOP, PRESSED_BOTTOM) if pressed else (FACE_TOP, FACE_BOTTOM)
    face(x, y, w, h, top, bottom, vertical_bar)
    shift = 1 if pressed else 0
    triangle(x + w // 2 + shift, y + h // 2 + shift, direction)


def page(x, y, w, h, vertical_bar):
    for j in range(h):
        for i in range(w):
            put(x + i, y + j, TRACK)
    for k in range(w if not vertical_bar else h):
        if vertical_bar:
            put(x, y + k, TRACK_EDGE)
            put(x + w - 1, y + k, TRACK_EDGE)
        else:
            put(x + k, y, TRACK_EDGE)
            put(x + k, y + h - 1, TRACK_EDGE)


def thumb(x, y, length, thickness, vertical_bar, pressed, grip):
    """A thumb `length` long; its inner part is uniform along the bar so the
    middle piece stretches cleanly."""
    top, bottom = (PRESSED_TOP, PRESSED_BOTTOM) if pressed else (FACE_TOP, FACE_BOTTOM)
    w, h = (thickness, length) if vertical_bar else (length, thickness)
    face(x, y, w, h, top, bottom, vertical_bar)
    if grip:  # a short line across each cap
        for k in range(4, thickness - 4):
            if vertical_bar:
                put(x + k, y + 4, BORDER)
            else:
                put(x + 4, y + k, BORDER)


for pressed, ox in ((False, 0), (True, 38)):
    arrow(ox, 0, 18, 16, "left", pressed)
    arrow(ox, 17, 18, 16, "right", pressed)
for pressed, ox in ((False, 0), (True, 34)):
    arrow(ox, 34, 16, 18, "up", pressed)
    arrow(ox, 53, 16, 18, "down", pressed)
page(0, 72, 16, 16, False)
page(17, 72, 16, 16, True)
# Corner box: plain track colour with the outer edges.
for j in range(16):
    for i in range(7):
        put(91 + i, 72 + j, TRACK_EDGE)

# Horizontal thumbs: one 19-wide picture per state; the start cap is columns
# 0..8, the end cap 10..18, the middle is taken from 2..8.
for pressed, ox in ((False, 0), (True, 40)):
    thumb(ox, 89, 19, 16, False, pressed, False)
# Vertical thumbs: the start cap at (ox, 106) and the end cap beside it at
# (ox + 17, 106), each 9 rows; the middle comes from rows 108..114 of the
# start cap.
for pressed, ox in ((False, 0), (True, 67)):
    top, bottom = (PRESSED_TOP, PRESSED_BOTTOM) if pressed else (FACE_TOP, FACE_BOTTOM)
    for cap_x, open_side in ((ox, "bottom"), (ox + 17, "top")):
        for j in range(9):
            for i in range(16):
                put(cap_x + i, 106 + j, mix(top, bottom, i / 15))
            put(cap_x, 106 + j, BORDER)
            put(cap_x + 15, 106 + j, BORDER)
        edge_row = 106 if open_side == "bottom" else 114
        for i in range(16):
            put(cap_x + i, edge_row, BORDER)
# Horizontal thumb caps are open towards the middle: clear the border
# column between them so that column 9 stays background.
for pressed, ox in ((False, 0), (True, 40)):
    for j in range(16):
        put(ox + 9, 89 + j, BACK)


def png(rows):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


with open("sbimg.png", "wb") as f:
    f.write(png(pixels))
