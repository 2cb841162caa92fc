#include "Transport.h"

#include "trelk/Format.h"

#include <algorithm>
#include <optional>

namespace ozmet::server {
namespace {

using trelk::StringRef;

const StringRef kHeaderEnd = "\r\n\r\n";

bool equalsIgnoringCase(StringRef a, StringRef b) {
  auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char x, char y) { return lower(x) == lower(y); });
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

} // namespace

void FrameReader::feed(StringRef bytes) {
  if (consumed_ == buffer_.size()) {
    buffer_.clear();
    consumed_ = 0;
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
  return state_ != State::header || consumed_ != buffer_.size();
}

FrameReader::Result FrameReader::next() {
  using Kind = Result::Kind;
  const std::size_t available = buffer_.size() - consumed_;
  switch (state_) {
  case State::header:
    return readHeader();
  case State::skippingBody: {
    const std::size_t skipped = std::min(bodyLength_, available);
    consumed_ += skipped;
    bodyLength_ -= skipped;
    if (bodyLength_ != 0)
      return {Kind::needMore, StringRef()};
    state_ = State::header;
    return readHeader();
  }
  case State::body:
    if (available < bodyLength_)
      return {Kind::needMore, StringRef()};
    const StringRef body(buffer_.data() + consumed_, bodyLength_);
    consumed_ += bodyLength_;
    state_ = State::header;
    return {Kind::body, body};
  }
  return {Kind::needMore, StringRef()};
}

FrameReader::Result FrameReader::readHeader() {
  using Kind = Result::Kind;
  const StringRef waiting(buffer_.data() + consumed_, buffer_.size() - consumed_);
  const std::size_t end = waiting.find(kHeaderEnd);
  if (end == StringRef::npos) {
    if (waiting.size() <= kMaxHeaderBytes + kHeaderEnd.size())
      return {Kind::needMore, StringRef()};
    consumed_ = buffer_.size();
    problem_ = trelk::formatv("dropped a header block longer than {0} bytes",
                              kMaxHeaderBytes)
                   .str();
    return {Kind::problem, problem_};
  }
  const StringRef block = waiting.take_front(end);
  consumed_ += end + kHeaderEnd.size();
  if (block.size() > kMaxHeaderBytes) {
    problem_ = trelk::formatv("dropped a header block longer than {0} bytes",
                              kMaxHeaderBytes)
                   .str();
    return {Kind::problem, problem_};
  }

  std::optional<std::size_t> length;
  problem_.clear();
  for (StringRef rest = block; !rest.empty() && problem_.empty();) {
    const std::size_t lineEnd = std::min(rest.find("\r\n"), rest.size());
    const StringRef line = rest.take_front(lineEnd);
    rest = rest.drop_front(lineEnd + 2);
    if (line.empty())
      continue;
    const std::size_t colon = line.find(':');
    if (colon == StringRef::npos) {
      problem_ = "dropped a frame: a header line has no ':'";
      break;
    }
    if (!equalsIgnoringCase(trimBlanks(line.take_front(colon)),
                            "content-length"))
      continue;
    const std::optional<std::size_t> value =
        parseLength(trimBlanks(line.drop_front(colon + 1)));
    if (!value)
      problem_ = "dropped a frame: its Content-Length is not a number";
    else if (length && *length != *value)
      problem_ = "dropped a frame: it has two different Content-Length headers";
    else
      length = value;
  }
  if (problem_.empty() && !length)
    problem_ = "dropped a frame without a Content-Length header";
  if (!problem_.empty())
    return {Kind::problem, problem_};

  bodyLength_ = *length;
  if (bodyLength_ > kMaxBodyBytes) {
    state_ = State::skippingBody;
    problem_ = trelk::formatv("skipped a frame whose body is longer than {0} "
                              "bytes",
                              kMaxBodyBytes)
                   .str();
    return {Kind::problem, problem_};
  }
  state_ = State::body;
  return next();
}

std::string frameMessage(StringRef body) {
  std::string frame =
      trelk::formatv("Content-Length: {0}\r\n\r\n", body.size()).str();
  frame.append(body.data(), body.size());
  return frame;
}

} // namespace ozmet::server
