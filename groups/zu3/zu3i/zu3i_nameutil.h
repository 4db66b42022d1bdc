#ifndef INCLUDED_ZU3I_NAMEUTIL
#define INCLUDED_ZU3I_NAMEUTIL

// Property names for V8: the internalized V8 string of a UTF-8 name, which
// every field and global access of the engine uses as its key.  V8 refuses
// names beyond its string length limit; that failure is a call error.
//
// Requires: script thread, an open handle scope.  Thread safety: none
// needed (no state).
//
//   v8::Local<v8::String> key;
//   if (!zu3i::NameUtil::makeName(&key, isolate, "width", &context)) return;
//   object->Get(v8Context, key);

#include <v8-forward.h>

#include <string_view>

namespace zukt {
class CallContext;
}

namespace zu3i {

struct NameUtil {
    // Loads `*result` with the internalized string of `name` and returns
    // true; when V8 cannot make it, stores code 1 "Cannot marshal 'string'
    // type" in `context` and returns false.
    static bool makeName(v8::Local<v8::String> *result,
                         v8::Isolate           *isolate,
                         std::string_view       name,
                         zukt::CallContext     *context);
};

}  // namespace zu3i

#endif
