#include <nyqt_functiontype.h>

#include <cstring>

namespace nyqt {
namespace {

const char *const k_NAMES[FunctionType::k_NUM_TYPES] = {
    "FUNCTION",       "CONSTRUCTOR",  "SHUTDOWN", "TRANSACT_BEGIN",
    "TRANSACT_END",   "PROFILER",     "MARKER"};

}  // namespace

const char *FunctionType::toString(int type)
{
    return type >= 0 && type < k_NUM_TYPES ? k_NAMES[type] : "";
}

int FunctionType::fromString(int *result, const char *text, int length)
{
    for (int type = 0; type < k_NUM_TYPES; ++type) {
        const std::size_t nameLength = std::strlen(k_NAMES[type]);
        if (length >= 0 && std::size_t(length) == nameLength
            && 0 == std::memcmp(k_NAMES[type], text, nameLength)) {
            *result = type;
            return 0;
        }
    }
    return -1;
}

}  // namespace nyqt
