#include <moqit_modeldescriptor.h>

#include <kyrh_defaultstringhash.h>
#include <kyrma_defaultallocator.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace moqit {
namespace {

// The empty name of a reset descriptor: one symbol, made once.
const moxu::Symbol &emptyName()
{
    static const moxu::Symbol empty;
    return empty;
}

// -1, 0 or 1 by the address of the symbols' entries.
int compareEntries(const moxu::Symbol &a, const moxu::Symbol &b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// The next tag from `at` that is not hidden.
ModelDescriptor::Tags::const_iterator skipHidden(
                                        ModelDescriptor::Tags::const_iterator at,
                                        ModelDescriptor::Tags::const_iterator end)
{
    while (at != end && ModelDescriptor::isHidden(at->first.str())) {
        ++at;
    }
    return at;
}

// Writes `text` into the budget: true when it fitted whole, else writes
// its permitted start and "[TRUNC]".
bool writeWithinBudget(std::ostream &stream, std::string_view text, int *total)
{
    *total += int(text.size());
    if (*total <= ModelDescriptor::k_PRINT_BUDGET) {
        stream << text;
        return true;
    }
    const int over  = *total - ModelDescriptor::k_PRINT_BUDGET;
    const int shown = std::max(1, int(text.size()) - over);
    stream << text.substr(0, std::size_t(shown)) << "[TRUNC]";
    return false;
}

}  // namespace

ModelDescriptor::ModelDescriptor(kyrma::Allocator *allocator)
: tags(kyrma::DefaultAllocator::orDefault(allocator))
{
}

ModelDescriptor::ModelDescriptor(const ModelDescriptor &original,
                                 kyrma::Allocator      *allocator)
: name(original.name)
, tags(original.tags, kyrma::DefaultAllocator::orDefault(allocator))
, hash(original.hash)
, visibleHash(original.visibleHash)
{
}

ModelDescriptor &ModelDescriptor::operator=(const ModelDescriptor &rhs)
{
    name = rhs.name;
    if (this != &rhs) {
        tags = rhs.tags;
    }
    clearHashes();
    return *this;
}

void ModelDescriptor::reset()
{
    name = emptyName();
    tags.clear();
    clearHashes();
}

void ModelDescriptor::setTag(std::string_view tagName, std::string_view value)
{
    tags.insert_or_assign(moxu::Symbol(tagName), moxu::Symbol(value));
    clearHashes();
}

std::uint32_t ModelDescriptor::symbolHash(const moxu::Symbol &symbol)
{
    return symbol.stringHash();   // the text's hash, kept since it was interned
}

void ModelDescriptor::updateHashes() const
{
    std::uint32_t all     = 0;
    std::uint32_t visible = 0;
    for (const auto &tag : tags) {
        const std::uint32_t h = symbolHash(tag.first) + symbolHash(tag.second);
        all += h;
        if (isVisible(tag.first.str())) {
            visible += h;
        }
    }
    hash        = all;
    visibleHash = visible;
}

std::uint32_t ModelDescriptor::hashWithAllTags() const
{
    if (hash == 0) {
        updateHashes();
    }
    return symbolHash(name) + hash;
}

std::uint32_t ModelDescriptor::hashIgnoringHidden() const
{
    if (hash == 0) {
        updateHashes();
    }
    return symbolHash(name) + visibleHash;
}

bool ModelDescriptor::hasHiddenTags() const
{
    return std::any_of(tags.begin(), tags.end(), [](const auto &tag) {
        return isHidden(tag.first.str());
    });
}

std::ostream &ModelDescriptor::print(std::ostream &stream, int, int) const
{
    stream << '[' << name.str();
    int total     = 0;
    int completed = 0;
    for (const auto &tag : tags) {
        stream << ' ';
        if (!writeWithinBudget(stream, tag.first.str(), &total)) {
            break;
        }
        stream << ':';
        if (!writeWithinBudget(stream, tag.second.str(), &total)) {
            break;
        }
        ++completed;
    }
    const int count = int(tags.size());
    if (completed < count - 1) {
        stream << " + " << count - completed - 1 << " tags";
    }
    return stream << ']';
}

bool operator==(const ModelDescriptor &a, const ModelDescriptor &b)
{
    return a.name == b.name && a.tags == b.tags;
}

int ModelDescriptor::compare(const ModelDescriptor &a, const ModelDescriptor &b)
{
    if (const int byName = compareEntries(a.name, b.name)) {
        return byName;
    }
    Tags::const_iterator i = a.tags.begin();
    Tags::const_iterator j = b.tags.begin();
    for (; i != a.tags.end() && j != b.tags.end(); ++i, ++j) {
        if (const int byTag = compareEntries(i->first, j->first)) {
            return byTag;
        }
        if (const int byValue = compareEntries(i->second, j->second)) {
            return byValue;
        }
    }
    return i != a.tags.end() ? 1 : j != b.tags.end() ? -1 : 0;
}

bool ModelDescriptor::equalIgnoringHidden(const ModelDescriptor &a,
                                          const ModelDescriptor &b)
{
    if (!(a.name == b.name)) {
        return false;
    }
    Tags::const_iterator i = skipHidden(a.tags.begin(), a.tags.end());
    Tags::const_iterator j = skipHidden(b.tags.begin(), b.tags.end());
    while (i != a.tags.end() && j != b.tags.end()) {
        if (!(i->first == j->first) || !(i->second == j->second)) {
            return false;
        }
        i = skipHidden(std::next(i), a.tags.end());
        j = skipHidden(std::next(j), b.tags.end());
    }
    return i == a.tags.end() && j == b.tags.end();
}

void ModelDescriptor::stripHiddenTags(ModelDescriptor       *result,
                                      const ModelDescriptor &source)
{
    result->name = source.name;
    if (result != &source) {
        result->tags.clear();
        for (const auto &tag : source.tags) {
            if (isVisible(tag.first.str())) {
                result->tags.insert(tag);
            }
        }
    }
    else {
        std::erase_if(result->tags, [](const auto &tag) {
            return !isVisible(tag.first.str());
        });
    }
    result->clearHashes();
}

std::ostream &operator<<(std::ostream &stream, const ModelDescriptor &descriptor)
{
    return descriptor.print(stream);
}

}  // namespace moqit
