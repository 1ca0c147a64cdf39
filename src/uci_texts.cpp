/*
 * Holds the engine's two long texts, its manual page and its licence, as constants that other code
 * can print. Both are raw string literals, so line breaks, indentation and quotation marks reach
 * the output just as they are typed here, and re-indenting the source changes what the user sees.
 * Each constant is a view of a literal that lives as long as the program, so a copy of the view
 * can be kept without copying the text or owning memory. The manual only describes commands and
 * options; no code derives it from them, so it has to be kept in step by hand.
 */
#include "uci.h"

namespace corvane::uci {

// The limits in this text repeat constants of uci_internal.h: 262144 is MAX_HASH_MIB, 252 is
// MAX_THREADS and 1000 is MAX_OVERHEAD_MS. They are typed as digits, so a changed constant needs
// the same change here. The first row begins right after the opening parenthesis, because a line
// break there would become a blank first line, and no line feed follows the last row. Quotes and
// backslashes may be used freely, but a closing parenthesis directly followed by a double quote
// would end the literal early.
const std::string_view HELP = R"(CORVANE(6)                      Games Manual                      CORVANE(6)

DESCRIPTION
    corvane - a chess engine for x86-64 processors

    Corvane speaks the Universal Chess Interface (UCI) protocol: a graphical
    interface or a match runner starts it, sends positions and time controls
    on standard input and reads search information and moves on standard
    output. It takes no command-line options; any argument prints this page
    and exits.

    Options (setoption name NAME value VALUE; names in any case):

    Hash (1 to 262144, default 64)
        Size of the transposition table in MiB. Setting it replaces the table.

    Threads (1 to 252, default 1)
        Number of search threads. More threads than the machine has logical
        processors only slow the search down, and more than it has physical
        cores rarely help.

    Overhead (0 to 1000, default 10)
        Move overhead in milliseconds: time kept back from every move for the
        delay between the engine and the clock (pipes, the interface, a
        network). With too low a value a slow interface can register the move
        after the flag has fallen, and the game is lost on time.

    Persist (check, default true)
        Reuse table entries of earlier searches. Every search tags its entries
        with a generation number; with Persist on, entries of earlier
        generations still guide the search. With it off only the current
        search's entries count, and a single-threaded search is repeatable.

    Pin (check, default false)
        Pinning would bind search threads to processors, even-numbered ones
        first and then odd ones, so that threads take separate physical cores
        before they share one. It works on one other operating system only;
        on this one the option is accepted and changes nothing.

    SyzygyPath (string, default <empty>)
        Directory of Syzygy tablebase files, probed in the search and for
        positions the tables cover. The value <empty> stops probing.

COMMANDS
    Besides the UCI commands (uci, isready, setoption, ucinewgame, position,
    go, stop, quit) the engine accepts:

    fen             print the current position as a FEN
    eval            print the static evaluation in centipawns
    flip            give the move to the other side
    help            print this page
    license         print the licence
    exit            the same as quit
    hash N          table size in MiB, as the Hash option
    threads N       search threads, as the Threads option
    auto            half the processors the engine may use (its CPU affinity
                    and cgroup limits) as threads, 512 MiB of table per
                    thread, and Syzygy tables from /syzygy
    key             the position's hash key (terminal only)
    quick [RECORD]  print the position as a 40-character record, or set it
                    from one
    perft           run the move-generation test suite (terminal only)
    proof [N]       look for a forced mate in N moves, 0 to 127 (terminal
                    only)
    selfplay positions
    selfplay moves  play games against itself from many openings and append
                    training data to a file: positions with their scores and
                    results, or every move of each position with its score.
                    It reads six answers, one line each: the file, the
                    number of processes sharing the task, the size of the
                    whole data set, random start arrangements (yes or no),
                    the opening tree's branching target and a seed; the
                    questions are shown on a terminal only
    stat [FILE]     print the network's weight extremes; with a positions
                    file, first search each of its positions for 0.2 seconds
    train           train a value network from random weights on a file of
                    records (asks for its settings; terminal only)
    refine          the same, starting from the current network
    load NAME       use the weight file NAME (.nnue added when missing); the
                    program ends if it cannot be read
    save default    write the current network's bare image to default.nnue
    save image P    twelve pictures of the first layer, P-fst-*.png
    lp FILE         load the policy network's weights from FILE
    ls              show the policy network's view of the position: every
                    legal destination coloured by its predicted loss (blue
                    0.5, greener is better, redder worse) and the twenty best
                    moves (always on standard error)
    ip PREFIX       pictures of the policy network's layers 1 to 3 as PNG
                    files: 1-NAME.png, 2-NAME.png and 3-NAME.png beside
                    PREFIX, where NAME is its last path component
    simplex MODE    answer go at once from one ply, without a search, and
                    wait until the move's target time has passed (stop is
                    ignored): value plays the move of best quiescence value,
                    policy the policy network's choice, hybrid the value
                    choice when it captures or promotes and the policy's best
                    quiet move otherwise; a true BOOL turns it on (policy
                    unless a mode is chosen), a false one off
    policy FILE     train a fresh policy network on a moves file until the
                    engine is stopped; each epoch writes the checkpoint
                    /tmp/epoch-NNN.zelm (for lp) and the pictures
                    /tmp/L-epoch-NNN.png of layers L = 1 to 4; progress goes
                    to standard error

    Terminal-only commands write to standard error: show draws the board,
    eval also draws the network's credit for every piece, and resolve prints
    the tree of a quiescence search.

    On this platform both standard streams are taken to be no terminals
    unless told otherwise: error and note lines and the displays stay silent.
    The isatty commands say otherwise:

    isatty BOOL         both streams are terminals (BOOL true) or not
    isatty stdout BOOL  standard output only; searches for a terminal keep
                        no move overhead
    isatty stderr BOOL  standard error only; errors, notes and displays
                        appear there
    When both are terminals the engine writes no info or bestmove lines.
    BOOL is one of t, y, yes, true, f, n, no, false.

    Short algebraic notation (Nf3, exd5, O-O, e8=Q) is accepted wherever long
    algebraic notation (g1f3) is expected. A FEN, a 40-character record or a
    list of moves (with or without move numbers; "1." starts from the start
    position) can be entered directly as a line of its own.

Corvane 0.1        The Corvane developers <developers@corvane.example>)";

const std::string_view LICENSE = R"(MIT License

Copyright (c) 2026 The Corvane developers

Permission is hereby granted, free of charge, to any person obtaining a copy
of this software and associated documentation files (the "Software"), to deal
in the Software without restriction, including without limitation the rights
to use, copy, modify, merge, publish, distribute, sublicense, and/or sell
copies of the Software, and to permit persons to whom the Software is
furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all
copies or substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR
IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY,
FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. IN NO EVENT SHALL THE
AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE
SOFTWARE.)";

}  // namespace corvane::uci
