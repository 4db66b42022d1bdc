#ifndef INCLUDED_EPHU_STREAMUTIL
#define INCLUDED_EPHU_STREAMUTIL

// Stream helpers of the host link and the logger set-up.
//
// `StreamUtil::SimpleNumPut` is a number-output facet that writes integers
// in plain decimal whatever the stream's base, showbase, showpos,
// upper-case and grouping settings, padded to the stream's width with its
// fill character (after the number when left-adjusted, between the sign
// and the digits when internal, else before) and resetting the width to 0.
// Booleans, floating-point values and pointers are written as the standard
// facet writes them.
//
// Thread safety: the facet has no state; a locale holding it may be shared.
//
//   std::locale plain(std::locale::classic(),
//                     new ephu::StreamUtil::SimpleNumPut());
//   stream.imbue(plain);   // stream << std::hex << 42 writes 42

#include <locale>

namespace ephu {

struct StreamUtil {
    class SimpleNumPut : public std::num_put<char> {
      public:
        // `refs` as for every facet: 0 lets the locale own the facet.
        explicit SimpleNumPut(std::size_t refs = 0);

      protected:
        iter_type do_put(iter_type out, std::ios_base &str, char_type fill,
                         long value) const override;
        iter_type do_put(iter_type out, std::ios_base &str, char_type fill,
                         unsigned long value) const override;
        iter_type do_put(iter_type out, std::ios_base &str, char_type fill,
                         long long value) const override;
        iter_type do_put(iter_type out, std::ios_base &str, char_type fill,
                         unsigned long long value) const override;
        using std::num_put<char>::do_put;
    };
};

}  // namespace ephu

#endif
