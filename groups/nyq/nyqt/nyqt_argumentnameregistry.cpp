/*
 * Hands out cookies by keeping a map from name to cookie in step with a vector of names, so that a
 * cookie is the index of its name.
 */
#include <nyqt_argumentnameregistry.h>

#include <kyrma_defaultallocator.h>

namespace nyqt {

ArgumentNameRegistry::ArgumentNameRegistry(kyrma::Allocator *basicAllocator)
: d_cookies(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_names(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

ArgumentNameRegistry::~ArgumentNameRegistry() = default;

int ArgumentNameRegistry::cookie(std::string_view name)
{
    const auto found = d_cookies.find(name);
    if (found != d_cookies.end()) {
        return found->second;
    }
    const int  next     = numNames();
    const auto inserted = d_cookies.emplace_hint(
        found, std::pmr::string(name, d_cookies.get_allocator()), next);
    // If the vector cannot take the name, its map entry is removed again; left behind, it would
    // share its cookie with the next new name.
    try {
        d_names.emplace_back(name);
    }
    catch (...) {
        d_cookies.erase(inserted);
        throw;
    }
    return next;
}

}  // namespace nyqt
