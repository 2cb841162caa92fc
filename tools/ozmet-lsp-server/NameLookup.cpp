/*
 * Resolves a name at a place in one buffer of a document to the declarations it may mean.
 * nameTargetAt tries declaration names first, then parameters on the line, then uses, and hands a
 * use to resolveUse. That collects candidates from the use's own buffer and then, through
 * forEachIncludedFile, from the files it includes. Results are appended in lookup order and not
 * sorted afterwards, so the first one is the winner. References hold buffer ids and indexes, not
 * pointers, so they mean something only with the document they were made from.
 */
#include "NameLookup.h"

#include <algorithm>

namespace ozmet::server {

using tools::NameDeclaration;
using tools::NameUse;
using tools::SourceNames;
using tools::TextSpan;
using trelk::StringRef;

// For a reference to a parameter this gives the declaration whose line holds it; nameSpan gives
// the parameter's own place.
const NameDeclaration &declarationOf(const Document &document,
                                     const DeclarationRef &declaration) {
  return document.names(declaration.bufferId).declarations[declaration.declaration];
}

TextSpan nameSpan(const Document &document, const DeclarationRef &declaration) {
  const SourceNames &names = document.names(declaration.bufferId);
  return declaration.parameter ? names.parameters[*declaration.parameter]
                               : names.declarations[declaration.declaration].name;
}

bool sameDeclaration(const Document &a, const DeclarationRef &first, const Document &b,
                     const DeclarationRef &second) {
  // Buffer ids are not compared, since two documents may hold the same file under different ids;
  // the buffer name and the span of the name identify it instead.
  return nameSpan(a, first) == nameSpan(b, second) &&
         a.sourceMgr->buffer(first.bufferId).name() == b.sourceMgr->buffer(second.bufferId).name();
}

void forEachIncludedFile(const Document &document, unsigned bufferId,
                         const std::function<void(unsigned includedId)> &visit) {
  if (bufferId == 1) {
    for (const unsigned id : document.filesIncludedByMain)
      visit(id);
    return;
  }
  // Buffer ids start at 1 and the vectors at 0, hence the subtraction. The included buffers are
  // the ids right after this one, up to `last`; the loop does not run when there are none.
  const unsigned last = document.buffers[bufferId - 1].lastIncluded;
  // The files whose first buffer lies before these includes, met among
  // them already.
  std::vector<unsigned> metFirstOutside;
  for (unsigned id = bufferId + 1; id <= last; ++id) {
    const unsigned first = document.firstBufferOfFile[id - 1];
    if (first != id) {
      // A file whose first buffer is among these includes was visited there.
      if (first > bufferId)
        continue;
      if (std::find(metFirstOutside.begin(), metFirstOutside.end(), first) != metFirstOutside.end())
        continue;
      // With bufferId 3, last 6, and buffers 4 and 6 both repeating the file of buffer 2, buffer 4
      // is visited and 6 is skipped.
      metFirstOutside.push_back(first);
    }
    visit(id);
  }
}

namespace {

void appendDeclarations(const Document &document, unsigned bufferId, StringRef name,
                        std::vector<DeclarationRef> &found) {
  const auto [first, last] = document.names(bufferId).declarationsNamed(document.text(bufferId), name);
  for (const std::uint32_t *at = first; at != last; ++at)
    found.push_back({bufferId, *at, std::nullopt});
}

} // namespace

std::vector<DeclarationRef> resolveUse(const Document &document, unsigned bufferId,
                                       const NameUse &use) {
  const StringRef text = document.text(bufferId);
  const SourceNames &names = document.names(bufferId);
  const StringRef name = use.name.in(text);
  std::vector<DeclarationRef> found;
  if (!use.isQualified()) {
    // A parameter hides every other declaration of its name, so it is returned as the sole
    // candidate.
    if (const NameDeclaration *line = names.declarationOnLineOf(use.name.start))
      if (const TextSpan *parameter = names.parameterNamed(*line, text, name))
        return {{bufferId, static_cast<std::uint32_t>(line - names.declarations.data()),
                 static_cast<std::uint32_t>(parameter - names.parameters.data())}};
    appendDeclarations(document, bufferId, name, found);
  }
  const StringRef stem = use.qualifier.in(text);
  // A qualified use skipped its own buffer above, so only files with a matching stem can answer
  // it.
  forEachIncludedFile(document, bufferId, [&](unsigned id) {
    if (!use.isQualified() || tools::fileStem(document.sourceMgr->buffer(id).name()) == stem)
      appendDeclarations(document, id, name, found);
  });
  return found;
}

std::optional<NameTarget> nameTargetAt(const Document &document, unsigned bufferId,
                                       std::size_t offset) {
  const SourceNames &names = document.names(bufferId);
  if (const NameDeclaration *declaration = names.declarationAt(offset))
    return NameTarget{declaration->name,
                      {{bufferId,
                        static_cast<std::uint32_t>(declaration - names.declarations.data()),
                        std::nullopt}},
                      {}};
  if (const NameDeclaration *line = names.declarationOnLineOf(offset))
    for (std::uint32_t i = 0; i < line->parameterCount; ++i) {
      // The index counts in the whole buffer's parameters, as nameSpan expects, not within this
      // declaration: firstParameter 4 with two parameters gives 4 and 5.
      const std::uint32_t parameter = line->firstParameter + i;
      if (names.parameters[parameter].touches(offset))
        return NameTarget{names.parameters[parameter],
                          {{bufferId, static_cast<std::uint32_t>(line - names.declarations.data()),
                            parameter}},
                          {}};
    }
  const std::optional<NameUse> use = names.useAt(offset);
  if (!use)
    return std::nullopt;
  NameTarget target;
  // The dot counts as part of the stem: with `stem` at bytes 10 to 13 and the name starting at 15,
  // offset 14 gives the files and 15 the declarations.
  if (use->isQualified() && offset < use->name.start) {
    target.origin = use->qualifier;
    const StringRef stem = use->qualifier.in(document.text(bufferId));
    forEachIncludedFile(document, bufferId, [&](unsigned id) {
      if (tools::fileStem(document.sourceMgr->buffer(id).name()) == stem)
        target.files.push_back(id);
    });
    if (target.files.empty())
      return std::nullopt;
    return target;
  }
  target.origin = use->name;
  target.declarations = resolveUse(document, bufferId, *use);
  if (target.declarations.empty())
    return std::nullopt;
  return target;
}

} // namespace ozmet::server
