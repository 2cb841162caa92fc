// The two forms in which ozmet-lsp-inspect prints its report.
#ifndef OZMET_INSPECT_OUTPUT_H
#define OZMET_INSPECT_OUTPUT_H

#include "Inspection.h"

#include <string>

namespace ozmet::inspect {

// For people: lines and columns count from 1, as editors show them. Paths
// are printed as they are; texts from the library (tokens, doc comments,
// hovers) as JSON strings, so that every byte shows.
std::string renderText(const InspectionReport &report);

// One JSON document for scripts, with the protocol's shapes (Position,
// Range, DocumentLink, Hover with MarkupContent), counting from 0:
//   { "source": {"path", "uri"},
//     "includeDirectories": {"origin": "entry" | "fallback", "directories"},
//     "buffers": [{"id", "path", "includedFrom": null | {"buffer", "position"}}],
//     "includes": [{"documentLink": DocumentLink, "hover": Hover}],
//     "positions": [{"position", "inSource",
//                    "tokenRange", "token", "docComment": string | null}] }
std::string renderJson(const InspectionReport &report);

} // namespace ozmet::inspect

#endif // OZMET_INSPECT_OUTPUT_H
