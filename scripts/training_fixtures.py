#!/usr/bin/env python3
"""Known answers for the trainers' and the generator's tests, worked out from
the rules alone.

Prints the values that tests/test_train_driver.cpp, tests/test_train_known.cpp,
tests/test_policy_train.cpp, tests/test_policy_display.cpp and
tests/test_data_known.cpp hold as fixtures: shuffles of the process-wide
generator, the first weights of a fresh policy network, epoch errors,
gradients and smoothed flip fractions of small value-trainer runs, loss
colours of the policy display, and the opening walk's choices. Single-precision
steps are rounded as the engine rounds them.
"""
import math
import struct

MASK = (1 << 64) - 1


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class Rng:
    def __init__(self, seed):
        self.state = (seed * 0x8A3C3A4116149301 + 0x95C44B18584D97C0) & MASK

    def u32(self):
        self.state = (self.state * 0xD1342543DE82EF95 + 0x96830C0D7AD107F9) & MASK
        return self.state >> 32

    def triangular_f32(self):
        x = f32(f32(float(self.u32())) * 2.0**-31 - 1.0)
        t = f32(1.0 - f32(math.sqrt(f32(1.0 - abs(x)))))
        return f32(math.copysign(t, x) * f32(2.4494898))


def shuffle(rng, items, n):
    """Fisher-Yates front to back: k = x + r mod (n - x)."""
    for x in range(n):
        k = x + rng.u32() % (n - x)
        items[x], items[k] = items[k], items[x]


def harsh(x):
    return f32(2.0 * x / (1.0 + abs(x)))


# ---- value trainer: a network whose prediction is 0.5 for every record

PRED = 0.5
# (centipawns, Black to move) of the ten records, in file order.
RECORDS = [(120, False), (-80, True), (300, False), (45, True), (-210, False),
           (160, True), (15, False), (-500, True), (250, False), (-900, True)]


def epoch_error(order, negate=True, divisor=8):
    total = 0.0
    for i in order[:8]:
        cp, black = RECORDS[i]
        t = f32(cp / 100.0)
        if black and negate:
            t = -t
        e = f32(harsh(PRED) - harsh(t))
        total += e * e
    return total / divisor


def value_trainer():
    order = list(range(len(RECORDS)))
    shuffle(Rng(7), order, len(order))
    print("value: seed 7 order", order)
    print("value: epoch error %.6f" % epoch_error(order))
    print("value:   not negated %.6f, unshuffled %.6f, over 10 %.6f" % (
        epoch_error(order, negate=False), epoch_error(list(range(10))),
        epoch_error(order, divisor=10)))
    # The start position, repeated: 16 distinct rows per side, both kings
    # in region 0, so one body holds 32 rows of 256 values and 256 biases.
    f = (32 * 256 + 256) / 984320.0
    ewma = 0.0
    for epoch in range(3):
        frac = f if epoch == 0 else 0.0
        ewma = 0.125 * frac + 0.875 * ewma
        print("value: epoch %d smoothed flips %.6f" % (epoch, ewma))


# ---- policy trainer

PERTURB_DRAWS = 16 * 30 + 16 * 28 + 8 * (16 * 46 + 2 * 16 * 16) * 25 + 7 * 128 * 128


def policy_trainer():
    rng = Rng(0)
    weights = [rng.triangular_f32() for _ in range(PERTURB_DRAWS)]
    order = list(range(128))
    shuffle(rng, order, 128)
    first = sorted(order[:64])
    print("policy: lines of the first batch", first)
    # A file of 150 positions (tests/test_train_known.cpp).
    rng = Rng(0)
    for _ in range(PERTURB_DRAWS):
        rng.u32()
    order = list(range(150))
    shuffle(rng, order, 150)
    print("policy: shuffled order of 150 positions", order)
    # Offsets of the first drawn value of each array.
    w2 = 16 * 30 + 16 * 28
    starts = {"cw1": (0, 0.35355338), "gw1": (480, 0.18898225), "w2": (w2, 0.02948839),
              "w3": (w2 + 16 * 46 * 25, 0.05), "w4": (w2 + 16 * 46 * 25 + 16 * 16 * 25, 0.05),
              "w2[1]": (w2 + (16 * 46 + 2 * 16 * 16) * 25, 0.02948839),
              "gw5": (w2 + 8 * (16 * 46 + 2 * 16 * 16) * 25, 0.08838835)}
    for name, (at, scale) in starts.items():
        print("policy: %s starts %s" % (name, ", ".join(
            "%.9g" % f32(weights[at + i] * f32(scale)) for i in range(2))))


