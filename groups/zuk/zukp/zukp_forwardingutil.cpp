/*
 * Keeps the forwarding marks of each thread as a linked stack and uses the latest one to detect
 * two defaults that call each other. It also builds the error with which such a call fails, in a
 * context or in a holder.
 */
#include <zukp_forwardingutil.h>

#include <zukt_errorcode.h>

#include <kyrs_assert.h>

#include <cstdio>
#include <cstring>

namespace zukp {
namespace {

// The latest forwarding mark of this thread.
thread_local const ForwardingUtil::Mark *t_latest = nullptr;

const char k_NEITHER_FORM[] = " is implemented in neither form";

}  // namespace

ForwardingUtil::Mark::Mark(const void *object, const char *operation,
                           Form form)
: d_object_p(object)
, d_operation_p(operation)
, d_form(form)
, d_previous_p(t_latest)
{
    // Marks live on the call stack and must end in reverse order of creation, since each
    // destructor restores the mark that was latest before it.
    t_latest = this;
}

ForwardingUtil::Mark::~Mark()
{
    t_latest = d_previous_p;
}

bool ForwardingUtil::isEndless(const void *object, const char *operation,
                               Form form)
{
    const Mark *latest = t_latest;
    // With the latest mark {engine, compileScript, e_PLAIN}, entering the e_CALL_CONTEXT default
    // for the same engine and operation is endless; entering e_PLAIN again is not. The names are
    // compared by content because each source file has its own copy.
    if (!latest || latest->d_object_p != object || latest->d_form == form
        || std::strcmp(latest->d_operation_p, operation) != 0) {
        return false;
    }
    char text[256];
    // Text beyond 255 characters is cut off here, while the error message built separately keeps
    // its full length.
    std::snprintf(text, sizeof text, "%s%s", operation, k_NEITHER_FORM);
    kyrs::Assert::invokeViolationHandler(text, __FILE_NAME__, __LINE__);
    return true;
}

void ForwardingUtil::neitherFormMessage(std::pmr::string *message,
                                        const char       *operation)
{
    message->assign(operation);
    message->append(k_NEITHER_FORM);
}

void ForwardingUtil::failCall(zukt::CallContext *context,
                              const char        *operation)
{
    kemma::LocalSequentialAllocator<256> arena;
    std::pmr::string                     message(&arena);
    neitherFormMessage(&message, operation);
    context->setError(zukt::ErrorCode::e_UNSPECIFIED_ERROR, message);
}

const kemd::Datum &ForwardingUtil::failCall(kemd::ManagedDatum *result,
                                            const char         *operation)
{
    kemma::LocalSequentialAllocator<256> arena;
    std::pmr::string                     message(&arena);
    neitherFormMessage(&message, operation);
    // The error is made with the holder's allocator because the local message and its arena end
    // with this function.
    result->adopt(kemd::Datum::createError(
        zukt::ErrorCode::e_UNSPECIFIED_ERROR, message, result->allocator()));
    return result->datum();
}

}  // namespace zukp
