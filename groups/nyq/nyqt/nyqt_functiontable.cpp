#include <nyqt_functiontable.h>

#include <kyrma_defaultallocator.h>

namespace nyqt {

FunctionTable::FunctionTable(kyrma::Allocator *allocator)
: d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
, d_entries(d_allocator_p)
, d_byCookie(d_allocator_p)
, d_byName(d_allocator_p)
{
}

FunctionTable::FunctionTable(const FunctionTable &original,
                             kyrma::Allocator    *allocator)
: FunctionTable(allocator)
{
    *this = original;
}

FunctionTable &FunctionTable::operator=(const FunctionTable &rhs)
{
    if (this != &rhs) {
        d_byCookie.clear();
        d_byName.clear();
        d_entries.clear();
        // Adding again in order gives the same latest entries.
        for (const FunctionEntry &entry : rhs.d_entries) {
            add(entry.cookie(), entry.name(), entry.type());
        }
    }
    return *this;
}

FunctionTable::~FunctionTable() = default;

void FunctionTable::index(const FunctionEntry &entry)
{
    d_byCookie[entry.cookie()] = &entry;
    d_byName[entry.name()]     = &entry;
}

const FunctionEntry &FunctionTable::add(int              cookie,
                                        std::string_view name,
                                        int              type)
{
    const FunctionEntry &entry = d_entries.emplace_back(cookie, name, type);
    index(entry);
    return entry;
}

const FunctionEntry *FunctionTable::findByCookie(int cookie) const
{
    const auto found = d_byCookie.find(cookie);
    return found == d_byCookie.end() ? nullptr : found->second;
}

const FunctionEntry *FunctionTable::findByName(std::string_view name) const
{
    const auto found = d_byName.find(name);
    return found == d_byName.end() ? nullptr : found->second;
}

}  // namespace nyqt
