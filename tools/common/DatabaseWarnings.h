// What the programs warn about in one document of a database file that
// loaded: the words are shared, so that the tool and the server say the
// same thing about the same document.
#ifndef OZMET_TOOLS_DATABASEWARNINGS_H
#define OZMET_TOOLS_DATABASEWARNINGS_H

#include "lsp/CompilationDatabase.h"

#include <optional>
#include <string>

namespace ozmet::tools {

// The warning about `document`, when there is one: a duplicate (the
// library's log line, "Duplicate file in compilation database: PATH"; where
// the first registration stands is the caller's to add, from
// `document.first`) or a filepath that no lookup of an absolute path can
// match (relative, or absolute but not to be put in normal form). Absent
// for a document registered under a path a lookup can find, and for one
// without a filepath (the reader's diagnostic is about it). Nothing throws
// but std::bad_alloc.
std::optional<std::string> documentWarning(const ozmet::lsp::DatabaseDocument &document);

} // namespace ozmet::tools

#endif // OZMET_TOOLS_DATABASEWARNINGS_H
