#ifndef INCLUDED_RYHZX_ELEMENTREADER
#define INCLUDED_RYHZX_ELEMENTREADER

// Uniform reading of the elements of a sequence or a range, as the
// sequence, lookup, fold and map functions walk their data: the length,
// and element i as a copy of the sequence's element or the value the
// range writes (the temporary allocator serving as its context word).
//
// Thread safety: as the values.
//
//   ryhzx::ElementReader data;
//   if (data.attach(arguments[1], temporary)) {
//       for (unsigned i = 0; i < data.size(); ++i) { data.read(&v, i); }
//   }

#include <ryhzx_range.h>
#include <ryhzx_value.h>

namespace ryhzx {

class ElementReader {
  public:
    // Reads `value` when it is a sequence or a range (true); false, and
    // nothing to read, for any other kind.
    bool attach(const Value &value, kyrma::Allocator *temporary)
    {
        d_sequence_p  = nullptr;
        d_range_p     = nullptr;
        d_temporary_p = temporary;
        d_size        = 0;
        if (value.kind() == Value::e_SEQUENCE) {
            d_sequence_p = value.sequence().get();
            d_size = d_sequence_p ? unsigned(d_sequence_p->size()) : 0;
            return true;
        }
        if (value.kind() == Value::e_RANGE) {
            d_range_p = value.range().get();
            d_size    = d_range_p ? d_range_p->size() : 0;
            return true;
        }
        return false;
    }

    unsigned size() const { return d_size; }

    // The sequence read, or null for a range.
    const ValueVector *sequence() const { return d_sequence_p; }

    // Assigns element `index` (below `size()`) to `*out`.
    void read(Value *out, unsigned index) const
    {
        if (d_sequence_p) {
            *out = (*d_sequence_p)[index];
        }
        else {
            d_range_p->element(out, d_temporary_p, index);
        }
    }

    // Element `index` by value.
    Value at(unsigned index) const
    {
        Value element;
        read(&element, index);
        return element;
    }

  private:
    const ValueVector *d_sequence_p  = nullptr;
    Range             *d_range_p     = nullptr;
    kyrma::Allocator  *d_temporary_p = nullptr;
    unsigned           d_size        = 0;
};

}  // namespace ryhzx

#endif
