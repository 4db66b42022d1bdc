#include <numformat_numformat.h>

#include <numformat_bigformattercache.h>
#include <numformat_formatter.h>

#include <zukt_callcontext.h>

#include <kemb_stringutil.h>
#include <kemd_datum.h>
#include <kemma_localsequentialallocator.h>
#include <kyrma_defaultallocator.h>
#include <kyrs_assert.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory_resource>
#include <new>
#include <string>

namespace NumFormat {
namespace {

// Writes `text` when the buffer holds it; otherwise the failure text.
bool writeWhole(char *buffer, const char *text, int size)
{
    if (size >= static_cast<int>(std::strlen(text)) + 1) {
        std::strcpy(buffer, text);
        return true;
    }
    std::strcpy(buffer, "X");   // size >= 2 here
    return false;
}

}  // close unnamed namespace

IFormatterCache *formatterCache()
{
    // Thread-safe on first use; destroyed at exit with its formatters.
    static BigFormatterCache cache(kyrma::DefaultAllocator::orGlobal(nullptr));
    return &cache;
}

bool formatNumber(char *buffer, const char *format, double *value, int size)
{
    KYRS_ASSERT(buffer);
    KYRS_ASSERT(value);
    if (size < 2) {
        return false;
    }
    if (*value < -DBL_MAX) {
        return writeWhole(buffer, "-Inf", size);
    }
    if (*value > DBL_MAX) {
        return writeWhole(buffer, "Inf", size);
    }
    std::strcpy(buffer, "X");   // stays when formatting fails
    if (!format || !*format) {
        format = "n|d0";
    }
    const Formatter *formatter = formatterCache()->get(format, true);
    if (!formatter) {
        return false;
    }
    if (!std::isnan(*value) &&
        formatter->left().mode() == LeftFormatter::e_NO_MODE &&
        (*value >= 1e15 || *value <= -1e15)) {
        // Too many digits to show as they are: millions letters instead.
        const Formatter *large = formatterCache()->get("nt|d5.0", true);
        LeftFormatter    left  = large->left();
        left.setPlus(formatter->left().plus());
        left.setGroup(formatter->left().group());
        left.setDecimalComma(formatter->left().decimalComma());
        return large->format(buffer, *value, size, left);
    }
    return formatter->format(buffer, *value, size);
}

kemd::Datum scriptNumFormat(zukt::CallContext *context,
                            double             value,
                            std::string_view   format)
{
    KYRS_ASSERT(context);
    kyrma::Allocator *allocator =
        kyrma::DefaultAllocator::orDefault(context->allocator());

    // The formatter takes a terminated text: short formats are copied on
    // the stack, long ones into the call's arena.
    kemma::LocalSequentialAllocator<128> scratch(allocator);
    const std::pmr::string terminated(format.substr(0, format.find('\0')),
                                      &scratch);
    char *buffer = static_cast<char *>(
                                  allocator->allocate(k_SCRIPT_BUFFER_SIZE));
    if (!buffer) {
        throw std::bad_alloc();
    }
    const bool ok = formatNumber(buffer, terminated.c_str(), &value,
                                 k_SCRIPT_BUFFER_SIZE);
    if (!ok) {
        allocator->deallocate(buffer);
        context->setError(1, "numFormat: Invalid number or format string");
        return kemd::Datum::createNull();
    }
    char *begin = buffer;
    char *end   = buffer + std::strlen(buffer);
    kemb::StringUtil::trim(begin, end);
    return kemd::Datum::createStringRef(begin, int(end - begin), allocator);
}

}  // namespace NumFormat
