/*
 * Holds the one count shared by the chains, started at 1.
 */
#include <tukpi_chainshape.h>

namespace tukpi {

std::atomic<std::uint64_t> ChainShape::s_count{1};

}  // namespace tukpi
