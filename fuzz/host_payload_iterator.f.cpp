// The payload reader over a whole routing message: the input is the
// message's bytes, held in small blob buffers.  Every payload the iterator
// reaches is decoded by `laze::HudMessageUtil::loadPayload`, and again from
// an independent copy of the payload's bytes (offset and length through
// the blob utilities) with the same content type: both must agree on
// success and on the value.

#include <laze_hudmessageutil.h>

#include <wybp_payloaditerator.h>

#include <fuzz_input.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_loggermanager.h>
#include <kivl_loggermanagerconfiguration.h>
#include <kivl_observer.h>
#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <moxu_blobposition.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

class QuietObserver : public kivl_Observer {
  public:
    void publish(const kivl_RecordHandle &, const kivl_Context &) override {}
    using kivl_Observer::publish;
};

std::string printed(const kemd::ManagedDatum &value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QuietObserver                   observer;
    static kivl_LoggerManagerConfiguration configuration;
    static kivl_LoggerManager              manager(&observer, configuration);
    if (size > (1u << 20)) {
        return 0;
    }
    kuwb::PooledBlobBufferFactory factory(11);
    kuwb::Blob                    message(&factory);
    kuwb::BlobUtil::appendBytes(&message, reinterpret_cast<const char *>(data),
                                int(size));
    wybp::PayloadIterator it;
    if (it.init(message) != 0) {
        kemd::ManagedDatum unused;
        laze::HudMessageUtil::loadPayload(&unused, &it);
        return 0;
    }
    for (int count = 0; it.hasCurrent() && count < 64; ++count) {
        kemd::ManagedDatum viaIterator;
        const bool         ok = laze::HudMessageUtil::loadPayload(&viaIterator, &it);

        std::vector<char> buffer(4096);
        std::string_view  type;
        if (it.contentType(&type, buffer.data(), int(buffer.size())) == 0) {
            int offset = 0;
            moxu::BlobPositionUtil::offset(&offset, message, it.contentPosition());
            kuwb::Blob copy(&factory);
            if (it.contentLength() > 0) {
                kuwb::BlobUtil::append(&copy, message, offset, it.contentLength());
            }
            kemd::ManagedDatum direct;
            const bool         same =
                laze::HudMessageUtil::loadDatum(&direct, nullptr, copy, type) == 0;
            FUZZ_CHECK(ok == same);
            if (ok) {
                FUZZ_CHECK(printed(viaIterator) == printed(direct));
            }
        }
        if (!it.next()) {
            break;
        }
    }
    return 0;
}
