#ifndef INCLUDED_KEMD_DATUMJSONBUILDER
#define INCLUDED_KEMD_DATUMJSONBUILDER

// The values of a JSON text on their way into one datum, shared by the
// readers of `kemd::DatumJsonUtil`.
//
// The values read so far wait on one stack shared by every level: an array
// or object, once complete, is built from the top of that stack in one
// block of exactly its size (the block `kemd::DatumArrayBuilder` and
// `kemd::DatumMapOwningKeysBuilder` would make), and its place on the
// stack is taken by the datum that owns it.  Names wait likewise, back to
// back in a name area, in entry order, so that one copy places all the
// names of an object.  Whatever is on the value stack is owned by it: a
// failure or an exception at any depth is cleaned up by destroying the
// builder.  The stacks come from the scratch resource; the blocks from the
// result allocator.
//
// Not thread-safe: one builder belongs to one parse on one thread.
//
//   kemd::DatumJsonBuilder builder(resultAllocator, &arena);
//   const kemd::DatumJsonBuilder::ObjectMark mark = builder.objectMark();
//   builder.pushName("a");
//   builder.pushValue(kemd::Datum::createDouble(1));
//   if (builder.finishObject(mark)) { kemd::Datum map = builder.takeTop(); }

#include <kemd_datum.h>
#include <kemd_datumblockutil.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace kyrma {
class Allocator;
}

namespace kemd {

class DatumJsonBuilder {
  public:
    // Objects with at most this many names are checked for a repeated one
    // through a 64-bit filter; larger ones through a hash set.
    static constexpr std::size_t k_MAX_PAIRWISE_NAMES = 16;

    // Where an object's values and names begin on the stacks.
    struct ObjectMark {
        std::size_t firstValue;
        std::size_t firstName;
        std::size_t firstNameByte;
    };

    DatumJsonBuilder(kyrma::Allocator          *resultAllocator,
                     std::pmr::memory_resource *scratch);
    DatumJsonBuilder(const DatumJsonBuilder &)            = delete;
    DatumJsonBuilder &operator=(const DatumJsonBuilder &) = delete;

    // Destroys every value still on the stack.
    ~DatumJsonBuilder();

    kyrma::Allocator *allocator() const { return d_allocator_p; }

    std::size_t numValues() const { return d_values.size(); }

    ObjectMark objectMark() const
    {
        return ObjectMark{d_values.size(), d_names.size(), d_nameLength};
    }

    // Pushes a value that owns no block (or one the stack is to own).
    void pushValue(const Datum &value) { d_values.push_back(value); }

    // Pushes a NIL slot for a value about to be made in it: the slot
    // exists first, so that a value with a block always has an owner.
    Datum &pushSlot()
    {
        d_values.push_back(Datum::createNull());
        return d_values.back();
    }

    // Pushes a copy of `text` as a STRING; false (nothing pushed) when it
    // is longer than a datum string can be.
    bool pushString(std::string_view text)
    {
        if (text.size() > std::size_t(INT_MAX)) {
            return false;
        }
        Datum &slot = pushSlot();
        slot        = Datum::copyString(text, d_allocator_p);
        return true;
    }

    // Keeps `name` until its object is complete; false when the name area
    // cannot address it.
    bool pushName(std::string_view name)
    {
        if (d_nameLength + name.size() > UINT32_MAX) {
            return false;
        }
        d_names.push_back(NameRef{std::uint32_t(d_nameLength),
                                  std::uint32_t(name.size())});
        if (d_nameBytes.size() - d_nameLength < name.size()) {
            growNameArea(name.size());
        }
        DatumBlockUtil::copyBytes(d_nameBytes.data() + d_nameLength,
                                  name.data(), name.size());
        d_nameLength += name.size();
        return true;
    }

    // Replaces the values from `first` on with the array that owns them;
    // false when there are too many.
    bool finishArray(std::size_t first);

    // Replaces the values and names pushed since `mark` with the map that
    // owns them; false on a repeated name or too many entries or bytes.
    bool finishObject(const ObjectMark &mark);

    // Removes the top value and hands it, and what it owns, to the caller.
    Datum takeTop()
    {
        const Datum top = d_values.back();
        d_values.pop_back();
        return top;
    }

  private:
    // A name of an object being read: where its bytes are in the name
    // area.
    struct NameRef {
        std::uint32_t offset;
        std::uint32_t length;
    };

    void growNameArea(std::size_t needed);

    std::string_view nameAt(std::size_t index) const
    {
        const NameRef &name = d_names[index];
        return std::string_view(d_nameBytes.data() + name.offset, name.length);
    }

    // Whether two of the `count` names from `first` on are equal.
    bool hasRepeatedName(std::size_t first, std::size_t count);

    std::pmr::vector<Datum>         d_values;
    std::pmr::vector<char>          d_nameBytes;        // names, then room
    std::size_t                     d_nameLength = 0;   // bytes used
    std::pmr::vector<NameRef>       d_names;
    std::pmr::vector<std::uint64_t> d_table;
    kyrma::Allocator               *d_allocator_p;
};

}  // namespace kemd

#endif
