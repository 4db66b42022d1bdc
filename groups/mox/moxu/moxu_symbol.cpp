/*
 * Keeps a count on the shared table entry for each symbol that points to it. Construction from
 * text gets the entry through intern, copying adds one to the count, and destruction or assignment
 * gives one back through drop.
 */
#include <moxu_symbol.h>

#include <moxu_symboltable.h>

#include <functional>
#include <ostream>

namespace moxu {
namespace {

void drop(const SymbolTable_Entry *entry)
{
    // fetch_sub returns the count before the subtraction, so exactly one caller sees 1 and
    // releases the entry: with two holders, the first sees 2 and the second 1.
    if (entry->d_refCount.fetch_sub(1) == 1) {
        entry->d_bucket_p->release(entry);
    }
}

}  // namespace

Symbol::Symbol()
: d_entry_p(SymbolTable::instance()->intern(std::string_view()))
{
}

Symbol::Symbol(std::string_view text)
: d_entry_p(SymbolTable::instance()->intern(text))
{
}

Symbol::Symbol(const Symbol &original) : d_entry_p(original.d_entry_p)
{
    d_entry_p->d_refCount.fetch_add(1);
}

Symbol &Symbol::operator=(const Symbol &rhs)
{
    const SymbolTable_Entry *old = d_entry_p;
    // Adding before dropping keeps self-assignment valid: a count of 1 goes to 2 and back, where
    // the reverse order would reach 0 and release the entry.
    rhs.d_entry_p->d_refCount.fetch_add(1);
    d_entry_p = rhs.d_entry_p;
    drop(old);
    return *this;
}

Symbol::~Symbol()
{
    drop(d_entry_p);
}

std::string_view Symbol::str() const
{
    d_entry_p->waitUntilReady();
    return d_entry_p->text();
}

std::ostream &Symbol::print(std::ostream &stream,
                            int           level,
                            int           spacesPerLevel) const
{
    // The sign affects only the newline: level 2 with -4 still indents by 8.
    const int spaces = level * (spacesPerLevel < 0 ? -spacesPerLevel
                                                   : spacesPerLevel);
    for (int i = 0; i < spaces; ++i) {
        stream << ' ';
    }
    stream << str();
    if (spacesPerLevel >= 0) {
        stream << '\n';
    }
    return stream;
}

std::uint32_t Symbol::stringHash() const
{
    return d_entry_p->d_hash;
}

std::size_t Symbol::hash() const
{
    return std::hash<const void *>()(d_entry_p);
}

std::ostream &operator<<(std::ostream &stream, const Symbol &symbol)
{
    return symbol.print(stream, 0, -1);
}

}  // namespace moxu
