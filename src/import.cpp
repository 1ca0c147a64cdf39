#include "import.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quick.h"

namespace corvane::import {

namespace {

// Enough of a first line to tell the two modes apart, and more than the
// longest line.
constexpr size_t MODE_PEEK_BYTES = 4096;
// The end of a file that holds its last whole line and an unfinished one
// after it, and the line feed before them.
constexpr size_t END_BYTES = 2 * MAX_MOVES_LINE_BYTES + 1;
// Where a record holds its castling rights and side to move, and the codes
// of its two extra pieces.
constexpr size_t RIGHTS_CHAR = 3;
constexpr size_t EXTRA_PIECE_CHARS[2] = {36, 38};

void write_note(const std::string& text) {
  const std::string line = "note: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

const char* mode_name(FileMode mode) { return mode == FileMode::Positions ? "positions" : "moves"; }

IoError wrong_mode(const std::string& path, FileMode found, FileMode wanted) {
  return IoError::other(path + " holds " + mode_name(found) + " lines, not " + mode_name(wanted) + " lines");
}

// A record character: one of the 64 symbols, or ":" (an empty slot).
bool record_char(char c) { return c == ':' || quick::dec(c) < 64; }

// Character i of a record as the writer makes it: castling rights and the
// side to move below 32, piece codes of extra pieces, else any character.
bool record_char_at(size_t i, char c) {
  const uint8_t d = quick::dec(c);
  if (i == RIGHTS_CHAR) return d < 32;
  if (i == EXTRA_PIECE_CHARS[0] || i == EXTRA_PIECE_CHARS[1]) return c == ':' || (d <= 13 && (d & 7) <= 5);
  return record_char(c);
}

}  // namespace

IoError line_error(size_t line, const std::string& what) {
  return IoError::other(std::to_string(line) + ": " + what);
}

IoError invalid_utf8(size_t line) {
  return IoError{IoError::Kind::InvalidData, 0,
                 std::to_string(line) + ": stream did not contain valid UTF-8"};
}

bool line_start(std::string_view text, FileMode mode) {
  const size_t longest = mode == FileMode::Positions ? RECORD_CHARS : MAX_MOVES_LINE_BYTES - 1;
  if (text.size() > longest) return false;
  for (size_t i = 0; i < text.size(); i++) {
    if (i < RECORD_CHARS) {
      if (!record_char_at(i, text[i])) return false;
    } else if ((i - RECORD_CHARS) % TOKEN_BYTES == 0 ? text[i] != ' ' : quick::dec(text[i]) >= 64) {
      return false;
    }
  }
  return true;
}

bool valid_line(std::string_view line, FileMode mode) {
  if (line.size() < POSITIONS_LINE_BYTES || line.back() != '\n') return false;
  const std::string_view record = line.substr(0, RECORD_CHARS);
  for (size_t i = 0; i < RECORD_CHARS; i++)
    if (!record_char_at(i, record[i])) return false;
  if (!MiniState::from_quick(record)) return false;
  if (mode == FileMode::Positions) return line.size() == POSITIONS_LINE_BYTES;
  const size_t tokens = line.size() - POSITIONS_LINE_BYTES;
  if (tokens == 0 || tokens % TOKEN_BYTES != 0 || line.size() > MAX_MOVES_LINE_BYTES) return false;
  for (size_t at = RECORD_CHARS; at + 1 < line.size(); at += TOKEN_BYTES)
    if (!decode_token(line.substr(at, TOKEN_BYTES))) return false;
  return true;
}

bool whole_line(std::string_view text, FileMode mode) {
  std::string line(text);
  line += '\n';
  if (!valid_line(line, mode)) return false;
  if (mode == FileMode::Positions) return true;
  Result<MiniState> record = MiniState::from_quick(text.substr(0, RECORD_CHARS));
  Result<State> state = State::from(record.value);
  if (!state) return false;
  std::vector<uint16_t> codes;
  for (size_t at = RECORD_CHARS; at + 1 < line.size(); at += TOKEN_BYTES)
    codes.push_back(decode_token(std::string_view(line).substr(at, TOKEN_BYTES))->code);
  // The record keeps no en-passant square, so the line may hold one token
  // more than the position has moves, never one fewer.
  auto [early, late] = state.value.legal_moves();
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      if (m.is_promotion() && piece::kind(m.promotion) != Queen) continue;
      if (std::find(codes.begin(), codes.end(), move_code(m, state.value.turn)) == codes.end()) return false;
    }
  }
  return true;
}

