// A peer's first message: the input as a framed message through
// moqtcp::SessionFactoryUtil::readFeatureList, and the input's lines as the
// words of a feature list, framed and read the same way.  Checks the
// results the reader promises (0, -2, -3 or a decode failure ending in -1),
// and that a decoded record written and read again comes back the same
// (numbers that are not written, below 1, come back as 0).

#include <moqtcp_features.h>
#include <moqtcp_sessionfactoryutil.h>

#include <moqmsg_controlmessage.h>
#include <moqmsg_writeutil.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace fuzz_moq_features {

namespace {

void checkResult(int rc)
{
    FUZZ_CHECK(rc == 0 || rc == -2 || rc == -3 || (rc < 0 && (-rc) % 10 == 1));
}

void checkRoundTrip(const moqtcp::Features &decoded)
{
    moqtcp::SessionFactoryUtil::FeatureWords words;
    moqtcp::SessionFactoryUtil::encodeFeatures(&words, decoded);
    moqtcp::Features back;
    FUZZ_CHECK(moqtcp::SessionFactoryUtil::decodeFeatures(&back, words));
    moqtcp::Features expected = decoded;
    expected.pid              = decoded.pid > 0 ? decoded.pid : 0;
    expected.machineNumber    = decoded.machineNumber > 0 ? decoded.machineNumber : 0;
    FUZZ_CHECK(back == expected);
    std::ostringstream out;
    moqtcp::SessionFactoryUtil::printFeatures(out, words);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 16)) {
        return 0;
    }
    kuwb::PooledBlobBufferFactory factory(128);
    const std::string             bytes(reinterpret_cast<const char *>(data), size);

    kuwb::Blob raw(&factory);
    kuwb::BlobUtil::appendBytes(&raw, bytes.data(), int(bytes.size()));
    moqtcp::Features features;
    int              rc = moqtcp::SessionFactoryUtil::readFeatureList(&features, raw, "fuzz");
    checkResult(rc);
    if (rc == 0) {
        checkRoundTrip(features);
    }

    moqmsg::ControlMessage message;
    auto                  &words = message.makeFeatureList().features();
    FuzzInput              in(data, size);
    while (in.remaining() > 0) {
        words.emplace_back(in.takeUntil('\n'));
    }
    kuwb::Blob framed(&factory);
    FUZZ_CHECK(0 == moqmsg::WriteUtil::writeControlMessage(&framed, message, &factory));
    rc = moqtcp::SessionFactoryUtil::readFeatureList(&features, framed, "fuzz");
    FUZZ_CHECK(rc == (words.empty() ? -3 : 0));
    if (rc == 0) {
        FUZZ_CHECK(features.name == words[0]);
        checkRoundTrip(features);
    }
    return 0;
}

}  // namespace fuzz_moq_features
