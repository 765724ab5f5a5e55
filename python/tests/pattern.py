"""The virtual camera's test pattern, recomputed: every sensor pixel is a
12-bit hash of its column, row, exposure number (1 for a sensor's first) and
layer; a binned pixel is the sum of its sensor pixels."""
import numpy as np


def pixel(x, y, exposure, layer=0):
    m = np.uint32
    x = np.asarray(x, dtype=m)
    y = np.asarray(y, dtype=m)
    with np.errstate(over="ignore"):
        h = (x * m(0x9E3779B1)) ^ ((y + m(0x7F4A7C15)) * m(0x85EBCA77)) ^ \
            (m(exposure + 1) * m(0xC2B2AE3D)) ^ (m(layer + 1) * m(0x27D4EB2F))
        h ^= h >> m(15)
        h *= m(0x2C1B3C6D)
        h ^= h >> m(12)
        h *= m(0x297A2D39)
        h ^= h >> m(15)
    return (h & m(0x0FFF)).astype(np.uint16)


def frame(left, top, width, height, exposure, bin=1, layer=0, bin_y=None):
    """The camera's image of a subframe at binned offset (left, top), binned
    bin x bin (bin x bin_y where bin_y is given)."""
    bin_x, bin_y = bin, bin if bin_y is None else bin_y
    ys, xs = np.mgrid[0:height, 0:width]
    total = np.zeros((height, width), dtype=np.uint32)
    for j in range(bin_y):
        for i in range(bin_x):
            total += pixel((left + xs) * bin_x + i, (top + ys) * bin_y + j, exposure, layer)
    return np.minimum(total, 0xFFFF).astype(np.uint16)
