#!/usr/bin/env python3
"""Writes data/default.nnue: a bootstrap value network that counts material.

The network is built from the engine's own layers, so the search has sensible
pawn scores before any trained weights exist:

- every body (all five king regions alike): hidden neuron 0 sums the
  perspective's own piece values, neuron 1 those of the other colour, each a
  quarter of the value in pawns plus a bias of 1 that keeps it positive;
- every head (all four alike): output 0 reads (own - other) of both halves,
  output 1 its negation, so that after the activation w3 = (1, -1) gives the
  material difference in pawns for the side to move.

A quarter pawn per unit keeps the hidden sums inside the 16-bit range of the
quantised network even with nine queens (at most about 27 units, 13,900 in
9 fractional bits). Usage: make_bootstrap_nnue.py [output path].
"""

import array
import os
import sys

REGIONS, HEADS, ROWS, HIDDEN, OUTPUTS = 5, 4, 384, 256, 8
BODY_WORDS = 2 * ROWS * HIDDEN + HIDDEN  # 196,864
HEAD_WORDS = 4120  # 16,480 bytes: w2, w3, b2, b3 and 7 words of padding
IMAGE_WORDS = REGIONS * BODY_WORDS + HEADS * HEAD_WORDS  # 1,000,800

UNIT = 0.25  # hidden-neuron units per pawn
BIAS = 1.0
GAIN = 2.0  # second-layer weight per half: 2 halves * GAIN * UNIT = 1


def centrality(sq):
    """0.5 on the rim up to 3.5 in the centre."""
    f, r = sq % 8, sq // 8
    return 3.5 - max(abs(f - 3.5), abs(r - 3.5))


PAWN_RANK = [0.0, 0.0, 0.05, 0.1, 0.2, 0.4, 0.7, 0.0]


def piece_value(kind, sq):
    """Value in pawns of a piece of `kind` (King 0 .. Pawn 5) on `sq`, the
    square seen from its owner's side."""
    f, r = sq % 8, sq // 8
    if kind == 0:
        return 0.0
    if kind == 1:
        return 9.0 + 0.02 * centrality(sq)
    if kind == 2:
        return 5.0 + (0.1 if r == 6 else 0.0)
    if kind == 3:
        return 3.1 + 0.04 * centrality(sq)
    if kind == 4:
        return 2.9 + 0.08 * centrality(sq)
    if r in (0, 7):  # no pawn stands there
        return 0.0
    centre = 0.1 if f in (3, 4) and r in (3, 4) else 0.0
    return 1.0 + PAWN_RANK[r] + centre


def build():
    img = array.array("f", bytes(4 * IMAGE_WORDS))
    for body in range(REGIONS):
        base = body * BODY_WORDS
        for kind in range(6):
            for sq in range(64):
                row = 64 * kind + sq
                v = UNIT * piece_value(kind, sq)
                img[base + 256 * row + 0] = v  # side 0 (own pieces) -> neuron 0
                img[base + 98304 + 256 * row + 1] = v  # side 1 (other) -> neuron 1
        img[base + 196608 + 0] = BIAS
        img[base + 196608 + 1] = BIAS
    for head in range(HEADS):
        base = REGIONS * BODY_WORDS + head * HEAD_WORDS
        for k, sign in ((0, 1.0), (1, -1.0)):
            w2 = base + 512 * k
            # Half 0 is the side to move: own - other; half 1 the opponent:
            # its other - its own.
            img[w2 + 0] = sign * GAIN
            img[w2 + 1] = -sign * GAIN
            img[w2 + 256 + 0] = -sign * GAIN
            img[w2 + 256 + 1] = sign * GAIN
        img[base + 4096 + 0] = 1.0
        img[base + 4096 + 1] = -1.0
    if sys.byteorder != "little":
        img.byteswap()
    return img.tobytes()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "default.nnue")
    data = build()
    assert len(data) == 4003200
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
