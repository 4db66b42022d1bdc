#ifndef INCLUDED_NYQT_OUTOFLINE
#define INCLUDED_NYQT_OUTOFLINE

// An optional value held out of line: null, or one TYPE allocated
// separately from the holder's allocator.  The archive schema needs it where
// a type contains itself through an optional member (an argument holds a
// value, a value holds arguments), which `std::optional` cannot express.
// It answers to the codec type protocol as a NULLABLE (kofber_codectype.h).
//
// Allocator-aware: the value is made with, and copies go into, the holder's
// allocator (the default one for a holder made without one).  Copying
// copies the value deeply; moving between holders of equal allocators
// hands the value over.
//
// Requires: TYPE is complete wherever a member function is instantiated
// (the declaring type's own .cpp), and is allocator-aware with `reset()`.
// Thread safety: a value; one thread at a time per object.
//
//   nyqt::OutOfLine<nyqt::Value> value(allocator);
//   value.makeValue().makeInteger(5);  value.isNull();   // false

#include <kofber_codectype.h>

#include <iosfwd>
#include <memory_resource>
#include <ostream>
#include <utility>

namespace nyqt {

template <class TYPE>
class OutOfLine {
  public:
    typedef std::pmr::polymorphic_allocator<char> allocator_type;

    static constexpr int k_CODEC_CATEGORY = kofber::CodecCategory::e_NULLABLE;

    // Null.
    OutOfLine() = default;
    explicit OutOfLine(const allocator_type &allocator)
    : d_allocator(allocator)
    {
    }

    // A deep copy of `original` in the default allocator, or in
    // `allocator`.
    OutOfLine(const OutOfLine &original) : OutOfLine(original, allocator_type())
    {
    }
    OutOfLine(const OutOfLine &original, const allocator_type &allocator)
    : d_allocator(allocator)
    {
        if (original.d_value_p) {
            makeValue(*original.d_value_p);
        }
    }

    // Takes over the value of `original` (which becomes null), copying it
    // instead when `allocator` differs from the original's.
    OutOfLine(OutOfLine &&original) noexcept
    : d_allocator(original.d_allocator)
    , d_value_p(std::exchange(original.d_value_p, nullptr))
    {
    }
    OutOfLine(OutOfLine &&original, const allocator_type &allocator)
    : d_allocator(allocator)
    {
        *this = std::move(original);
    }

    ~OutOfLine() { reset(); }

    // Makes this what `rhs` is, keeping this holder's allocator.
    OutOfLine &operator=(const OutOfLine &rhs)
    {
        if (this != &rhs) {
            if (!rhs.d_value_p) {
                reset();
            }
            else {
                makeValue(*rhs.d_value_p);
            }
        }
        return *this;
    }
    OutOfLine &operator=(OutOfLine &&rhs)
    {
        if (this != &rhs) {
            if (d_allocator == rhs.d_allocator) {
                reset();
                d_value_p = std::exchange(rhs.d_value_p, nullptr);
            }
            else {
                *this = static_cast<const OutOfLine &>(rhs);
            }
        }
        return *this;
    }

    // Back to null; the value goes back to the allocator.
    void reset()
    {
        if (d_value_p) {
            d_allocator.delete_object(d_value_p);
            d_value_p = nullptr;
        }
    }

    // Afterwards a value is present: a value at its default (a present one
    // is reset), or a copy of `value`; returns it.
    TYPE &makeValue()
    {
        if (d_value_p) {
            d_value_p->reset();
        }
        else {
            d_value_p = d_allocator.template new_object<TYPE>();
        }
        return *d_value_p;
    }
    TYPE &makeValue(const TYPE &value)
    {
        if (d_value_p) {
            *d_value_p = value;
        }
        else {
            d_value_p = d_allocator.template new_object<TYPE>(value);
        }
        return *d_value_p;
    }

    bool isNull() const { return !d_value_p; }

    // The value.  Requires: not null.
    TYPE       &value() { return *d_value_p; }
    const TYPE &value() const { return *d_value_p; }

    // The codec walk: `visitor(value)`.  Requires: not null.
    template <class VISITOR>
    int manipulateValue(VISITOR &&visitor)
    {
        return visitor(*d_value_p);
    }
    template <class VISITOR>
    int accessValue(VISITOR &&visitor) const
    {
        return visitor(*d_value_p);
    }

    allocator_type get_allocator() const { return d_allocator; }

    // Both null, or both present with equal values.
    friend bool operator==(const OutOfLine &lhs, const OutOfLine &rhs)
    {
        if (!lhs.d_value_p || !rhs.d_value_p) {
            return !lhs.d_value_p && !rhs.d_value_p;
        }
        return *lhs.d_value_p == *rhs.d_value_p;
    }

    // "NULL", or the value's own form.
    std::ostream &print(std::ostream &stream, int level = 0,
                        int spacesPerLevel = 4) const
    {
        if (!d_value_p) {
            return stream << "NULL";
        }
        return d_value_p->print(stream, level, spacesPerLevel);
    }

  private:
    allocator_type d_allocator;
    TYPE          *d_value_p = nullptr;
};

}  // namespace nyqt

#endif