def compress(x):
    k = 16.0 if x < 0 else 1.0
    return x / math.sqrt(3.0 + k * x * x), 3.0 / (3.0 + k * x * x) ** 1.5


def policy_functions():
    for x in (-4.0, -1.0, -0.25, 0.0, 0.5, 1.0, 3.0):
        print("compress(%g) = %.9g, d_compress = %.9g" % ((x,) + compress(x)))


def loss_colour(s):
    okay, wow, bad = (0, 96, 255), (0, 255, 128), (192, 0, 0)
    x = s - 0.5
    t, far = (1 / (1 + x), bad) if x >= 0 else (1 / (1 - 4 * x), wow)
    return tuple(min(255, max(0, math.floor(t * o + (1 - t) * f + 0.5))) for o, f in zip(okay, far))


def display():
    for s in (0.25, 0.5, 1.5, -0.5):
        print("display: loss %g colour %s" % (s, loss_colour(s)))


# ---- value trainer: how an epoch is divided (tests/test_train_known.cpp)

# The twelve scored records of the file, in file order (the three without a
# score between them are skipped).
SCORED = [(120, False), (-80, True), (300, False), (45, True), (-210, False), (160, True),
          (15, False), (-500, True), (250, False), (-900, True), (640, False), (-35, True)]


def d_harsh(x):
    d = f32(abs(x) + 1.0)
    return f32(2.0 / f32(d * d))


def scored_error(i):
    cp, black = SCORED[i]
    t = f32(cp / 100.0)
    return f32(harsh(PRED) - harsh(-t if black else t))


def value_division():
    n = len(SCORED)
    mean_g = sum(d_harsh(PRED) * scored_error(i) for i in range(n)) / n
    step = lambda g: 1024.0 * g / (abs(g) + 1024.0)  # alpha 1024, epsilon 1024
    print("division: one batch: error %.6f, b3 %.9g, b1 %.9g" % (
        sum(scored_error(i) ** 2 for i in range(n)) / n, PRED - step(mean_g), -step(16 * mean_g)))
    # White's e4 pawn, only in the Black-to-move records: 8 d from each
    # perspective, on each side's row.
    e4 = 8 * sum(d_harsh(PRED) * scored_error(i) for i in range(n) if SCORED[i][1]) / n
    print("division: one batch: row of the e4 pawn %.9g" % -step(e4))
    order = list(range(n))
    shuffle(Rng(7), order, n)
    print("division: seed 7 order", order)
    for batch in (5, 8, 4):
        trained = n // batch * batch
        print("division: batches of %d: error %.6f" % (
            batch, sum(scored_error(i) ** 2 for i in order[:trained]) / trained))


# ---- data generator: the opening walk (tests/test_data_known.cpp)

# The viable moves of 3r3k/8/8/1p6/8/8/6P1/1R5K w in move-list order with
# their keys (half the mover's quiescence score): Rxb5 wins a pawn, g4 and
# g3 gain a little, Rd1 (left out) loses the rook, the rest tie.
WALK = [("Rxb5", 50), ("Kg1", -7), ("Kh2", -7), ("Ra1", -7), ("Rc1", -7), ("Re1", -7),
        ("Rf1", -7), ("Rg1", -7), ("Rb2", -7), ("Rb3", -7), ("Rb4", -7), ("g3", -3), ("g4", 0)]


def walk_choice(seed, branching_factor=3.0):
    rng = Rng(seed)
    x = rng.u32() / 2147483647.5 - 1.0
    t = math.copysign(1.0 - math.sqrt(1.0 - abs(x)), x) * 2.449489742783178
    v = branching_factor + t
    n = min(max(1, int(math.floor(abs(v) + 0.5))), len(WALK))
    moves = list(WALK)
    for i in range(n):  # the first largest key from i on is swapped into i
        top = i
        for j in range(i + 1, len(moves)):
            if moves[j][1] > moves[top][1]:
                top = j
        moves[i], moves[top] = moves[top], moves[i]
    index = rng.u32() % n
    return n, index, moves[index][0]


def opening_walk():
    for seed in (21, 1, 18, 40, 6, 9):
        print("walk: seed %d: n %d, index %d, %s" % ((seed,) + walk_choice(seed)))


value_trainer()
value_division()
policy_trainer()
policy_functions()
display()
opening_walk()
