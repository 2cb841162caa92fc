// The protocol's framing over a byte stream, and nothing else: a frame is
// ASCII header lines "Name: value\r\n", an empty line, then a body of exactly
// Content-Length bytes. What the bodies hold is the caller's business.
#ifndef OZMET_SERVER_TRANSPORT_H
#define OZMET_SERVER_TRANSPORT_H

#include "trelk/StringRef.h"

#include <cstddef>
#include <string>

namespace ozmet::server {

// A body may be at most this long; a frame that declares more is skipped
// without its bytes ever being stored.
constexpr std::size_t kMaxBodyBytes = std::size_t(256) << 20;

// A header block (the lines before the empty line) may be at most this long.
constexpr std::size_t kMaxHeaderBytes = 8192;

// Cuts a byte stream into frame bodies. Bytes are fed as they arrive, in
// pieces of any size: a body read in many short reads comes out whole, and
// two frames in one read come out apart.
//
// Header names compare without case. Content-Length is required; a
// Content-Type header, and any other header, is accepted and ignored. A
// frame whose header block cannot be used (no Content-Length, a value that
// is not a decimal number, two different lengths, a line without ':', a line
// that ends in a bare line feed, a block longer than kMaxHeaderBytes) is
// dropped with one problem, and the reader resynchronises without ever
// reading a body as a header:
//  - at a later "Content-Length:" (without case) inside the block, past the
//    start of the line that made it unusable, when there is one (bytes that
//    are no frame, then a frame);
//  - else, when the block ended at its empty line and gives one length that
//    reads, after that many bytes of body;
//  - else at the next "Content-Length:" after the block, wherever it stands:
//    a body ends without a line break, so the header that follows a body of
//    unknown length starts mid-line. For an overlong block the search starts
//    at its second byte, or later where a header starting earlier would be
//    overlong too. Bytes passed over on the way are dropped unread and
//    reported no further.
// A frame that declares more than kMaxBodyBytes is reported and its body
// skipped as it arrives: whatever those bytes hold, frames included, is lost
// (a sender that declares such a length is not one to resynchronise with).
// Not thread-safe; the reader owns copies of what it was fed.
class FrameReader {
public:
  struct Result {
    enum class Kind {
      // More bytes are needed before anything else comes out.
      needMore,
      // `text` is the next frame's body, valid until the next call of any
      // member.
      body,
      // `text` says in one line why a frame was dropped.
      problem,
    };
    Kind kind = Kind::needMore;
    trelk::StringRef text;
  };

  // Appends `bytes` to what is waiting to be read.
  void feed(trelk::StringRef bytes);

  // The next body or problem from the bytes fed so far, or needMore.
  Result next();

  // Whether bytes of an unfinished frame are waiting: at the end of the
  // stream they are lost.
  bool inMidFrame() const noexcept;

private:
  enum class State { header, body, skippingBody, resynchronising };

  Result readHeader();
  // Marks `bytes` more as consumed and goes on in `next`.
  void consume(std::size_t bytes, State next);
  Result dropFrame(std::string problem);

  std::string buffer_;
  // The bytes of buffer_ before this offset were consumed.
  std::size_t consumed_ = 0;
  // In the header state: the bytes of the waiting header before this offset
  // hold no empty line, and it is the start of a line.
  std::size_t headerScanned_ = 0;
  // Body bytes still to come, while a body is being read or skipped.
  std::size_t bodyLength_ = 0;
  State state_ = State::header;
  std::string problem_;
};

// One whole frame holding `body`: its header, the empty line, the body.
std::string frameMessage(trelk::StringRef body);

} // namespace ozmet::server

#endif // OZMET_SERVER_TRANSPORT_H
