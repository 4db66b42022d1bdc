// Splits the input as a content type; every input must give 0, -1 or -2.

#include <mefbsn_bsonutil.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz_content_type {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    std::string            type, subtype;
    const int rc = mefbsn::BsonUtil::parseContentType(&type, &subtype, text);
    if (rc != 0 && rc != -1 && rc != -2) {
        std::abort();
    }
    if (rc == 0 && type.size() + subtype.size() + 1 > size) {
        std::abort();
    }
    return 0;
}

}  // namespace fuzz_content_type
