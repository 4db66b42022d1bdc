#ifndef INCLUDED_ZU3I_SCRIPTERRORUTIL
#define INCLUDED_ZU3I_SCRIPTERRORUTIL

// How a V8 exception becomes something native code can read: the script
// error (message, position, frames) made from a caught exception's
// `v8::Message`, the text of the error that compiling or running a script
// or calling a script function stores in a call context, and the text of a
// thrown value.  Also the process-wide verbose-exceptions flag: while it is
// set (the remote debugger service runs), every `v8::TryCatch` of the
// engine is verbose, so that a debugger also sees the exceptions native
// code catches.
//
// Requires: the V8 operations run on the script thread inside an entered
// context with an open handle scope.  Thread safety: the flag may be read
// and written from any thread (sequentially consistent).
//
//   v8::TryCatch tryCatch(isolate);
//   tryCatch.SetVerbose(zu3i::ScriptErrorUtil::verboseExceptions());
//   if (tryCatch.HasCaught()) zu3i::ScriptErrorUtil::storeError(c, tryCatch);

#include <v8-forward.h>

#include <memory_resource>
#include <string>

namespace v8 {
class Message;
class TryCatch;
}
namespace zukt {
class CallContext;
class ScriptError;
}

namespace zu3i {

struct ScriptErrorUtil {
    // Fills `*error` from `message` (may be empty).  No message: the message
    // "Unknown error without v8::Message" and the script name "<unknown>".
    // Otherwise the message text, the script's resource name ("<unknown>"
    // when it has none), the line and the start column (each only when not
    // zero), and one frame per frame of the message's stack trace: line and
    // column (each only when not zero), the function name when not empty
    // (with "new " in front for a constructor call), the script name or
    // source URL when not empty, and the frame's number.
    static void makeScriptError(zukt::ScriptError      *error,
                                v8::Local<v8::Message>  message);

    // Stores in `context` the error of the exception `tryCatch` caught:
    // code 1 with the formatted script error made from its message.
    static void storeError(zukt::CallContext  *context,
                           const v8::TryCatch &tryCatch);

    // Replaces `*text` with the UTF-8 text of `value`'s string form; an
    // empty value, or one whose conversion throws, gives the empty text.
    static void valueText(std::pmr::string       *text,
                          v8::Isolate            *isolate,
                          v8::Local<v8::Context>  context,
                          v8::Local<v8::Value>    value);

    // Whether the engine's `v8::TryCatch`es are verbose.
    static bool verboseExceptions();

    // Sets or clears the verbose-exceptions flag.
    static void setVerboseExceptions(bool verbose);
};

}  // namespace zu3i

#endif