LineEnd line_end(std::string_view kept, size_t total, bool ended, FileMode mode) {
  if (kept.size() < total) return LineEnd::Line;  // too long for any line: refused by its length
  const std::string_view text = ended ? kept.substr(0, kept.size() - 1) : kept;
  if (text.ends_with('\r')) return LineEnd::CarriageReturn;
  if (ended) return LineEnd::Line;
  if (whole_line(text, mode)) return LineEnd::Unended;
  return line_start(text, mode) ? LineEnd::Unfinished : LineEnd::Line;
}

IoError carriage_return(size_t line, size_t total) {
  return line_error(line, "incorrect length " + std::to_string(total));
}

void note_unfinished(const std::string& path, size_t line, size_t bytes, bool cut) {
  write_note(path + ": " + (cut ? "cut off" : "ignored") + " unfinished last line " + std::to_string(line) +
             " (" + std::to_string(bytes) + " bytes without a line feed)");
}

// Strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(std::string_view s) {
  // Training lines are ASCII: one pass over them settles it.
  unsigned char any = 0;
  for (char c : s) any |= static_cast<unsigned char>(c);
  if (any < 0x80) return true;
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t n;
    unsigned lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      n = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      n = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      n = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; k++) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xbf)) return false;
    }
    i += n + 1;
  }
  return true;
}

