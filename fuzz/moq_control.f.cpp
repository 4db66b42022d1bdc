// A control message received from a peer: framed bytes, in blob buffers of
// a size the input chooses, through moqmsg::HeaderUtil::readControlMessage
// (types 1 and 5, with an identity prefix record), then the compact log
// form and the generic print.  Checks that what decodes encodes again and
// that the encoding is stable: written, read and written again, the octets
// are the same.

#include <moqmsg_controlmessage.h>
#include <moqmsg_headers.h>
#include <moqmsg_headerutil.h>
#include <moqmsg_printutil.h>
#include <moqmsg_writeutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_blobpieces.h>
#include <fuzz_input.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

namespace fuzz_moq_control {

namespace {

using fuzz_blobpieces::chunksOf;

std::string encoded(const moqmsg::ControlMessage &message, kuwb::BlobBufferFactory *factory)
{
    kuwb::Blob blob(factory);
    FUZZ_CHECK(0 == moqmsg::WriteUtil::writeControlMessage(&blob, message, factory));
    std::string bytes;
    kuwb::BlobUtil::copyToString(&bytes, blob);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16)) {
        return 0;
    }
    FuzzInput         in(data, size);
    const int         chunk = 1 + in.takeByte();
    const std::string bytes = in.takeRest();

    moqmsg::ControlMessage message;
    moqmsg::IdentityPrefix prefix;
    if (moqmsg::HeaderUtil::readControlMessage(&message, &prefix, chunksOf(bytes, chunk)) != 0) {
        return 0;
    }
    std::ostringstream out;
    moqmsg::PrintUtil::printControlMessage(out, message, 128);
    moqmsg::PrintUtil::printControlMessage(out, message, 0);
    message.print(out, 0, 4);

    kuwb::PooledBlobBufferFactory factory(64);
    const std::string             first = encoded(message, &factory);
    moqmsg::ControlMessage        again;
    FUZZ_CHECK(0 == moqmsg::HeaderUtil::readControlMessage(&again, nullptr, chunksOf(first, chunk)));
    FUZZ_CHECK(again.selectionId() == message.selectionId());
    FUZZ_CHECK(encoded(again, &factory) == first);
    return 0;
}

}  // namespace fuzz_moq_control
