#ifndef INCLUDED_MEFT_CLONEERRORUTIL
#define INCLUDED_MEFT_CLONEERRORUTIL

// The error texts of deep copies of script values.  Copying a script value
// into a datum walks its objects, arrays and user-defined values; when the
// walk fails, the error says where in the value it failed:
//
//   While cloning value reached from <root>.rows[3].price: Unknown user
//   defined type
//
// `addPathToMessage` puts that lead-in in front of the copy's own message
// (the script binding gives a failure that a script-object operation left
// in a call context the lead-in alone).
//
// Requires: the allocator that receives a text outlives every use of it.
// The texts are allocated and never freed here: the copying code passes its
// scratch sequential allocator, which releases them all at once.  With any
// other allocator the caller frees the text with that allocator's
// `deallocate(message.data())`.
//
// Thread safety: stateless; callable from any thread (the path belongs to
// the calling thread).
//
//   std::string_view text = "Unknown user defined type";
//   meft::CloneErrorUtil::addPathToMessage(&text, &path, &scratch);
//   return kemd::DatumError(1, text);

#include <string_view>

namespace kyrma {
class Allocator;
}

namespace meft {

class ObjectPath;

struct CloneErrorUtil {
    // Replaces `*message` with "While cloning value reached from ", the
    // printed `path` (null: the process root "<root>"), ": " and the old
    // message, nothing before or after.  The new characters come from
    // `allocator` (null: the default allocator) and are not freed here.
    // The old message may lie anywhere, the new text included.  Allocation
    // failure propagates with `*message` unchanged.
    static void addPathToMessage(std::string_view *message,
                                 const ObjectPath *path,
                                 kyrma::Allocator *allocator);
};

}  // namespace meft

#endif
