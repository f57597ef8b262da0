"""Shared fixtures of the module's tests: the built programs (given by CTest in
VISTREL_EVAL_BINARY, VISTREL_BINARY and VISTREL_DATA_DIR; tests that need them
are skipped without), small map files written and read without any image
library, and seeded saliency-like maps."""

import os
import struct
import zlib

import numpy as np
import pytest


def program(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        pytest.skip(variable + " names no built program")
    return os.path.abspath(path)


@pytest.fixture
def eval_binary():
    return program("VISTREL_EVAL_BINARY")


@pytest.fixture
def vistrel_binary():
    return program("VISTREL_BINARY")


@pytest.fixture
def data_dir():
    path = os.environ.get("VISTREL_DATA_DIR")
    if not path or not os.path.isdir(path):
        pytest.skip("VISTREL_DATA_DIR names no data folder")
    return path


def write_pgm(path, image):
    """An 8- or 16-bit grey map (16-bit big-endian, as the format says)."""
    image = np.asarray(image)
    maxval = 255 if image.dtype == np.uint8 else 65535
    data = image.astype(">u2").tobytes() if maxval == 65535 else image.tobytes()
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n%d\n" % (image.shape[1], image.shape[0], maxval) + data)


def write_ppm(path, bgr):
    """An 8-bit colour frame given in BGR order."""
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (bgr.shape[1], bgr.shape[0]) +
                np.ascontiguousarray(bgr[:, :, ::-1]).tobytes())


def read_png_grey(path):
    """An 8-bit grey, non-interlaced PNG (as Vistrel writes its maps)."""
    with open(path, "rb") as f:
        blob = f.read()
    assert blob[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, header = 8, b"", None
    while pos < len(blob):
        length, kind = struct.unpack(">I4s", blob[pos:pos + 8])
        body = blob[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour == 0 and interlace == 0, (path, header)
    raw = np.frombuffer(zlib.decompress(idat), np.uint8).reshape(height, width + 1)
    out = np.zeros((height, width), np.int32)
    prev = np.zeros(width, np.int32)
    for y in range(height):
        kind, row = raw[y, 0], raw[y, 1:].astype(np.int32)
        if kind == 0:
            cur = row
        elif kind == 2:
            cur = (row + prev) & 255
        else:
            cur = np.zeros(width, np.int32)
            for x in range(width):
                a = cur[x - 1] if x else 0
                b, c = prev[x], prev[x - 1] if x else 0
                if kind == 1:
                    pred = a
                elif kind == 3:
                    pred = (a + b) // 2
                else:
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (row[x] + pred) & 255
        out[y] = cur
        prev = cur
    return out.astype(np.uint8)


def saliency_like(rng, shape=(72, 96)):
    """A smooth map with a few bright blobs, float in [0, 1]."""
    h, w = shape
    y, x = np.mgrid[0:h, 0:w]
    s = np.zeros(shape)
    for _ in range(4):
        cx, cy, r = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(4, 20)
        s += np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))
    return s / s.max()


def random_points(rng, n, shape):
    return np.stack([rng.integers(0, shape[1], n), rng.integers(0, shape[0], n)], axis=1)
