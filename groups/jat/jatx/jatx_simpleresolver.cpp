/*
 * Keeps functions in an ordered set and variables in a hash map, both under upper-cased names, and
 * upper-cases each name asked for in the same way before searching. A second registration under
 * the same key is silently ignored. Function lookup rests on the set's order: the entries of one
 * name lie together with the any-count entry last, so a single search finds the exact arity, the
 * fallback or the evidence of a mismatch. A shared instance filled from the built-in tables is
 * made on first use and destroyed at exit.
 */
#include <jatx_simpleresolver.h>

#include <jatx_builtintables.h>

#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrmt_once.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

namespace jatx {
namespace {

// `name` in upper case (ASCII letters only), appended to `*upper`.
void appendUpperCase(std::pmr::string *upper, std::string_view name)
{
    upper->reserve(upper->size() + name.size());
    for (const char c : name) {
        upper->push_back(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
}

SimpleResolver *s_defaultResolver = nullptr;

// The resolver was built by placement new in an allocated block, so its destructor is run by hand
// before the block is given back.
void destroyDefaultResolver()
{
    SimpleResolver   *resolver  = s_defaultResolver;
    kyrma::Allocator *allocator = kyrma::DefaultAllocator::orGlobal(nullptr);
    s_defaultResolver           = nullptr;
    resolver->~SimpleResolver();
    allocator->deallocate(resolver);
}

}  // close unnamed namespace

bool SimpleResolver::EntryLess::less(const Key &lhs, const Key &rhs)
{
    if (lhs.name.size() != rhs.name.size()) {
        return lhs.name.size() < rhs.name.size();
    }
    if (const int order = lhs.name.compare(rhs.name)) {
        return order < 0;
    }
    // Any count (-1) after every fixed count.
    const unsigned left  = unsigned(lhs.arity);
    const unsigned right = unsigned(rhs.arity);
    // As unsigned, -1 becomes the largest value: arities 0, 3 and -1 of one name sort in that
    // order, which `resolveFunction` relies on.
    return left < right;
}

SimpleResolver::SimpleResolver(kyrma::Allocator *basicAllocator)
: d_functions(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_variables(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
    d_variables.max_load_factor(1.0);
}

SimpleResolver::~SimpleResolver() = default;

void SimpleResolver::addFunction(std::string_view       name,
                                 int                    arity,
                                 const FunctionHandler &handler)
{
    std::pmr::string upper(d_allocator_p);
    appendUpperCase(&upper, name);
    // The key only views `upper`, so the search copies nothing and the string is still whole for
    // the move below.
    if (d_functions.find(EntryLess::Key{upper, arity}) != d_functions.end()) {
        return;  // the first registration wins
    }
    d_functions.insert(Entry{std::move(upper), arity, handler});
}

void SimpleResolver::addFunctions(const FunctionRecord *records, int count)
{
    for (int i = 0; i < count; ++i) {
        addFunction(records[i].name, records[i].arity,
                    FunctionHandler(records[i].handler));
    }
}

void SimpleResolver::addBuiltins()
{
    for (int slot = 0; slot < BuiltinTables::k_NUM_SLOTS; ++slot) {
        const BuiltinTables::Table table = BuiltinTables::table(slot);
        addFunctions(table.records, table.count);
    }
}

void SimpleResolver::addVariable(std::string_view      name,
                                 const VariableGetter &getter)
{
    std::pmr::string upper(d_allocator_p);
    appendUpperCase(&upper, name);
    // `emplace` leaves an existing entry as it is, so the first registration wins here too.
    d_variables.emplace(std::move(upper), getter);
}

int SimpleResolver::resolveVariable(VariableGetter *getter, const char *name)
{
    // Declared before `upper` so that it outlives the string using it. `name` must not be null,
    // since its length is found by reading up to the NUL.
    kemma::LocalSequentialAllocator<128> scratch(d_allocator_p);
    std::pmr::string                     upper(&scratch);
    appendUpperCase(&upper, name);
    const auto found = d_variables.find(upper);
    if (found == d_variables.end()) {
        return e_NOT_FOUND;
    }
    *getter = found->second;
    return e_RESOLVED;
}

int SimpleResolver::resolveFunction(FunctionHandler *handler,
                                    const char      *name,
                                    int              count)
{
    kemma::LocalSequentialAllocator<128> scratch(d_allocator_p);
    std::pmr::string                     upper(&scratch);
    appendUpperCase(&upper, name);
    // Finds the first entry at or after (name, count). With "F" at arities 0 and 3, count 3 finds
    // its own entry, while count 1 lands on arity 3 and is a mismatch.
    const auto found = d_functions.lower_bound(EntryLess::Key{upper, count});
    if (found != d_functions.end() && found->name == upper) {
        if (found->arity == count || found->arity == -1) {
            *handler = found->handler;
            return e_RESOLVED;
        }
        return e_ARITY_MISMATCH;
    }
    // The search may have passed all entries of the name: "F" with arities 0 and 3, asked for 4,
    // shows up only in the entry just before.
    if (found != d_functions.begin() && std::prev(found)->name == upper) {
        return e_ARITY_MISMATCH;
    }
    return e_NOT_FOUND;
}

SimpleResolver &SimpleResolver::defaultResolver()
{
    static kyrmt::Once s_once;
    kyrmt::OnceGuard   guard;
    if (s_once.enter(&guard)) {
        kyrma::Allocator *global = kyrma::DefaultAllocator::orGlobal(nullptr);
        void             *block  = global->allocate(sizeof(SimpleResolver));
        if (!block) {
            throw std::bad_alloc();
        }
        SimpleResolver *resolver = new (block) SimpleResolver(global);
        resolver->addBuiltins();
        // Set only once the tables are in, so the pointer never leads to a partly filled resolver.
        s_defaultResolver = resolver;
        std::atexit(&destroyDefaultResolver);
    }
    return *s_defaultResolver;
}

}  // namespace jatx
