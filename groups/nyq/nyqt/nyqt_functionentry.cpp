/*
 * Builds a function entry from its parts or from another entry, copying the name into the
 * allocator passed in.
 */
#include <nyqt_functionentry.h>

namespace nyqt {

FunctionEntry::FunctionEntry(int                   cookie,
                             std::string_view      name,
                             int                   type,
                             const allocator_type &allocator)
: d_name(name, allocator)
, d_type(type)
, d_cookie(cookie)
{
}

// The original's allocator is not taken over; a plain copy uses the default one.
FunctionEntry::FunctionEntry(const FunctionEntry  &original,
                             const allocator_type &allocator)
: d_name(original.d_name, allocator)
, d_type(original.d_type)
, d_cookie(original.d_cookie)
{
}

}  // namespace nyqt
