// Bytes received from a peer as one framed MOQ message, in blob buffers cut
// where the input chooses, through moqmsg::MessageUtil::checkReceivedSize
// and then the printers at every level.  Checks what the size check
// promises: a kept message is exactly its announced length and begins with
// the bytes received, its first 56 bytes (or all of a shorter one) in its
// first buffer when it came in several; a discarded one was shorter than
// announced.

#include <moqmsg_headerutil.h>
#include <moqmsg_messageutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kuwb_blobutil.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_moq_receive {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 16)) {
        return 0;
    }
    FuzzInput         in(data, size);
    const int         numCuts = in.takeByte() % 8;
    std::vector<int>  lengths;
    for (int i = 0; i < numCuts; ++i) {
        lengths.push_back(1 + in.takeByte());
    }
    const std::string bytes = in.takeRest();
    kuwb::Blob        blob;
    int               from = 0;
    for (std::size_t i = 0; from < int(bytes.size()); ++i) {
        const int length = std::min(int(bytes.size()) - from,
                                    i < lengths.size() ? lengths[i] : int(bytes.size()));
        std::shared_ptr<char> block(new char[std::size_t(length)], std::default_delete<char[]>());
        bytes.copy(block.get(), std::size_t(length), std::size_t(from));
        blob.appendDataBuffer(kuwb::BlobBuffer(block, length));
        from += length;
    }
    const int severalBuffers = blob.numDataBuffers() > 1;
    const int rc             = moqmsg::MessageUtil::checkReceivedSize("fuzz", &blob);
    long long announced      = -1;
    if (bytes.size() >= 4) {
        announced = (long long)(std::uint8_t(bytes[0])) << 24 | std::uint8_t(bytes[1]) << 16
                    | std::uint8_t(bytes[2]) << 8 | std::uint8_t(bytes[3]);
    }
    FUZZ_CHECK(rc == 0 || rc == 1);
    if (rc == 1) {
        FUZZ_CHECK(announced < 0 || (long long)bytes.size() < announced);
        return 0;
    }
    FUZZ_CHECK(blob.length() == announced);
    std::string kept;
    kuwb::BlobUtil::copyToString(&kept, blob);
    FUZZ_CHECK(kept == bytes.substr(0, kept.size()));
    if (severalBuffers && blob.length() > 0) {
        FUZZ_CHECK(blob.buffer(0).size() >= std::min(blob.length(), 56)
                   || blob.numDataBuffers() == 1);
    }
    for (int level = 0; level < 3; ++level) {
        std::ostringstream text;
        moqmsg::HeaderUtil::printMessage(text, blob, level);
        FUZZ_CHECK(!text.str().empty() || blob.length() == 0);
    }
    return 0;
}

}  // namespace fuzz_moq_receive
