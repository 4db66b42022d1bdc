/*
 * Edits are composed from views of the existing texts: the parts are joined in a scratch buffer, a
 * new representation is made by the model's owner, and only then is the handle moved to it. Which
 * representation serves as the model therefore decides where the new text lives.
 */
#include <ryhzx_string.h>

#include <ryhzx_stringstore.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cstring>
#include <memory_resource>
#include <string>

namespace ryhzx {

ryhzx::WorksheetSharedRep *string::makeLike(
                                       const ryhzx::WorksheetSharedRep *model,
                                       std::string_view                  text)
{
    using ryhzx::WorksheetSharedRep;
    // The low tag bits share a word with the owner's address and must be masked off before it is
    // used as a pointer. A null model gives 0, as does one without an owner.
    const std::uintptr_t owner =
        model ? model->d_owner & ~WorksheetSharedRep::k_TAG_MASK : 0;
    if (owner && (model->d_owner & WorksheetSharedRep::k_TAG_MASK)
                     == WorksheetSharedRep::k_STORE_TAG) {
        return reinterpret_cast<RuntimeStringStore *>(owner)->createString(
            text.data(), text.size());
    }
    // An allocator owner, or a static model: the default allocator.
    AllocatorStringStore store(reinterpret_cast<kyrma::Allocator *>(owner));
    // The store is a local that ends here; the text outlives it because its owner word names the
    // allocator.
    return store.createString(text.data(), text.size());
}

void string::install(const ryhzx::WorksheetSharedRep *model,
                     std::string_view                  first,
                     std::string_view                  second,
                     std::string_view                  third)
{
    // Most edited texts are short: build them on the stack.
    char                                buffer[256];
    std::pmr::monotonic_buffer_resource scratch(
        buffer, sizeof buffer, kyrma::DefaultAllocator::instance());
    std::pmr::string text(&scratch);
    // Reserving the full length means at most one request to the scratch resource, which does not
    // reuse outgrown buffers. Texts too long for the 256 bytes go to the default allocator.
    text.reserve(first.size() + second.size() + third.size());
    text.append(first).append(second).append(third);
    // The parts and the model may belong to this very text, so the old representation is released
    // only after the new one exists.
    reset(makeLike(model, text));
}

void string::assign(const char                       *begin,
                    const char                       *end,
                    const ryhzx::WorksheetSharedRep *model)
{
    KYRS_ASSERT(begin <= end);
    // The range may lie in this text: the new one is made before the old
    // one goes.
    reset(makeLike(model, std::string_view(begin, std::size_t(end - begin))));
}

void string::insert(std::size_t position, const string &other, std::size_t count)
{
    KYRS_ASSERT(position <= length() && count <= other.length());
    const std::string_view self = view();
    // With "hello world", position 5 and 2 bytes of "XYZ", the parts are "hello", "XY" and "
    // world".
    install(other.rep(), self.substr(0, position), other.view().substr(0, count),
            self.substr(position));
}

void string::erase(std::size_t position, std::size_t count)
{
    // Comparing with `length() - position` avoids a sum that could wrap; the first test keeps the
    // subtraction from underflowing.
    KYRS_ASSERT(position <= length() && count <= length() - position);
    const std::string_view self = view();
    install(rep(), self.substr(0, position), std::string_view(),
            self.substr(position + count));
}

void string::replace(std::size_t   position,
                     std::size_t   count,
                     const string &other,
                     std::size_t   otherCount)
{
    KYRS_ASSERT(position <= length() && count <= length() - position);
    KYRS_ASSERT(otherCount <= other.length());
    const std::string_view self = view();
    install(rep(), self.substr(0, position),
            other.view().substr(0, otherCount), self.substr(position + count));
}

void string::append(const string &other)
{
    if (!other.empty()) {
        install(rep(), view(), other.view(), std::string_view());
    }
}

string string::substr(std::size_t position, std::size_t count) const
{
    KYRS_ASSERT(position <= length() && count <= length() - position);
    string result;
    // With count 0 the default-constructed handle is returned and no owner is asked.
    if (count) {
        result.reset(makeLike(rep(), view().substr(position, count)));
    }
    return result;
}

}  // namespace ryhzx
