#!/usr/bin/env python3
"""Writes data/default.nnue: a bootstrap value network that counts material.

The network is built from the engine's own layers, so the search has sensible
pawn scores before any trained weights exist. Every activation is
clamp(x, 0, 1), so material is spread over many neurons:

- every body (all five king regions alike): neurons 0..52 count the
  perspective's own material and neurons 64..116 the other colour's, as a
  thermometer: neuron j holds clamp(m / 2 - j, 0, 1) for material m in pawns,
  so the neurons of one colour add up to m / 2 for any material up to 106;
- every head (all four alike): the eight outputs are a thermometer of the
  material difference d (side to move minus the other, from both halves):
  output k holds clamp((d - t_k) / w_k, 0, 1) for the steps t_k, t_k + w_k
  that tile [-15, 15], finest (1 pawn) next to 0; with w3 = w_k and b3 = -15
  the output is d itself for |d| <= 15 and saturates beyond.

Every weight and bias of the intermediate layer is a multiple of 1/32, so the
16-bit network's products of fully activated neurons are exact. Usage:
make_bootstrap_nnue.py [output path].
"""

import array
import os
import sys

REGIONS, HEADS, ROWS, HIDDEN, OUTPUTS = 5, 4, 384, 256, 8
BODY_WORDS = 2 * ROWS * HIDDEN + HIDDEN  # 196,864
HEAD_WORDS = 4120  # 16,480 bytes: w2, w3, b2, b3 and 7 words of padding
IMAGE_WORDS = REGIONS * BODY_WORDS + HEADS * HEAD_WORDS  # 1,000,800

UNIT = 2.0  # pawns per hidden neuron
NEURONS = 53  # per colour: material up to 106 pawns (nine queens and all pieces)
OWN, OTHER = 0, 64  # first neuron of each colour's thermometer
# Intermediate steps (start, width) in pawns of material difference.
STEPS = [(-15, 8), (-7, 4), (-3, 2), (-1, 1), (0, 1), (1, 2), (3, 4), (7, 8)]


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
                v = piece_value(kind, sq) / UNIT
                for j in range(NEURONS):
                    img[base + 256 * row + OWN + j] = v  # side 0: own pieces
                    img[base + 98304 + 256 * row + OTHER + j] = v  # side 1: the other's
        for j in range(NEURONS):
            img[base + 196608 + OWN + j] = -j
            img[base + 196608 + OTHER + j] = -j
    for head in range(HEADS):
        base = REGIONS * BODY_WORDS + head * HEAD_WORDS
        for k, (start, width) in enumerate(STEPS):
            # d / UNIT = ((own - other) of half 0 + (other - own) of half 1) / 2.
            w = UNIT / 2 / width
            w2 = base + 512 * k
            for j in range(NEURONS):
                img[w2 + OWN + j] = w
                img[w2 + OTHER + j] = -w
                img[w2 + 256 + OWN + j] = -w
                img[w2 + 256 + OTHER + j] = w
            img[base + 4096 + k] = width  # w3
            img[base + 4104 + k] = -start / width  # b2
        img[base + 4112] = STEPS[0][0]  # b3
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
