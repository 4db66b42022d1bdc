/*
 * Turns a failed handler call into an error value in `*result` plus a failure result. The two
 * raises return the status -1 and read the name through `nameOf`, while the two argument checks
 * return a bool, so their caller must still return the failure status itself.
 */
#include <ryhzx_handlerutil.h>

#include <ryhzx_argumentutil.h>
#include <ryhzx_error.h>
#include <ryhzx_value.h>

#include <ryhzx_runtime.h>

namespace ryhzx {

kyrma::Allocator *HandlerUtil::errorAllocator(ryhzx::Runtime *runtime)
{
    return runtime ? runtime->errorAllocator() : nullptr;
}

int HandlerUtil::raise(RYHZX_CALL_PARAMETERS, std::string_view message)
{
    ErrorUtil::raise(result, errorAllocator(runtime), details, arguments,
                     count, nameOf(name), message);
    return -1;
}

int HandlerUtil::raiseBare(Value            *result,
                           const char       *name,
                           bool              details,
                           ryhzx::Runtime   *runtime,
                           std::string_view  message)
{
    ErrorUtil::makeError(result, errorAllocator(runtime), details,
                         nameOf(name), message);
    return -1;
}

bool HandlerUtil::readTwoNumbers(double *first, double *second, RYHZX_CALL_PARAMETERS)
{
    // The `&&` stops at a failed first read, so the second cannot replace its error. When only the
    // second fails, `*first` has already been set.
    return ArgumentUtil::getNumber(first, result, 0, name, details, arguments,
                                   count, runtime)
        && ArgumentUtil::getNumber(second, result, 1, name, details,
                                   arguments, count, runtime);
}

bool HandlerUtil::hasArguments(unsigned needed, RYHZX_CALL_PARAMETERS)
{
    if (count >= needed) {
        return true;
    }
    // A read of the first missing argument fails with the index error, in
    // the accessors' own words.
    double unused = 0;
    // Index `count` is one past the last argument: 2 arguments with 3 needed reports index 2.
    ArgumentUtil::getNumber(&unused, result, count, name, details, arguments,
                            count, runtime);
    return false;
}

}  // namespace ryhzx
