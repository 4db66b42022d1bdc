/*
 * Turns a UTF-8 name into an internalized V8 string and reports failure through the call context,
 * not as a script exception.
 */
#include <zu3i_nameutil.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>

#include <v8-primitive.h>

namespace zu3i {

bool NameUtil::makeName(v8::Local<v8::String> *result,
                        v8::Isolate           *isolate,
                        std::string_view       name,
                        zukt::CallContext     *context)
{
    // The explicit length means the view need not end in a null byte.
    if (v8::String::NewFromUtf8(isolate,
                                name.data(),
                                v8::NewStringType::kInternalized,
                                int(name.size()))
            .ToLocal(result)) {
        return true;
    }
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR,
                      "Cannot marshal 'string' type");
    return false;
}

}  // namespace zu3i
