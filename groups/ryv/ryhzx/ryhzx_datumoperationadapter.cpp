/*
 * Turns a call on worksheet values into a call on datums and back, with element 0 of one scratch
 * array as the meeting point. A matching count leads to conversion in order, then the operation,
 * then the conversion of element 0 into the result. A failed conversion writes its outcome into
 * that same element, so argument errors and the operation's own errors leave by one path. A wrong
 * count leaves earlier, before any scratch storage exists.
 */
#include <ryhzx_datumoperationadapter.h>

#include <ryhzx_error.h>

#include <ryhzx_runtime.h>
#include <ryhzx_valuetodatumutil.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>

#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <memory_resource>
#include <new>
#include <string>

namespace ryhzx {
namespace datumoperationadapter_detail {
namespace {

// Room for the argument array, the converted scalars and short texts of a
// call: anything larger goes to the call's allocator, released all the same.
const std::size_t k_SCRATCH_BYTES = 512;

// The name is appended directly, so the trailing space is part of the text.
const char k_UNCONVERTIBLE[] = "Unable to convert argument to ";

// The outcome of an argument that converts to no datum and no error.
kemd::Datum unconvertible(std::string_view  name,
                          bool              details,
                          kyrma::Allocator *allocator)
{
    // The code is -1 either way; `details` decides only whether a text is built.
    if (!details) {
        return kemd::Datum::createError(-1, {}, nullptr);
    }
    std::pmr::string text(k_UNCONVERTIBLE, allocator);
    text += name;
    return kemd::Datum::createError(-1, text, allocator);
}

}  // close unnamed namespace
}  // close namespace datumoperationadapter_detail

// Returns 0 or -1 according to the converted result, since the operation itself returns nothing.
int DatumOperationAdapter::call(DatumOperation operation,
                                unsigned n,
                                RYHZX_CALL_PARAMETERS,
                                kyrma::Allocator *temporary)
{
    using namespace datumoperationadapter_detail;
    KYRS_ASSERT(runtime);
    // A string view must not be built from a null pointer, so a null name becomes an empty one.
    const std::string_view function = name ? name : "";
    // The conversion loop below reads `n` values, so this check also keeps it within the `count`
    // values received.
    if (count != n) {
        reportArgumentCount(result, runtime->errorAllocator(), details,
                            arguments, count, function, n);
        return -1;
    }

    // The datums of this call are released together when it returns.
    kemma::LocalSequentialAllocator<k_SCRATCH_BYTES> scratch(
        kyrma::DefaultAllocator::orDefault(temporary));
    // Element 0 must exist even for an operation of no arguments, as the outcome is read from it:
    // `n` = 0 still gives an array of one.
    void *block = scratch.allocate((n ? n : 1) * sizeof(kemd::Datum));
    if (!block) {
        throw std::bad_alloc();
    }
    kemd::Datum *datums = static_cast<kemd::Datum *>(block);
    // The block is raw memory, so each slot is constructed before anything assigns to it.
    for (unsigned i = 0; i < (n ? n : 1); ++i) {
        new (datums + i) kemd::Datum(kemd::Datum::createNull());
    }

    bool converted = true;
    {
        // The holder owns a converted datum until `release` hands it to the array.
        kemd::ManagedDatum holder(&scratch);
        for (unsigned i = 0; i < n && converted; ++i) {
            converted = ryhzx::ValueToDatumUtil::toDatum(arguments[i], &holder,
                                                          true);
            if (converted) {
                datums[i] = holder.release();
            }
            else {
                // Whichever argument failed, the outcome is element 0.
                datums[0] = holder.datum().type() == kemd::Datum::e_ERROR
                                ? holder.release()
                                : unconvertible(function, details, &scratch);
            }
        }
    }
    if (converted) {
        operation(datums, int(n), &scratch);
    }

    result->reset();
    // This has to happen while `scratch` is alive, because the datum may refer to storage in it.
    ryhzx::ValueToDatumUtil::convertDatum(result, datums[0], runtime);
    if (!result->isError()) {
        return 0;
    }
    // `convertDatum` is not told about `details`, so whatever error it made is replaced by one
    // without frames.
    if (!details) {
        result->setError(Error());
    }
    return -1;
}

void DatumOperationAdapter::reportArgumentCount(Value            *result,
                                                kyrma::Allocator *allocator,
                                                bool              details,
                                                const Value      *arguments,
                                                unsigned          count,
                                                std::string_view  name,
                                                unsigned          expected)
{
    // Stays empty without details; `raise` then ignores it.
    std::string message;
    if (details) {
        message = std::to_string(count) + " arguments received, but '";
        message.append(name);
        message += "' expects " + std::to_string(expected) + " arguments!";
    }
    ErrorUtil::raise(result, allocator, details, arguments, count, name,
                     message);
}

}  // namespace ryhzx