namespace {

// The start shared by both readers: the next line into `buffer` with its
// length in the file (`total`, line feed included), or the end (nothing),
// or an error. A whole last line without its line feed is read as if it
// had one; an unfinished one counts as the end, with the note.
std::optional<IoStatus> next_line(BufferedFile& reader, FileMode mode, std::string& buffer, size_t& line,
                                  size_t keep, bool& ignored, size_t& total) {
  line++;
  total = 0;
  bool ended = false;
  if (IoStatus e = reader.read_line(buffer, keep, total, ended)) return IoStatus(std::move(e));
  if (total == 0) return std::nullopt;
  switch (line_end(buffer, total, ended, mode)) {
    case LineEnd::CarriageReturn: return IoStatus(carriage_return(line, total));
    case LineEnd::Unfinished:
      ignored = true;
      note_unfinished(reader.path, line, total);
      return std::nullopt;
    case LineEnd::Unended:
      buffer += '\n';
      total++;
      break;
    case LineEnd::Line: break;
  }
  if (total <= keep && !valid_utf8(buffer)) return IoStatus(invalid_utf8(line));
  return IoStatus{};
}

template <class Reader>
IoStatus open_reader(const std::string& path, FileMode mode, std::unique_ptr<Reader>& out) {
  auto r = std::make_unique<Reader>();
  if (IoStatus e = r->reader.open(path)) return e;
  std::string first;
  if (IoStatus e = r->reader.peek_line(first, MODE_PEEK_BYTES)) return e;
  if (std::optional<FileMode> found = line_mode(first); found && *found != mode)
    return wrong_mode(path, *found, mode);
  out = std::move(r);
  return {};
}

IoStatus pread_all(int fd, char* buf, size_t len, off_t at) {
  while (len > 0) {
    ssize_t n = ::pread(fd, buf, len, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::os(errno);
    if (n == 0) return IoError::eof();
    buf += n;
    len -= size_t(n);
    at += n;
  }
  return {};
}

// Lines 1 to N of a file end before byte `end`: N, the number of line feeds.
IoStatus count_lines(int fd, off_t end, size_t& lines) {
  constexpr size_t CHUNK = size_t(1) << 20;
  std::vector<char> buf(CHUNK);
  lines = 0;
  for (off_t at = 0; at < end;) {
    const size_t n = size_t(std::min<off_t>(off_t(CHUNK), end - at));
    if (IoStatus e = pread_all(fd, buf.data(), n, at)) return e;
    lines += size_t(std::count(buf.begin(), buf.begin() + ptrdiff_t(n), '\n'));
    at += off_t(n);
  }
  return {};
}

// What opening does to the end of a file of the mode's lines: the bytes it
// keeps, and whether its whole last line lacks the line feed.
struct Repair {
  off_t keep;
  bool add_line_feed = false;
};

// Why a non-empty file is no file of `mode` lines that may be appended to,
// or nothing when it is one: its first and its last whole line are lines of
// the mode, and what follows the last line feed, if anything, is a whole
// line or the start of one (an interrupted run's), as line_end has it.
IoStatus check_training_file(int fd, const std::string& path, FileMode mode, off_t size, Repair& repair) {
  const std::string what = path + " is not a file of " + mode_name(mode) + " lines";
  repair.keep = size;
  // The first line.
  std::string head(size_t(std::min<off_t>(size, off_t(MODE_PEEK_BYTES))), '\0');
  if (IoStatus e = pread_all(fd, head.data(), head.size(), 0)) return e;
  const size_t first_end = head.find('\n');
  if (first_end == std::string::npos) {
    if (off_t(head.size()) != size) return IoError::other(what + " (line 1 is not one)");
    if (!whole_line(head, mode)) return IoError::other(what + " (no whole line)");
    repair.add_line_feed = true;
    return {};
  }
  const std::string_view first = std::string_view(head).substr(0, first_end + 1);
  if (!valid_line(first, mode)) {
    const FileMode other = mode == FileMode::Positions ? FileMode::Moves : FileMode::Positions;
    if (valid_line(first, other)) return wrong_mode(path, other, mode);
    return IoError::other(what + " (line 1 is not one)");
  }
  // The end: what follows the last line feed, and the last line before it.
  const off_t from = std::max<off_t>(0, size - off_t(END_BYTES));
  std::string end(size_t(size - from), '\0');
  if (IoStatus e = pread_all(fd, end.data(), end.size(), from)) return e;
  const size_t last_lf = end.rfind('\n');
  if (last_lf == std::string::npos) return IoError::other(what + " (it does not end in one)");
  const std::string_view tail = std::string_view(end).substr(last_lf + 1);
  if (!tail.empty()) {
    switch (line_end(tail, tail.size(), false, mode)) {
      case LineEnd::Unended: repair.add_line_feed = true; break;
      case LineEnd::Unfinished: repair.keep = from + off_t(last_lf) + 1; break;
      default: return IoError::other(what + " (it does not end in one)");
    }
  }
  const size_t before = last_lf == 0 ? std::string::npos : end.rfind('\n', last_lf - 1);
  if (before == std::string::npos && from > 0) return IoError::other(what + " (its last line is not one)");
  const size_t last_start = before == std::string::npos ? 0 : before + 1;
  if (!valid_line(std::string_view(end).substr(last_start, last_lf + 1 - last_start), mode))
    return IoError::other(what + " (its last line is not one)");
  return {};
}

// Holds the file's advisory lock: several generator processes may append to
// one file, and one that opens it must not take another's line that is
// still being written for an unfinished one. Where locks are not supported
// the file is used without.
struct FileLock {
  int fd;
  explicit FileLock(int f) : fd(f) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FileLock() { ::flock(fd, LOCK_UN); }
};

}  // namespace

uint16_t move_code(const Move& m, Color turn) {
  const unsigned flip = turn == Black ? 56 : 0;
  const unsigned src = unsigned(m.src) ^ flip, dst = unsigned(m.dst) ^ flip;
  return uint16_t(unsigned(piece::kind(m.piece)) << 12 | src << 6 | dst);
}

std::optional<Move> find_move(const State& state, uint16_t code) {
  auto [early, late] = state.legal_moves();
  for (const MoveList* list : {&early, &late}) {
    for (const Move& m : *list) {
      if (m.is_promotion() && piece::kind(m.promotion) != Queen) continue;
      if (move_code(m, state.turn) == code) return m;
    }
  }
  return std::nullopt;
}

void append_positions_line(std::string& out, const MiniState& record) {
  out += record.to_quick();
  out += '\n';
}

void append_token(std::string& out, const MoveToken& token) {
  const uint16_t s = uint16_t(token.score), c = token.code;
  const char t[TOKEN_BYTES] = {' ',
                               quick::enc(s & 63),
                               quick::enc((s >> 6) & 63),
                               quick::enc(uint8_t(s >> 12)),
                               quick::enc(uint8_t((c >> 12) & 7)),
                               quick::enc((c >> 6) & 63),
                               quick::enc(c & 63)};
  out.append(t, TOKEN_BYTES);
}

void append_moves_line(std::string& out, const MiniState& record, std::span<const MoveToken> tokens) {
  out += record.to_quick();
  for (const MoveToken& t : tokens) append_token(out, t);
  out += '\n';
}

std::optional<int16_t> decode_score(std::string_view text) {
  const uint8_t d0 = quick::dec(text[0]), d1 = quick::dec(text[1]), d2 = quick::dec(text[2]);
  if (d0 >= 64 || d1 >= 64 || d2 >= 16) return std::nullopt;
  return int16_t(uint16_t(d2 << 12 | d1 << 6 | d0));
}

std::optional<uint16_t> decode_code(std::string_view text) {
  const uint8_t kind = quick::dec(text[0]), src = quick::dec(text[1]), dst = quick::dec(text[2]);
  if (kind >= 6 || src >= 64 || dst >= 64) return std::nullopt;
  return uint16_t(kind << 12 | src << 6 | dst);
}

std::optional<MoveToken> decode_token(std::string_view text) {
  if (text.size() != TOKEN_BYTES || text[0] != ' ') return std::nullopt;
  const std::optional<int16_t> score = decode_score(text.substr(1, 3));
  const std::optional<uint16_t> code = decode_code(text.substr(4, 3));
  if (!score || !code) return std::nullopt;
  return MoveToken{*code, *score};
}

std::optional<FileMode> line_mode(std::string_view line) {
  if (line.size() == POSITIONS_LINE_BYTES && line.back() == '\n') return FileMode::Positions;
  if (line.size() > POSITIONS_LINE_BYTES && line[RECORD_CHARS] == ' ') return FileMode::Moves;
  return std::nullopt;
}

// --- BufferedFile

BufferedFile::~BufferedFile() {
  if (fd >= 0) ::close(fd);
}

IoStatus BufferedFile::open(const std::string& path, size_t capacity) {
  if (IoStatus e = util::open_regular(path, fd)) return e;
  this->path = path;
  data.resize(capacity);
  return {};
}

IoStatus BufferedFile::rewind() {
  pos = end = 0;
  if (::lseek(fd, 0, SEEK_SET) < 0) return IoError::os(errno);
  return {};
}

IoStatus BufferedFile::fill() {
  if (pos > 0) {
    std::memmove(data.data(), data.data() + pos, end - pos);
    end -= pos;
    pos = 0;
  }
  for (;;) {
    ssize_t n = ::read(fd, data.data() + end, data.size() - end);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return IoError::os(errno);
    end += size_t(n);
    return {};
  }
}

IoStatus BufferedFile::read_line(std::string& out, size_t keep, size_t& total, bool& ended) {
  out.clear();
  total = 0;
  ended = false;
  for (;;) {
    if (pos == end) {
      if (IoStatus e = fill()) return e;
      if (pos == end) return {};  // end of file
    }
    const char* start = data.data() + pos;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', end - pos));
    const size_t n = lf ? size_t(lf - start) + 1 : end - pos;
    if (out.size() < keep) out.append(start, std::min(n, keep - out.size()));
    total += n;
    pos += n;
    if (lf) {
      ended = true;
      return {};
    }
  }
}

IoStatus BufferedFile::peek_line(std::string& out, size_t limit) {
  for (;;) {
    const char* start = data.data() + pos;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', end - pos));
    if (lf || end - pos >= limit) {
      const size_t n = lf ? size_t(lf - start) + 1 : end - pos;
      out.assign(start, std::min(n, limit));
      return {};
    }
    const size_t before = end;
    if (IoStatus e = fill()) return e;
    if (end == before) {
      out.assign(data.data() + pos, end - pos);
      return {};
    }
  }
}

// --- Readers

IoStatus QuickReader::open(const std::string& path, std::unique_ptr<QuickReader>& out) {
  return open_reader(path, FileMode::Positions, out);
}

std::optional<QuickItem> QuickReader::next() {
  size_t total;
  std::optional<IoStatus> r =
      next_line(reader, FileMode::Positions, buffer, line, POSITIONS_LINE_BYTES, ignored_unfinished, total);
  if (!r) return std::nullopt;
  if (*r) return QuickItem{{}, std::move(*r)};
  if (total != POSITIONS_LINE_BYTES)
    return QuickItem{{}, line_error(line, "incorrect length " + std::to_string(total))};
  Result<MiniState> m = MiniState::from_quick(std::string_view(buffer).substr(0, RECORD_CHARS));
  if (!m) return QuickItem{{}, line_error(line, m.error)};
  return QuickItem{m.value, {}};
}

IoStatus MovesReader::open(const std::string& path, std::unique_ptr<MovesReader>& out) {
  return open_reader(path, FileMode::Moves, out);
}

std::optional<MovesItem> MovesReader::next() {
  size_t total;
  std::optional<IoStatus> r =
      next_line(reader, FileMode::Moves, buffer, line, MAX_MOVES_LINE_BYTES, ignored_unfinished, total);
  if (!r) return std::nullopt;
  if (*r) return MovesItem{{}, {}, std::move(*r)};
  if (total > MAX_MOVES_LINE_BYTES)
    return MovesItem{{},
                     {},
                     line_error(line, "line longer than " + std::to_string(MAX_MOVES_LINE_BYTES) +
                                          " bytes (" + std::to_string(total) + ")")};
  if (total <= POSITIONS_LINE_BYTES || (total - POSITIONS_LINE_BYTES) % TOKEN_BYTES != 0)
    return MovesItem{{}, {}, line_error(line, "incorrect length " + std::to_string(total))};
  Result<MiniState> m = MiniState::from_quick(std::string_view(buffer).substr(0, RECORD_CHARS));
  if (!m) return MovesItem{{}, {}, line_error(line, m.error)};
  tokens.clear();
  for (size_t at = RECORD_CHARS; at + 1 < total; at += TOKEN_BYTES) {
    std::optional<MoveToken> t = decode_token(std::string_view(buffer).substr(at, TOKEN_BYTES));
    if (!t)
      return MovesItem{{}, {}, line_error(line, "malformed move token " + std::to_string(tokens.size() + 1))};
    tokens.push_back(*t);
  }
  return MovesItem{m.value, tokens, {}};
}

// --- AppendFile

AppendFile::~AppendFile() {
  if (fd >= 0) ::close(fd);
}

IoStatus AppendFile::open(const std::string& path, FileMode mode) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return IoError::os(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) return IoError::os(errno);
  if (!S_ISREG(st.st_mode)) return {};  // a pipe or device: nothing to check
  const FileLock lock(fd);
  if (::fstat(fd, &st) != 0) return IoError::os(errno);
  const off_t size = st.st_size;
  if (size == 0) return {};
  // Nothing is cut from, or added to, a file that is not ours.
  Repair repair{size};
  if (IoStatus e = check_training_file(fd, path, mode, size, repair)) return e;
  if (repair.keep < size) {
    size_t lines = 0;
    if (IoStatus e = count_lines(fd, repair.keep, lines)) return e;
    if (::ftruncate(fd, repair.keep) != 0) return IoError::os(errno);
    note_unfinished(path, lines + 1, size_t(size - repair.keep), true);
  }
  if (repair.add_line_feed) return write_locked("\n");
  return {};
}

IoStatus AppendFile::write(std::string_view text) {
  const FileLock lock(fd);
  return write_locked(text);
}

IoStatus AppendFile::write_locked(std::string_view text) {
  return util::write_all(fd, text.data(), text.size());
}

}  // namespace corvane::import
