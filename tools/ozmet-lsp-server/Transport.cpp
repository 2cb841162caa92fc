#include "Transport.h"

#include "trelk/Format.h"

#include <algorithm>
#include <optional>

namespace ozmet::server {
namespace {

using trelk::StringRef;

// The header name that resynchronisation looks for, without its colon.
const StringRef kLengthName = "content-length";

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(StringRef a, StringRef b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

StringRef trimBlanks(StringRef text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == StringRef::npos)
    return StringRef();
  return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

// A decimal length; one above kMaxBodyBytes is kept as kMaxBodyBytes + 1.
std::optional<std::size_t> parseLength(StringRef text) {
  if (text.empty())
    return std::nullopt;
  std::size_t length = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    length = std::min(length * 10 + static_cast<std::size_t>(c - '0'),
                      kMaxBodyBytes + 1);
  }
  return length;
}

// Where the first "Content-Length:" (without case) in `text` starts, at or
// after `from`, or npos. Each colon is a candidate, so the cost is one
// memchr pass plus a short comparison per colon.
std::size_t findLengthHeader(StringRef text, std::size_t from) {
  for (std::size_t colon = text.find(':', from + kLengthName.size());
       colon != StringRef::npos; colon = text.find(':', colon + 1))
    if (equalsIgnoringCase(text.substr(colon - kLengthName.size(), kLengthName.size()),
                           kLengthName))
      return colon - kLengthName.size();
  return StringRef::npos;
}

// How many of the last bytes of `text` could begin a "Content-Length:"
// that the next bytes complete.
std::size_t lengthHeaderPrefixAtEnd(StringRef text) {
  for (std::size_t kept = std::min(kLengthName.size(), text.size()); kept > 0; --kept)
    if (equalsIgnoringCase(text.take_back(kept), kLengthName.take_front(kept)))
      return kept;
  return 0;
}

// The bytes before the empty line that ends a header block: how a block
// read whole from its first byte reads.
struct HeaderBlock {
  // One problem that makes the frame unusable, or empty.
  std::string problem;
  // Where the line holding the problem starts (the block's start, for a
  // missing Content-Length).
  std::size_t problemLine = 0;
  // The one length the block gives, if it gives one that reads.
  std::optional<std::size_t> length;
};

HeaderBlock readBlock(StringRef block) {
  HeaderBlock read;
  bool lengthUnusable = false;
  auto fail = [&](std::size_t lineStart, const char *problem) {
    if (read.problem.empty()) {
      read.problem = problem;
      read.problemLine = lineStart;
    }
  };
  for (std::size_t lineStart = 0; lineStart < block.size();) {
    // Every line of the block ends in a line feed; only the empty line that
    // ends the block lies outside it.
    const std::size_t lineFeed = block.find('\n', lineStart);
    StringRef line = block.substr(lineStart, lineFeed - lineStart);
    if (line.ends_with("\r"))
      line = line.drop_back(1);
    else
      fail(lineStart, "dropped a frame: a header line ends in a bare line feed");
    const std::size_t colon = line.find(':');
    if (colon == StringRef::npos) {
      fail(lineStart, "dropped a frame: a header line has no ':'");
    } else if (equalsIgnoringCase(trimBlanks(line.take_front(colon)), kLengthName)) {
      const std::optional<std::size_t> value =
          parseLength(trimBlanks(line.drop_front(colon + 1)));
      if (!value) {
        fail(lineStart, "dropped a frame: its Content-Length is not a number");
        lengthUnusable = true;
      } else if (read.length && *read.length != *value) {
        fail(lineStart, "dropped a frame: it has two different Content-Length headers");
        lengthUnusable = true;
      } else {
        read.length = value;
      }
    }
    lineStart = lineFeed + 1;
  }
  if (!read.length)
    fail(0, "dropped a frame without a Content-Length header");
  if (lengthUnusable)
    read.length.reset();
  return read;
}

} // namespace

void FrameReader::feed(StringRef bytes) {
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
    headerScanned_ = 0;
    if (state_ == State::skippingBody) {
      const std::size_t skipped = std::min(bodyLength_, bytes.size());
      bodyLength_ -= skipped;
      bytes = bytes.drop_front(skipped);
      if (bodyLength_ == 0)
        state_ = State::header;
    }
  } else if (consumed_ > buffer_.size() / 2) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
}

bool FrameReader::inMidFrame() const noexcept {
  return state_ == State::body || state_ == State::skippingBody ||
         consumed_ != buffer_.size();
}

