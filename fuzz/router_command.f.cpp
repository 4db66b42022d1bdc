// Router commands decoded from fuzzed bytes: once as the BER payload of a
// well-formed answer, once as a whole message.  What decodes prints in both
// forms, and encodes again to a message that decodes to an equal command.

#include <wybi_commandutil.h>
#include <wybi_routercommand.h>

#include <wybp_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>


#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <sstream>

namespace fuzz_router_command {

namespace {

void check(const wybi::RouterCommand &command, kuwb::BlobBufferFactory *factory)
{
    std::ostringstream out;
    command.print(out, 0, -1);
    command.print(out, 1, 4);
    kuwb::Blob message(factory);
    FUZZ_CHECK(0 == wybi::CommandUtil::encodeCommand(&message, factory, 0, 0,
                                                     command));
    wybi::RouterCommand again;
    FUZZ_CHECK(0 == wybi::CommandUtil::decodeCommand(&again, message));
    FUZZ_CHECK(again == command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 16)) {
        return 0;
    }
    kuwb::PooledBlobBufferFactory factory(61);
    kuwb::Blob content(&factory), payloads(&factory), message(&factory), none;
    kuwb::BlobUtil::appendBytes(&content, reinterpret_cast<const char *>(data),
                                int(size));
    wybp::MessageUtil::appendPayload(&payloads, 2, content);
    wybp::MessageUtil::buildResponse(&message, 0, 0, 0, none, payloads);

    wybi::RouterCommand command;
    if (wybi::CommandUtil::decodeCommand(&command, message) == 0) {
        check(command, &factory);
    }
    if (wybi::CommandUtil::decodeCommand(&command, content) == 0) {
        check(command, &factory);
    }
    return 0;
}

}  // namespace fuzz_router_command
