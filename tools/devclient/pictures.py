"""Pictures for the demo tour without image libraries: X window dumps (xwd) and tray pixmaps
(StatusNotifierItem IconPixmap, A,R,G,B bytes per pixel) written as PNG with the standard library."""

import struct
import zlib


def write_png(path, width, height, rgba):
    """Writes 8-bit RGBA rows (len == width * height * 4) as a PNG file."""
    if len(rgba) != width * height * 4:
        raise ValueError("expected %d bytes of RGBA, got %d" % (width * height * 4, len(rgba)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    stride = width * 4
    raw = b"".join(b"\x00" + bytes(rgba[y * stride:(y + 1) * stride]) for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def distinct_colours(rgba, limit):
    """How many different RGBA pixels the picture has, counting up to limit."""
    seen = set()
    for i in range(0, len(rgba), 4):
        seen.add(rgba[i:i + 4])
        if len(seen) >= limit:
            break
    return len(seen)


def check_picture(what, width, height, rgba, min_size, min_colours):
    """Fails (ValueError) unless the picture is at least min_size pixels each way and shows at least
    min_colours different pixels: a window that painted nothing, or a picture of one colour,
    fails."""
    if width < min_size or height < min_size:
        raise ValueError("%s is %d x %d, smaller than %d x %d" % (what, width, height, min_size,
                                                                  min_size))
    colours = distinct_colours(rgba, min_colours)
    if colours < min_colours:
        raise ValueError("%s shows only %d colour(s)" % (what, colours))


def argb_to_rgba(argb):
    """IconPixmap bytes (A, R, G, B per pixel, straight alpha) to RGBA."""
    out = bytearray(len(argb))
    out[0::4], out[1::4], out[2::4], out[3::4] = argb[1::4], argb[2::4], argb[3::4], argb[0::4]
    return bytes(out)


def cardinals_to_rgba(values):
    """_NET_WM_ICON numbers (width, height, then one 0xAARRGGBB per pixel): the first icon as
    (width, height, RGBA)."""
    width, height = values[0], values[1]
    pixels = values[2:2 + width * height]
    if width <= 0 or height <= 0 or len(pixels) != width * height:
        raise ValueError("malformed _NET_WM_ICON")
    out = bytearray()
    for p in pixels:
        out += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255, (p >> 24) & 255))
    return width, height, bytes(out)


def enlarge(width, height, rgba, scale):
    """Each pixel as a scale × scale square, to look at small icons pixel by pixel."""
    rows = []
    for y in range(height):
        row = b"".join(rgba[(y * width + x) * 4:(y * width + x) * 4 + 4] * scale
                       for x in range(width))
        rows.append(row * scale)
    return width * scale, height * scale, b"".join(rows)


def xwd_to_rgba(data):
    """Decodes an xwd dump of a TrueColor window of 24 or 32 bits per pixel: (width, height, RGBA).

    The layout is X11's XWDFileHeader (X11/XWDFile.h): 25 big-endian 32-bit fields, the window
    name, the colour map (12 bytes per entry), then the pixels in the server's byte order."""
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, pixmap_format, _depth, width, height, _xoffset, byte_order, _unit,
     _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_per_rgb, _entries, ncolors) = fields[:20]
    if version != 7 or pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise ValueError("unsupported xwd dump (version %d, format %d, %d bits per pixel)" %
                         (version, pixmap_format, bits_per_pixel))
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"

    def shift_of(mask):
        return (mask & -mask).bit_length() - 1

    shifts = [(m, shift_of(m)) for m in (red_mask, green_mask, blue_mask)]
    out = bytearray(width * height * 4)
    o = 0
    for y in range(height):
        row = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        for x in range(0, width * step, step):
            pixel = int.from_bytes(row[x:x + step], order)
            for mask, shift in shifts:
                out[o] = (pixel & mask) >> shift
                o += 1
            out[o] = 255
            o += 1
    return width, height, bytes(out)
