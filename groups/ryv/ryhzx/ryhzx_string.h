#ifndef INCLUDED_RYHZX_STRING
#define INCLUDED_RYHZX_STRING

// The text of a worksheet value: a handle holding one counted reference to
// an immutable shared representation (see ryhzx_worksheetsharedrep.h).
// Editing never changes the bytes in place: each operation makes a new
// representation and installs it, releasing the old one.  The new text is
// made by the owner of a model representation: the same allocator (tag 0),
// the same string store (tag 1), or, for a static model, the default
// allocator.
//
// Requires: positions and counts within the texts (contract checks).
// Thread safety: as the representation, one thread.
//
//   ryhzx::string text(store->createString("hello", 5));
//   text.replace(0, 1, other, 1);     // a new text, made like `text`

#include <ryhzx_worksheetsharedrep.h>

#include <cstddef>
#include <string_view>

namespace ryhzx {

class string : public ryhzx::WorksheetSharedRepPtr {
  public:
    using WorksheetSharedRepPtr::WorksheetSharedRepPtr;

    // Becomes a copy of the bytes [begin, end), made by the owner of
    // `model` (null: the default allocator).
    void assign(const char                       *begin,
                const char                       *end,
                const ryhzx::WorksheetSharedRep *model);

    // Becomes the first `position` bytes, then the first `count` bytes of
    // `other`, then the rest of this text; made like `other`.
    void insert(std::size_t position, const string &other, std::size_t count);

    // Becomes this text without the `count` bytes at `position`; made like
    // this text.
    void erase(std::size_t position, std::size_t count);

    // Becomes the first `position` bytes, the first `otherCount` bytes of
    // `other`, then the bytes after `position` + `count`; made like this
    // text.
    void replace(std::size_t   position,
                 std::size_t   count,
                 const string &other,
                 std::size_t   otherCount);

    // Becomes this text followed by `other`; made like this text, and left
    // as it is when `other` is empty.
    void append(const string &other);

    // Becomes the first `position` bytes, all of `other`, then the bytes
    // after `position` + `count`: an erase when `other` is empty, an
    // insertion when `count` is 0; made like this text.
    void replace(std::size_t position, std::size_t count, const string &other)
    {
        replace(position, count, other, other.length());
    }

    // A new text of the `count` bytes at `position`, made like this text
    // (the shared empty text when `count` is 0).
    string substr(std::size_t position, std::size_t count) const;

    // A new representation of `text` made by the owner of `model` (null:
    // the default allocator), count 0.
    static ryhzx::WorksheetSharedRep *makeLike(
                                       const ryhzx::WorksheetSharedRep *model,
                                       std::string_view                  text);

  private:
    // Installs a new text of the three parts, made like `model`.
    void install(const ryhzx::WorksheetSharedRep *model,
                 std::string_view                  first,
                 std::string_view                  second,
                 std::string_view                  third);
};

}  // namespace ryhzx

#endif
