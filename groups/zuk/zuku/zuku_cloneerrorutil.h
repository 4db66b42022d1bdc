#ifndef INCLUDED_ZUKU_CLONEERRORUTIL
#define INCLUDED_ZUKU_CLONEERRORUTIL

// The error value a failed deep copy of a script value gives when the
// failure is an error that a script-object operation left in a call
// context: the context's code, and the lead-in that
// `meft::CloneErrorUtil::addPathToMessage` puts in front of a copy's
// message, for the path where the copy failed (the context's own message is
// not carried over).  It lives with the binding because it reads the
// binding's call context; the texts themselves are the data layer's.
//
// Requires: the text is allocated from the context's allocator and never
// freed here (the copying code's scratch arena releases it); with any other
// allocator the caller frees it with `deallocate(message.data())`.
//
// Thread safety: stateless; the call context and the path belong to the
// calling thread.
//
//   kemd::DatumError error;
//   if (zuku::CloneErrorUtil::errorFromContext(context, &error, &path)) {
//       return error;
//   }

namespace kemd {
class DatumError;
}
namespace meft {
class ObjectPath;
}
namespace zukt {
class CallContext;
}

namespace zuku {

struct CloneErrorUtil {
    // When `context` holds an error (its error datum is an ERROR datum),
    // sets `*error` to that error's code and the text
    // `meft::CloneErrorUtil::addPathToMessage` makes of an empty message
    // and `path` (null: the process root), allocated from the context's
    // allocator, and returns true.  Otherwise returns false with `*error`
    // untouched.
    static bool errorFromContext(const zukt::CallContext &context,
                                 kemd::DatumError        *error,
                                 const meft::ObjectPath  *path);
};

}  // namespace zuku

#endif
