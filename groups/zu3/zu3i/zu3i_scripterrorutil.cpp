/*
 * Turns V8 exceptions and values into plain native text. storeError takes the message of a caught
 * exception, has makeScriptError copy its position and frames into a script error, and stores the
 * formatted result in the call context; valueText stands apart and converts a single value.
 * Strings read from V8 pass through utf8, which maps missing or unconvertible ones to empty text.
 * A process-wide flag says whether try-catch blocks should be verbose.
 */
#include <zu3i_scripterrorutil.h>

#include <zukt_callcontext.h>
#include <zukt_errorcode.h>
#include <zukt_scripterror.h>

#include <kyrma_allocator.h>

#include <v8-context.h>
#include <v8-debug.h>
#include <v8-exception.h>
#include <v8-isolate.h>
#include <v8-message.h>
#include <v8-primitive.h>

#include <atomic>
#include <string_view>

namespace zu3i {
namespace {

// Script::run reads this when it sets up its try-catch, so a change takes effect from the next run
// and not in one already going.
std::atomic<int> s_verboseExceptions(0);

// The UTF-8 bytes of `string` (empty for an empty handle).
std::string utf8(v8::Isolate *isolate, v8::Local<v8::String> string)
{
    if (string.IsEmpty() || string->Length() == 0) {
        return std::string();
    }
    v8::String::Utf8Value value(isolate, string);
    // Utf8Value holds null when the conversion fails. The explicit length keeps text that follows
    // an embedded zero byte.
    return *value ? std::string(*value, value.length()) : std::string();
}

}  // namespace

void ScriptErrorUtil::makeScriptError(zukt::ScriptError      *error,
                                      v8::Local<v8::Message>  message)
{
    if (message.IsEmpty()) {
        error->setMessage("Unknown error without v8::Message");
        error->setScriptName("<unknown>");
        return;
    }
    v8::Isolate     *isolate = message->GetIsolate();
    v8::HandleScope  scope(isolate);
    error->setMessage(utf8(isolate, message->Get()));

    v8::Local<v8::Value> resource = message->GetScriptResourceName();
    std::string          scriptName;
    if (!resource.IsEmpty() && resource->IsString()) {
        scriptName = utf8(isolate, resource.As<v8::String>());
    }
    error->setScriptName(scriptName.empty() ? std::string_view("<unknown>")
                                            : std::string_view(scriptName));

    // With no context entered the line cannot be asked for; it stays 0 and the error keeps its
    // default.
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    int line = 0;
    if (!context.IsEmpty()) {
        line = message->GetLineNumber(context).FromMaybe(0);
    }
    if (line != 0) {
        error->setLine(line);
    }
    // This column counts from 0, so "throw 1" at the start of a line gives 0 and the error keeps
    // its default column.
    int column = message->GetStartColumn();
    if (column != 0) {
        error->setColumn(column);
    }

    v8::Local<v8::StackTrace> trace = message->GetStackTrace();
    if (trace.IsEmpty()) {
        return;
    }
    int count = trace->GetFrameCount();
    error->stack().resize(count);
    for (int i = 0; i < count; ++i) {
        v8::Local<v8::StackFrame> frame  = trace->GetFrame(isolate, i);
        zukt::StackFrame         &target = error->stack()[i];
        // Frame lines and columns count from 1; V8 uses 0 for an unknown one.
        if (int frameLine = frame->GetLineNumber()) {
            target.setLine(frameLine);
        }
        if (int frameColumn = frame->GetColumn()) {
            target.setColumn(frameColumn);
        }
        std::string function = utf8(isolate, frame->GetFunctionName());
        // The prefix needs a name to stand before: a call of "new Thing()" gives "new Thing",
        // while a nameless constructor leaves the function name unset.
        if (!function.empty()) {
            if (frame->IsConstructor()) {
                function.insert(0, "new ");
            }
            target.setFunctionName(function);
        }
        std::string script = utf8(isolate, frame->GetScriptNameOrSourceURL());
        if (!script.empty()) {
            target.setScriptName(script);
        }
        target.setFrameIndex(i);
    }
}

void ScriptErrorUtil::storeError(zukt::CallContext  *context,
                                 const v8::TryCatch &tryCatch)
{
    zukt::ScriptError error(context->allocator());
    // An empty message is allowed here, as makeScriptError then fills in its fixed unknown-error
    // text.
    makeScriptError(&error, tryCatch.Message());
    std::pmr::string text(context->allocator());
    zukt::ScriptError::format(&text, error);
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, text);
}

void ScriptErrorUtil::valueText(std::pmr::string       *text,
                                v8::Isolate            *isolate,
                                v8::Local<v8::Context>  context,
                                v8::Local<v8::Value>    value)
{
    // Cleared first, so that the early returns below leave empty text and not the caller's old
    // one.
    text->clear();
    if (value.IsEmpty()) {
        return;
    }
    v8::HandleScope       scope(isolate);
    // ToString can run script code, such as an object's own toString. This block keeps what that
    // throws away from the caller's try-catch.
    v8::TryCatch          tryCatch(isolate);
    v8::Local<v8::String> string;
    if (!value->ToString(context).ToLocal(&string)) {
        return;
    }
    std::string bytes = utf8(isolate, string);
    text->assign(bytes.data(), bytes.size());
}

bool ScriptErrorUtil::verboseExceptions()
{
    return s_verboseExceptions.load(std::memory_order_seq_cst) != 0;
}

void ScriptErrorUtil::setVerboseExceptions(bool verbose)
{
    s_verboseExceptions.store(verbose ? 1 : 0, std::memory_order_seq_cst);
}

}  // namespace zu3i
