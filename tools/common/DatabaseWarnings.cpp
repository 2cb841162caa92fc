/*
 * Picks at most one warning for a document, testing for a duplicate first, so a duplicate whose
 * filepath is also relative gets the duplicate wording alone.
 */
#include "DatabaseWarnings.h"

#include "trelk/Format.h"

namespace ozmet::tools {

std::optional<std::string> documentWarning(const ozmet::lsp::DatabaseDocument &document) {
  if (document.outcome == ozmet::lsp::DatabaseDocument::Outcome::duplicate)
    return "Duplicate file in compilation database: " + document.path.str();
  // An empty writtenPath must leave here: front() below needs a character.
  if (!document.keptAsWritten || document.writtenPath.empty())
    return std::nullopt;
  std::string message = "filepath ";
  trelk::appendQuoted(message, document.writtenPath);
  message += document.writtenPath.front() == '/'
                 ? " cannot be put in normal form, so no lookup matches it"
                 : " is relative, so no lookup of an absolute path matches it";
  return message;
}

} // namespace ozmet::tools
