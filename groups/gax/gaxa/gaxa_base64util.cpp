#include <gaxa_base64util.h>

#include <zuku_callutil.h>

#include <mefs_base64decoder.h>

#include <kemd_datum.h>
#include <kemd_datumarraybuilder.h>
#include <kemd_manageddatum.h>
#include <kemb_base64encoder.h>
#include <kivl_categoryholder.h>
#include <kivl_loggermanager.h>

#include <climits>
#include <memory_resource>
#include <vector>

namespace gaxa {
namespace {

const char k_CATEGORY[] = "gaxa.base64util";

// Links the category once a manager exists; writes nothing.
void registerCategory()
{
    static kivl_CategoryHolder holder;
    if (!holder.category()) {
        if (kivl_LoggerManager *manager = kivl_LoggerManager::singleton()) {
            manager->setCategory(&holder, k_CATEGORY);
        }
    }
}

}  // close unnamed namespace

std::int64_t Base64Util::encodedLength(std::uint64_t numBytes)
{
    // 4 characters per started group of 3 bytes; above INT_MAX no string
    // datum holds the result.
    const std::uint64_t groups = numBytes / 3 + (numBytes % 3 ? 1 : 0);
    if (groups > std::uint64_t(INT_MAX) / 4) {
        return -1;
    }
    return std::int64_t(groups * 4);
}

kemd::Datum Base64Util::encode(kemd::ManagedDatum *result,
                               std::string_view    text)
{
    registerCategory();
    const std::int64_t length = encodedLength(text.size());
    if (length < 0) {
        zuku::CallUtil::setUnspecifiedError(result, "Base64 Encoding error");
        return result->datum();
    }
    const kemb::Base64Encoder encoder;  // no line breaks
    kemd::Datum               value;
    char *out = kemd::Datum::createUninitializedString(&value, int(length),
                                                       result->allocator());
    encoder.encode(out, text.data(), text.size());
    result->adopt(value);
    return result->datum();
}

kemd::Datum Base64Util::decode(kemd::ManagedDatum *result,
                               std::string_view    text)
{
    registerCategory();
    // Every character gives at most one byte.
    std::pmr::vector<char> bytes(text.size(), result->allocator());
    mefs::Base64Decoder    decoder(mefs::Base64Decoder::e_SKIP_UNRECOGNIZED);
    int                    numOut = 0, numIn = 0, numEnd = 0;
    if (0 != decoder.convert(bytes.data(), &numOut, &numIn, text.data(),
                             text.data() + text.size())
        || 0 != decoder.endConvert(bytes.data() + numOut, &numEnd)) {
        zuku::CallUtil::setUnspecifiedError(result, "Base64 Decoding error");
        return result->datum();
    }
    const int              count = numOut + numEnd;
    kemd::DatumArrayBuilder builder(count, result->allocator());
    for (int i = 0; i < count; ++i) {
        const kemd::Datum value =
            kemd::Datum::createInteger(static_cast<signed char>(bytes[i]));
        builder.append(&value, 1);
    }
    result->adopt(builder.commit());
    return result->datum();
}

}  // namespace gaxa