void FrameReader::consume(std::size_t bytes, State next) {
  consumed_ += bytes;
  headerScanned_ = 0;
  state_ = next;
}

FrameReader::Result FrameReader::next() {
  using Kind = Result::Kind;
  const StringRef waiting(buffer_.data() + consumed_, buffer_.size() - consumed_);
  switch (state_) {
  case State::header:
    return readHeader();
  case State::resynchronising: {
    const std::size_t found = findLengthHeader(waiting, 0);
    if (found == StringRef::npos) {
      consume(waiting.size() - lengthHeaderPrefixAtEnd(waiting), State::resynchronising);
      return {Kind::needMore, StringRef()};
    }
    consume(found, State::header);
    return readHeader();
  }
  case State::skippingBody: {
    const std::size_t skipped = std::min(bodyLength_, waiting.size());
    bodyLength_ -= skipped;
    consume(skipped, bodyLength_ == 0 ? State::header : State::skippingBody);
    if (bodyLength_ != 0)
      return {Kind::needMore, StringRef()};
    return readHeader();
  }
  case State::body:
    if (waiting.size() < bodyLength_)
      return {Kind::needMore, StringRef()};
    consume(bodyLength_, State::header);
    return {Kind::body, waiting.take_front(bodyLength_)};
  }
  return {Kind::needMore, StringRef()};
}

FrameReader::Result FrameReader::dropFrame(std::string problem) {
  problem_ = std::move(problem);
  return {Result::Kind::problem, problem_};
}

FrameReader::Result FrameReader::readHeader() {
  using Kind = Result::Kind;
  const StringRef waiting(buffer_.data() + consumed_, buffer_.size() - consumed_);
  // The block ends at the first empty line, "\r\n" or a bare "\n". The lines
  // before headerScanned_ were searched by an earlier call, so that a header
  // fed a byte at a time is read in linear time.
  std::size_t blockSize = StringRef::npos;
  std::size_t lineStart = headerScanned_;
  for (std::size_t lineFeed; (lineFeed = waiting.find('\n', lineStart)) != StringRef::npos;
       lineStart = lineFeed + 1) {
    if (lineFeed == lineStart || (lineFeed == lineStart + 1 && waiting[lineStart] == '\r')) {
      blockSize = lineStart;
      break;
    }
  }
  headerScanned_ = lineStart;
  if (blockSize == StringRef::npos && waiting.size() <= kMaxHeaderBytes + 2)
    return {Kind::needMore, StringRef()}; // The empty line, "\r\n", may still come.
  if (blockSize == StringRef::npos || blockSize > kMaxHeaderBytes) {
    // No empty line starts before `lineStart`, so a header that starts more
    // than kMaxHeaderBytes before it is overlong too and is not tried.
    consume(std::max<std::size_t>(1, lineStart > kMaxHeaderBytes ? lineStart - kMaxHeaderBytes : 0),
            State::resynchronising);
    return dropFrame(
        trelk::formatv("dropped a header block longer than {0} bytes", kMaxHeaderBytes).str());
  }

  const std::size_t bodyStart = waiting.find('\n', blockSize) + 1;
  HeaderBlock block = readBlock(waiting.take_front(blockSize));
  if (!block.problem.empty()) {
    // A header that starts a later line of this block may be the frame the
    // problem hides (bytes that are no frame, then a frame); past the
    // block's end, a length that reads says where the next frame starts.
    const std::size_t later =
        findLengthHeader(waiting.take_front(blockSize), block.problemLine + 1);
    if (later != StringRef::npos) {
      consume(later, State::header);
      headerScanned_ = blockSize - later;
    } else if (block.length) {
      bodyLength_ = *block.length;
      consume(bodyStart, State::skippingBody);
    } else {
      consume(bodyStart, State::resynchronising);
    }
    return dropFrame(std::move(block.problem));
  }

  bodyLength_ = *block.length;
  if (bodyLength_ > kMaxBodyBytes) {
    consume(bodyStart, State::skippingBody);
    return dropFrame(trelk::formatv("skipped a frame whose body is longer than {0} bytes",
                                    kMaxBodyBytes)
                         .str());
  }
  consume(bodyStart, State::body);
  return next();
}

std::string frameMessage(StringRef body) {
  std::string frame =
      trelk::formatv("Content-Length: {0}\r\n\r\n", body.size()).str();
  frame.append(body.data(), body.size());
  return frame;
}

} // namespace ozmet::server
