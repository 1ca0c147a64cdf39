#!/usr/bin/env python3
"""Writes data/default.policy: a bootstrap policy network of hand-set weights.

A move's predicted loss (lower is better) is out[kind][destination] +
out[6][source], in the side-to-move frame (rank 1 is the mover's back rank).
The bootstrap builds it from the network's own layers so that the policy-only
chooser plays sensible moves before any trained image exists:

- output biases b5: per-kind destination preferences (knights and bishops
  towards the centre, pawns forward and to the centre, the king to its castled
  squares and nowhere else), minus a source term that rewards leaving the back
  rank and costs leaving the centre;
- tower 0 copies, through centre taps of its first convolution (every later
  layer of the tower passes it on through the residual), the opponent's
  queen, rook, bishop, knight and pawn planes and two counts of the opponent's
  attacks (by pawns; by any piece), gated by constant first-layer gates;
- the head gates, constant through their biases, weigh those channels into
  every destination plane: taking a queen lowers the loss most, a pawn least;
  landing where the opponent attacks costs by the value of the moving piece.

Every other weight is zero; kernel lanes 5-7 and the padding stay zero.
Usage: make_bootstrap_policy.py [output path].
"""

import array
import math
import os
import sys

TOWERS, CH, TIN, K, HEADS, POOLED = 8, 16, 46, 40, 7, 128
# Float offsets of the fields in the image.
W3, W4, GW5 = 0, 81920, 163840
B2, B3, B4 = 278528, 286720, 294912
W2, CB1, GB5, B5 = 303104, 538624, 539648, 540544
CW1, GW1, GB1, PAD = 540992, 541472, 542424, 542458
IMAGE_WORDS = 542464
CENTRE_TAP = 8 * 2 + 2

KING, QUEEN, ROOK, BISHOP, KNIGHT, PAWN = range(6)


def sigm(x):
    return x / 64 + (63 / 64) * x / math.sqrt(x * x + 1)


def sigm_inverse(y):
    """The x with sigm(x) = y (sigm rises everywhere), by bisection."""
    if y == 0.0:
        return 0.0
    lo, hi = -1e4, 1e4
    for _ in range(200):
        mid = (lo + hi) / 2
        if sigm(mid) < y:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def centrality(sq):
    """0.5 on the rim up to 3.5 in the centre."""
    f, r = sq % 8, sq // 8
    return 3.5 - max(abs(f - 3.5), abs(r - 3.5))


PAWN_RANK = [0.0, 0.0, 0.02, 0.05, 0.08, 0.12, 0.2, 0.8]


def preference(kind, sq):
    """How much a move of `kind` gains by ending on `sq`, in pawns."""
    f, r = sq % 8, sq // 8
    c = centrality(sq)
    if kind == KING:
        return 0.1 if sq in (1, 2, 6) else -0.15
    if kind == QUEEN:
        return 0.01 * c - 0.03
    if kind == ROOK:
        return 0.005 * (3.5 - abs(f - 3.5)) + (0.03 if r == 6 else 0.0)
    if kind == BISHOP:
        return 0.025 * c
    if kind == KNIGHT:
        return 0.04 * c
    centre = 0.04 if f in (3, 4) and r in (2, 3) else 0.0
    rim = 0.03 if f in (0, 7) and r < 6 else 0.0
    return PAWN_RANK[r] + centre - rim


def source_cost(sq):
    """What leaving `sq` costs whatever the piece, in pawns."""
    return 0.015 * centrality(sq) - (0.03 if sq < 8 else 0.0)


# Tower 0 channels: (input planes, tap weight before the gate is divided out).
CAPTURED = [QUEEN, ROOK, BISHOP, KNIGHT, PAWN]
CAPTURE_GAIN = {QUEEN: 0.9, ROOK: 0.5, BISHOP: 0.32, KNIGHT: 0.3, PAWN: 0.1}
PAWN_THREAT = {KING: 0.0, QUEEN: 0.8, ROOK: 0.45, BISHOP: 0.25, KNIGHT: 0.25, PAWN: 0.0}
ANY_THREAT = {KING: 0.0, QUEEN: 0.5, ROOK: 0.3, BISHOP: 0.15, KNIGHT: 0.15, PAWN: 0.05}
GATE = 0.5  # the attack planes' constant gate


def build():
    img = array.array("f", bytes(4 * IMAGE_WORDS))
    for kind in range(6):
        for sq in range(64):
            img[B5 + 64 * kind + sq] = -preference(kind, sq)
    for sq in range(64):
        img[B5 + 64 * 6 + sq] = source_cost(sq)

    # Gates of the opponent's attack planes (gate n gates plane 12 + n).
    for n in range(6, 12):
        img[GB1 + n] = sigm_inverse(GATE)

    def w2(q, p, value):  # tower 0, centre tap
        img[W2 + (q * TIN + p) * K + CENTRE_TAP] = value

    for q, kind in enumerate(CAPTURED):
        w2(q, 6 + kind, 1.0)  # opponent's pieces: planes 6-11
    pawn_attacks = 12 + 6 + PAWN
    w2(5, pawn_attacks, 1.0 / GATE)
    for p in range(18, 24):
        w2(6, p, 1.0 / GATE)

    def gate5(head, channel, coefficient):
        img[GB5 + head * POOLED + channel] = sigm_inverse(coefficient)

    for head in range(6):
        for q, kind in enumerate(CAPTURED):
            gate5(head, q, -CAPTURE_GAIN[kind])
        gate5(head, 5, PAWN_THREAT[head])
        gate5(head, 6, ANY_THREAT[head])
    return img


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "default.policy")
    img = build()
    if sys.byteorder != "little":
        img.byteswap()
    data = img.tobytes()
    assert len(data) == 2169856
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
