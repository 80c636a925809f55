// Size limits of a web bundle, shared by the command channel (which holds the raw body
// in memory) and the install (which unpacks it).
#pragma once

#include <cstdint>

namespace corvane {

// The files of an unpacked bundle add up to at most this many bytes (300 MiB).
inline constexpr std::uint64_t MAX_BUNDLE_BYTES = 314572800;

// The largest raw request body the shell accepts: a bundle at the unpacked limit, stored
// without compression, plus room for the archive's own records.
inline constexpr std::uint64_t MAX_BUNDLE_BODY_BYTES = MAX_BUNDLE_BYTES + 32u * 1024 * 1024;

}  // namespace corvane
