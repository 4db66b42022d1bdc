// Decodes the input as a BSON document held in a blob of small buffers
// (so that values straddle buffer boundaries), then encodes whatever was
// decoded, which must never fail.

#include <mefbsn_bsontodatum.h>
#include <mefbsn_bsonutil.h>

#include <kemd_manageddatum.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_quietlogging.h>

#include <cstddef>
#include <cstdint>

namespace fuzz_bson_to_datum {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 20)) {
        return 0;
    }
    kuwb::PooledBlobBufferFactory factory(13);
    kuwb::Blob                    blob(&factory);
    kuwb::BlobUtil::appendBytes(&blob, reinterpret_cast<const char *>(data),
                                int(size));
    kemd::ManagedDatum          result;
    mefbsn::BsonSpecialTypeList specials;
    mefbsn::BsonToDatum::convert(&result, &specials, blob);

    kuwb::Blob encoded(&factory);
    mefbsn::BsonUtil::serialize(&encoded, result.datum());
    return 0;
}

}  // namespace fuzz_bson_to_datum
