#ifndef INCLUDED_ZUKP_FORWARDINGUTIL
#define INCLUDED_ZUKP_FORWARDINGUTIL

// The default bodies of the engine protocols (package zukp) in one place.
// Every protocol operation has a call-context form and a plain form (a
// result holder), and each form's default body forwards to the other, so
// an implementation overrides either.  These helpers are those bodies:
// - `callPlain`: the call-context form calls the plain form with a holder
//   on the context's allocator and moves an error it leaves there into the
//   context (`zukt::ResultUtil::releaseResult`);
// - `callWithContext`: the plain form calls the call-context form with a
//   context over a 512-byte stack arena and stores the outcome in the
//   holder (`zukt::ResultUtil::takeResult`).
//
// A class that overrides neither form would bounce between the two
// defaults until the stack ran out.  Each default body therefore leaves a
// per-thread mark {object, operation, form} while it forwards; a default
// body that finds, on entry, the other form's mark for the same object and
// operation as the latest mark knows that neither form is overridden
// (entering either default at all means that form is not), fails a
// contract check and fails the call with UNSPECIFIED_ERROR instead.  A
// legitimate nested call (a script getter calling back into native code)
// never sees the other form's mark for its own operation and object.
//
// For the protocol implementations of package zukp only.  Thread safety:
// the marks are per thread.
//
//   return ForwardingUtil::callPlain(this, "zukp::Script::run", context,
//       [&](kemd::ManagedDatum *h) -> const kemd::Datum & { return run(c, h); });

#include <zukt_callcontext.h>
#include <zukt_resultutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <type_traits>

namespace zukp {

struct ForwardingUtil {
    // Which default body forwards.
    enum Form { e_CALL_CONTEXT = 0, e_PLAIN = 1 };

    // The per-thread mark of one forwarding default body, for the duration
    // of its forwarded call.
    class Mark {
      public:
        Mark(const void *object, const char *operation, Form form);
        ~Mark();
        Mark(const Mark &)            = delete;
        Mark &operator=(const Mark &) = delete;

      private:
        friend struct ForwardingUtil;

        const void *d_object_p;
        const char *d_operation_p;
        Form        d_form;
        const Mark *d_previous_p;
    };

    // Whether the latest mark on this thread is the other form's mark for
    // `operation` on `object`: then the class overrides neither form, and
    // this fails a contract check.
    static bool isEndless(const void *object, const char *operation,
                          Form form);

    // The message of a call failed because neither form is overridden:
    // the operation's name and " is implemented in neither form".
    static void neitherFormMessage(std::pmr::string *message,
                                   const char       *operation);

    // Fails the call in `context`, or in `result`, with UNSPECIFIED_ERROR
    // and the message above; the second returns the result's datum.
    static void failCall(zukt::CallContext *context, const char *operation);
    static const kemd::Datum &failCall(kemd::ManagedDatum *result,
                                       const char         *operation);

    // The call-context default of `operation` on `object`: `plainForm`
    // (holder) -> const datum & is called with a holder on the context's
    // allocator; returns the result datum, or nil after moving an error
    // into `context`.
    template <class PLAIN_FORM>
    static kemd::Datum callPlain(const void        *object,
                                 const char        *operation,
                                 zukt::CallContext *context,
                                 PLAIN_FORM       &&plainForm)
    {
        if (isEndless(object, operation, e_CALL_CONTEXT)) {
            failCall(context, operation);
            return kemd::Datum::createNull();
        }
        const Mark         mark(object, operation, e_CALL_CONTEXT);
        kemd::ManagedDatum holder(context->allocator());
        const kemd::Datum &value = plainForm(&holder);
        return zukt::ResultUtil::releaseResult(context, &holder, value);
    }

    // The plain default of `operation` on `object`: `contextForm`
    // (context) is called with a fresh context over a 512-byte stack arena;
    // `*result` receives its error, else a deep copy of the datum it
    // returned (nil when it returns nothing), and its datum is returned.
    template <class CONTEXT_FORM>
    static const kemd::Datum &callWithContext(const void         *object,
                                              const char         *operation,
                                              kemd::ManagedDatum *result,
                                              CONTEXT_FORM      &&contextForm)
    {
        if (isEndless(object, operation, e_PLAIN)) {
            return failCall(result, operation);
        }
        const Mark                           mark(object, operation, e_PLAIN);
        kemma::LocalSequentialAllocator<512> arena;
        zukt::CallContext                    context(&arena);
        if constexpr (std::is_void_v<decltype(contextForm(&context))>) {
            contextForm(&context);
            zukt::ResultUtil::takeError(&context, result);
        }
        else {
            const kemd::Datum value = contextForm(&context);
            zukt::ResultUtil::takeResult(&context, value, result);
        }
        return result->datum();
    }
};

}  // namespace zukp

#endif
