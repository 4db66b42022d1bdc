#include <nyqt_simpledictionary.h>

#include <kyrma_defaultallocator.h>

#include <stdexcept>
#include <string>

namespace nyqt {

SimpleDictionary::SimpleDictionary(kyrma::Allocator *allocator)
: d_names(kyrma::DefaultAllocator::orDefault(allocator))
{
    d_names.max_load_factor(1.0f);
}

SimpleDictionary::SimpleDictionary(const SimpleDictionary &original,
                                   kyrma::Allocator       *allocator)
: d_names(original.d_names, kyrma::DefaultAllocator::orDefault(allocator))
{
    d_names.max_load_factor(1.0f);
}

SimpleDictionary::~SimpleDictionary() = default;

void SimpleDictionary::setName(int cookie, std::string_view name)
{
    d_names.insert_or_assign(cookie,
                             std::pmr::string(name, d_names.get_allocator()));
}

std::string_view SimpleDictionary::name(int cookie) const
{
    const auto found = d_names.find(cookie);
    if (found == d_names.end()) {
        throw std::out_of_range("no argument name for the cookie "
                                + std::to_string(cookie));
    }
    return found->second;
}

bool SimpleDictionary::contains(int cookie) const
{
    return d_names.count(cookie) != 0;
}

}  // namespace nyqt
