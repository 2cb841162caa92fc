// The two forms in which ozmet-lsp-inspect prints its report.
#ifndef OZMET_INSPECT_OUTPUT_H
#define OZMET_INSPECT_OUTPUT_H

#include "Inspection.h"

#include <string>

namespace ozmet::inspect {

// For people: lines and columns count from 1, as editors show them, the
// columns in the report's encoding, which the second line names. Paths
// are printed as they are; texts from the library (tokens, doc comments,
// hovers) as JSON strings, so that every byte shows. The problems are not
// part of it: they go to stderr as lines of their own.
std::string renderText(const InspectionReport &report);

// One JSON document for scripts, with the protocol's shapes (Position,
// Range, DocumentLink, Hover with MarkupContent, Diagnostic), counting from
// 0, characters in the report's encoding:
//   { "positionEncoding": "utf-8" | "utf-16" | "utf-32",
//     "source": {"path", "uri"},
//     "includeDirectories": {"origin": "entry" | "fallback", "directories"},
//     "buffers": [{"id", "path", "includedFrom": null | {"buffer", "position"}}],
//     "includes": [{"documentLink": DocumentLink, "hover": Hover}],
//     "positions": [{"position", "inSource",
//                    "tokenRange", "token", "docComment": string | null}],
//     "diagnostics": [{"uri", "diagnostic": Diagnostic}] }
// Members appear in name order, two spaces per level; the document ends
// with a line feed.
std::string renderJson(const InspectionReport &report);

} // namespace ozmet::inspect

#endif // OZMET_INSPECT_OUTPUT_H
