// The file behind each URI that a client sends, and the URI to send back.
#include "trelk/lsp/URI.h"

#include <cstdio>

int main() {
  // Clients percent-encode the bytes a URI may not hold, here a space and a
  // '#'; an unsaved editor tab has a scheme of its own and no file.
  const char *const fromClient[] = {
      "file:///home/me/my%20project/src/main.src",
      "file://localhost/home/me/src/../include/a%23b.inc",
      "untitled:Untitled-1"};
  for (const char *text : fromClient) {
    const trelk::lsp::Expected<trelk::lsp::URIForFile> uri =
        trelk::lsp::URIForFile::fromURI(text);
    if (!uri) {
      std::printf("%s\n", uri.error().message.c_str());
      continue;
    }
    // path() is the file in normal form; uriText() spells it as a URI.
    std::printf("%s\n  %s\n", uri->path().str().c_str(),
                uri->uriText().str().c_str());
  }
}
