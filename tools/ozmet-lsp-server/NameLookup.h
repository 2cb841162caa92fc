// The lookup of names across the files of a document: which declaration a
// use names, as the include-directive language decides it.
//
// An unqualified use on a declaration's line that names one of its
// parameters names that parameter. Otherwise a use is looked up in its own
// file, then in the files that file includes, directly or through others,
// in include order (the order of their buffers); a use qualified by `stem.`
// only in those included files whose name without its extension is
// `stem`. Every declaration found is a candidate, the first one wins.
#ifndef OZMET_SERVER_NAMELOOKUP_H
#define OZMET_SERVER_NAMELOOKUP_H

#include "Document.h"

#include "SourceNames.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ozmet::server {

// A declaration, or one of its parameters, in one buffer of a document.
struct DeclarationRef {
  unsigned bufferId = 0;
  // Its index in that buffer's declarations.
  std::uint32_t declaration = 0;
  // For a parameter, its index in that buffer's parameters.
  std::optional<std::uint32_t> parameter;
};

// The declaration's name (or the parameter's) in its buffer's text.
tools::TextSpan nameSpan(const Document &document, const DeclarationRef &declaration);
const tools::NameDeclaration &declarationOf(const Document &document,
                                            const DeclarationRef &declaration);

// Whether two declarations, of the same document or not, are one: the same
// name of the same file.
bool sameDeclaration(const Document &a, const DeclarationRef &first, const Document &b,
                     const DeclarationRef &second);

// Calls `visit` with each buffer that buffer `bufferId` includes, directly
// or through others, in include order, once per file.
void forEachIncludedFile(const Document &document, unsigned bufferId,
                         const std::function<void(unsigned includedId)> &visit);

// The candidates that the use `use` of buffer `bufferId` names, the winner
// first; empty when it names none. Costs a logarithmic search per file
// that the buffer includes.
std::vector<DeclarationRef> resolveUse(const Document &document, unsigned bufferId,
                                       const tools::NameUse &use);

// What a place in a buffer names.
struct NameTarget {
  // The name at the place, in the buffer's text.
  tools::TextSpan origin;
  // A declaration names itself; a use its candidates, the winner first.
  std::vector<DeclarationRef> declarations;
  // On the `stem` of `stem.name`: the included files of that stem, as the
  // first buffer of each, in include order.
  std::vector<unsigned> files;
};

// What the name that touches byte `offset` of buffer `bufferId` names
// (see tools::TextSpan::touches); absent where no name is, or where a use
// names nothing.
std::optional<NameTarget> nameTargetAt(const Document &document, unsigned bufferId,
                                       std::size_t offset);

} // namespace ozmet::server

#endif // OZMET_SERVER_NAMELOOKUP_H
