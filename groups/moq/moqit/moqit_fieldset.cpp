#include <moqit_fieldset.h>

#include <kyrma_defaultallocator.h>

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

bool FieldSet::insert(const moxu::Symbol &field)
{
    d_word = 0;
    return d_set.insert(field).second;
}

bool FieldSet::erase(const moxu::Symbol &field)
{
    d_word = 0;
    return d_set.erase(field) != 0;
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
