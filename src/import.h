#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "movetype.h"
#include "state.h"
#include "util.h"

namespace corvane::import {

// Training files are text, one position per line, each line ending in a
// single line feed:
// - positions line: the 40-character record (score from White's view, the
//   game's outcome or unknown) and the line feed, 41 bytes;
// - moves line: the record (outcome unknown), then one 7-byte token per
//   legal move in legal-move order, under-promotions left out, then the
//   line feed. A token is a blank, the White-view score after the move in
//   three record characters (bits 0-5, 6-11, 12-15), and the move code
//   kind << 12 | src << 6 | dst in three (bits 12-14, 6-11, 0-5), both
//   squares mirrored (XOR 56) when Black is to move.
inline constexpr size_t RECORD_CHARS = 40;
inline constexpr size_t POSITIONS_LINE_BYTES = RECORD_CHARS + 1;
inline constexpr size_t TOKEN_BYTES = 7;
// No position has more than 218 legal moves, so no valid line is longer.
inline constexpr size_t MAX_TOKENS = 218;
inline constexpr size_t MAX_MOVES_LINE_BYTES = POSITIONS_LINE_BYTES + TOKEN_BYTES * MAX_TOKENS;

enum class FileMode : uint8_t { Positions, Moves };

// One move of a moves line: its code and the searched score after it.
struct MoveToken {
  uint16_t code;
  int16_t score;
};

// The move code of m played with `turn` to move (mirrored for Black).
uint16_t move_code(const Move& m, Color turn);
// The legal move of `state` that `code` names; under-promotions have no code.
std::optional<Move> find_move(const State& state, uint16_t code);

void append_positions_line(std::string& out, const MiniState& record);
void append_token(std::string& out, const MoveToken& token);
void append_moves_line(std::string& out, const MiniState& record, std::span<const MoveToken> tokens);
// A 7-byte token, or nothing when it is malformed.
std::optional<MoveToken> decode_token(std::string_view text);
// The two halves of a token after its blank, three record characters each:
// the score, and the move code; nothing when a character is out of range.
std::optional<int16_t> decode_score(std::string_view text);
std::optional<uint16_t> decode_code(std::string_view text);

// "N: what", the error of line N of a training file.
IoError line_error(size_t line, const std::string& what);
// Line N is not UTF-8 text (an error of kind invalid data).
IoError invalid_utf8(size_t line);

// Whether `text` could be the start of a line of the mode, line feed not
// included: what a write cut short leaves after a file's last line feed.
bool line_start(std::string_view text, FileMode mode);
// Whether `line` (its line feed included) is a whole line of the mode.
bool valid_line(std::string_view line, FileMode mode);
// The one rule for how a line of a training file ends, for every reader and
// the appender. A line ends in a single line feed: one that ends in a
// carriage return is refused, with its number, as a line of the wrong
// length. A last line without a line feed is taken when it is a whole line
// of the mode (whole_line), as if it had one (Unended); when it is only the
// start of one, it is an unfinished line that a write cut short: readers
// leave it out and the appender cuts it, either with note_unfinished.
// Anything else is checked as every line is (Line). The line is as
// BufferedFile::read_line gives it: `kept` of its `total` bytes, `ended` by
// a line feed or not.
enum class LineEnd : uint8_t { Line, Unended, Unfinished, CarriageReturn };
LineEnd line_end(std::string_view kept, size_t total, bool ended, FileMode mode);
// Whether `text`, without a line feed, is a whole line of the mode. A moves
// line cut between two tokens looks whole, so it also needs a token for
// every move of its position (a record that is no position has none).
bool whole_line(std::string_view text, FileMode mode);
// The refusal of line N that ends in a carriage return, `total` bytes long.
IoError carriage_return(size_t line, size_t total);
// Says on standard error, whatever the terminal flags, that line N of the
// file, `bytes` long without a line feed, was left out (or cut off, by the
// appender) as unfinished, so that no record goes unseen.
void note_unfinished(const std::string& path, size_t line, size_t bytes, bool cut = false);

// Sequential reads of a file through a 2 MiB buffer.
struct BufferedFile {
  static constexpr size_t CAPACITY = 2097152;
  int fd = -1;
  std::string path;  // for notes
  std::vector<char> data;
  size_t pos = 0, end = 0;

  BufferedFile() = default;
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  ~BufferedFile();

  // `capacity` is the read buffer's size.
  IoStatus open(const std::string& path, size_t capacity = CAPACITY);
  // Reads up to and including the next line feed, or to the end of the
  // file (`total` 0). Keeps at most `keep` bytes in `out` (cleared first)
  // and counts all of them in `total`, so that an over-long line costs no
  // memory; `ended` tells whether a line feed closed it.
  IoStatus read_line(std::string& out, size_t keep, size_t& total, bool& ended);
  // Back to the start of the file.
  IoStatus rewind();
  // The first line (at most `limit` bytes of it), without consuming it.
  IoStatus peek_line(std::string& out, size_t limit);

 private:
  IoStatus fill();
};

// One item of a reader: the record, or the error of that line.
struct QuickItem {
  MiniState record{};
  IoStatus error;
};

// Reader of positions files; lines end as line_end has it. A moves file is
// refused at open.
struct QuickReader {
  std::string buffer;  // the last line read, line feed included
  BufferedFile reader;
  size_t line = 0;  // 1-based number of the last line read
  bool ignored_unfinished = false;

  // Refuses a file whose first line is a moves line.
  static IoStatus open(const std::string& path, std::unique_ptr<QuickReader>& out);
  // The next record or error; nothing at the end of the file.
  std::optional<QuickItem> next();
};

struct MovesItem {
  MiniState record{};
  std::span<const MoveToken> tokens;  // valid until the next call
  IoStatus error;
};

// Reader of moves files, as the positions reader; refuses a positions file
// at open, and lines longer than any position can need.
struct MovesReader {
  std::string buffer;
  BufferedFile reader;
  size_t line = 0;
  bool ignored_unfinished = false;
  std::vector<MoveToken> tokens;

  static IoStatus open(const std::string& path, std::unique_ptr<MovesReader>& out);
  std::optional<MovesItem> next();
};

// Appends whole lines to a training file. Opening refuses, unchanged, a
// non-empty file that is not one of the mode's lines (its first and last
// whole lines are checked); after them, it gives a whole last line its
// missing line feed and cuts an unfinished one, as line_end has it.
// Each game goes out in one write, so a file never holds half a game's line
// unless a write itself failed part-way (the next open repairs that).
// Opening and writing hold an advisory lock on the file, so that several
// processes can append to one file.
struct AppendFile {
  int fd = -1;

  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  IoStatus open(const std::string& path, FileMode mode);
  IoStatus write(std::string_view text);

 private:
  IoStatus write_locked(std::string_view text);
};

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view s);

// The mode the first line of a file shows, if any.
std::optional<FileMode> line_mode(std::string_view line);

}  // namespace corvane::import
