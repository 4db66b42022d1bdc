#ifndef INCLUDED_KYRS_ASSERT
#define INCLUDED_KYRS_ASSERT

// Contract checks.  `KYRS_ASSERT(expr)` calls the installed violation handler
// with the expression text, file and line when `expr` is false.  The default
// handler logs "Assertion failed: <expr>" and aborts.  A handler that returns
// is tolerated: the failure is counted, reported through the low-level log
// at the 1st, 2nd, 4th, 8th ... returning failure only, and execution goes on
// after the check.
//
// Checks are compiled in unless NDEBUG is defined (the plain release build).
//
// Thread safety: any thread may fail a check; the handler is a plain word
// meant to be set during start-up.
//
//   KYRS_ASSERT(size <= capacity);
//   kyrs::Assert::setViolationHandler(&myHandler);

namespace kyrs {

struct Assert {
    // (expression text, file name, line)
    typedef void (*ViolationHandler)(const char *, const char *, int);

    // The single entry of every contract check.  Calls the handler and, if
    // it returns, counts and (at power-of-two counts) reports the failure.
    static void invokeViolationHandler(const char *text, const char *file,
                                       int line);

    // The default handler: logs "Assertion failed: %s" at severity ERROR
    // and ends the process with std::abort.  Null and empty texts and file
    // names are replaced by descriptive placeholders.
    [[noreturn]] static void failByAbort(const char *text, const char *file,
                                         int line);

    // Installs `handler` (null restores `failByAbort`); returns the previous.
    static ViolationHandler setViolationHandler(ViolationHandler handler);
    static ViolationHandler violationHandler();

    // Number of violations whose handler returned (saturates so that it
    // stays positive); for diagnostics and tests.
    static int failureCount();
};

}  // namespace kyrs

#ifdef NDEBUG
#define KYRS_ASSERT(expr) ((void)0)
#else
#define KYRS_ASSERT(expr)                                                    \
    ((expr) ? (void)0                                                        \
            : ::kyrs::Assert::invokeViolationHandler(#expr, __FILE_NAME__,   \
                                                     __LINE__))
#endif

// Always checked, in every build: for preconditions whose violation would
// corrupt memory rather than merely misbehave.
#define KYRS_ASSERT_OPT(expr)                                                \
    ((expr) ? (void)0                                                        \
            : ::kyrs::Assert::invokeViolationHandler(#expr, __FILE_NAME__,   \
                                                     __LINE__))

#endif
