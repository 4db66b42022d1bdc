/*
 * Maps publication types to names and checked integers to types.
 */
#include <kivm_publicationtype.h>

namespace {

// Indexed by enum value, so the order must follow the enum.
const char *const k_NAMES[kivm_PublicationType::k_NUM_VALUES] = {
    "UNSPECIFIED", "TOTAL", "COUNT", "MIN", "MAX", "AVG", "RATE", "RATE_COUNT"};

}  // namespace

const char *kivm_PublicationType::toAscii(Value value)
{
    const int number = static_cast<int>(value);
    // The range check precedes the lookup, so 8 gives null.
    return number >= 0 && number < k_NUM_VALUES ? k_NAMES[number] : nullptr;
}

int kivm_PublicationType::fromInt(Value *result, int number)
{
    if (number < 0 || number >= k_NUM_VALUES) {
        return -1;
    }
    *result = static_cast<Value>(number);
    return 0;
}
