// ICU's character (grapheme) break iterators, each a clone of one prototype: making the first iterators on
// several threads at once races inside ICU, which loads its break rules lazily.
#pragma once

#include <unicode/uversion.h>

#include <memory>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace qv::text {

// An iterator of the caller's own, to keep per thread or per call; none when ICU cannot make one.
std::unique_ptr<icu::BreakIterator> newCharacterBreaks();

}  // namespace qv::text
