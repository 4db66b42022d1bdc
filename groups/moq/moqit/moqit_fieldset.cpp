#include <moqit_fieldset.h>

#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <ostream>

namespace moqit {

FieldSet::FieldSet(kyrma::Allocator *allocator)
: d_set(kyrma::DefaultAllocator::orDefault(allocator))
{
}

FieldSet::FieldSet(const FieldSet &original, kyrma::Allocator *allocator)
: d_set(original.d_set, kyrma::DefaultAllocator::orDefault(allocator))
, d_word(original.d_word)
{
}

bool FieldSet::contains(const moxu::Symbol &field) const
{
    return std::binary_search(d_set.begin(), d_set.end(), field);
}

bool FieldSet::insert(const moxu::Symbol &field)
{
    d_word = 0;
    const auto at = std::lower_bound(d_set.begin(), d_set.end(), field);
    if (at != d_set.end() && *at == field) {
        return false;
    }
    d_set.insert(at, field);
    return true;
}

bool FieldSet::erase(const moxu::Symbol &field)
{
    d_word = 0;
    const auto at = std::lower_bound(d_set.begin(), d_set.end(), field);
    if (at == d_set.end() || !(*at == field)) {
        return false;
    }
    d_set.erase(at);
    return true;
}

void FieldSet::clear()
{
    d_word = 0;
    d_set.clear();
}

std::ostream &FieldSet::print(std::ostream &stream) const
{
    stream << '{';
    const char *separator = "";
    for (const moxu::Symbol &field : d_set) {
        stream << separator << field.str();
        separator = ", ";
    }
    return stream << '}';
}

}  // namespace moqit
