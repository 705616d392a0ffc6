// The Unicode tables of the IDNA code, generated at build time by
// tools/idna/generate.mjs (never committed). Internal to the URL library.
//
// Range tables are sorted by start: a value holds from its start up to the
// next start, so a lookup is one binary search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velquinor::url::idna::tables {

// Where the data came from, for diagnostics and tests.
extern const char* const kMappingSource;
extern const char* const kNormalizationSource;

// The UTS #46 mapping table. kMappingInfo packs the status (bits 0-2, see
// Status in idna.cpp), the length of the mapping (bits 3-7) and its offset in
// kMappingPool (bits 8-31).
extern const std::uint32_t kMappingStarts[];
extern const std::uint32_t kMappingInfo[];
extern const std::size_t kMappingCount;
extern const char32_t kMappingPool[];

// Per code point properties for the validity criteria: bits 0-2 the Bidi
// group, bit 3 General_Category=Mark, bit 4 Canonical_Combining_Class=Virama,
// bit 5 Joining_Type L or D, bit 6 Joining_Type R or D, bit 7 Joining_Type T.
extern const std::uint32_t kPropertyStarts[];
extern const std::uint8_t kPropertyValues[];
extern const std::size_t kPropertyCount;

// Canonical_Combining_Class.
extern const std::uint32_t kCombiningClassStarts[];
extern const std::uint8_t kCombiningClassValues[];
extern const std::size_t kCombiningClassCount;

// Full canonical decompositions (Hangul syllables excluded): for each key,
// kDecompositionInfo packs the offset in kDecompositionPool (bits 5-31) and
// the length (bits 0-4).
extern const std::uint32_t kDecompositionKeys[];
extern const std::uint32_t kDecompositionInfo[];
extern const std::size_t kDecompositionCount;
extern const char32_t kDecompositionPool[];

// Primary composites: key = first * 0x200000 + second.
extern const std::uint64_t kCompositionKeys[];
extern const char32_t kCompositionValues[];
extern const std::size_t kCompositionCount;

}  // namespace velquinor::url::idna::tables
