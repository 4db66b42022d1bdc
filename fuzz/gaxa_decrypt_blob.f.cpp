// The blob path of the script "decryptFromBlob": random ciphertext of any
// length in random buffer splits, ECB and CBC, decrypted into a blob of
// small buffers.  Checks: a success gives exactly what EVP gives for the
// same bytes in one piece (and never more than the input); a failure
// leaves at most what was produced; re-encrypting a success gives the
// input back.  No input may crash, hang or leak.

#include <gaxa_encryptionutil.h>

#include <epht_encryptionscheme.h>
#include <nire_evpdecrypter.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>

#include "support/fuzz_input.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

namespace fuzz_gaxa_decrypt_blob {

namespace {

kuwb::Blob split(const std::string &bytes, FuzzInput *in)
{
    kuwb::Blob blob;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = std::min<std::size_t>(
            bytes.size() - at, std::size_t(in->takeInRange(1, 300)));
        std::shared_ptr<char> buffer(new char[n + 1],
                                     std::default_delete<char[]>());
        std::copy(bytes.data() + at, bytes.data() + at + n, buffer.get());
        blob.appendDataBuffer(kuwb::BlobBuffer(buffer, int(n)));
        at += n;
    }
    return blob;
}

std::string text(const kuwb::Blob &blob)
{
    std::string out;
    kuwb::BlobUtil::copyToString(&out, blob);
    return out;
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput in(data, size);
    const bool cbc   = in.takeBool();
    const int  chunk = in.takeInRange(1, 64);
    std::vector<unsigned char> key(32), iv(16);
    for (unsigned char &b : key) {
        b = in.takeByte();
    }
    for (unsigned char &b : iv) {
        b = cbc ? in.takeByte() : 0;
    }
    const std::string ciphertext = in.takeBytes(in.takeInRange(0, 4096));
    const epht::EncryptionScheme scheme(
        cbc ? epht::EncryptionScheme::k_AES_256_CBC
            : epht::EncryptionScheme::k_AES_256_ECB,
        key, cbc ? iv : std::vector<unsigned char>());

    kuwb::PooledBlobBufferFactory factory(chunk);
    kuwb::Blob                    plain(&factory);
    const int rc = gaxa::EncryptionUtil::cipherBlob(
                                   &plain, split(ciphertext, &in), scheme, false);
    FUZZ_CHECK(rc == gaxa::EncryptionUtil::k_OK
               || rc == gaxa::EncryptionUtil::k_FINAL_FAILED);
    FUZZ_CHECK(std::size_t(plain.length()) <= ciphertext.size());

    std::pmr::vector<unsigned char> whole;
    const int reference = nire::EvpDecrypter::decryptAll(
        reinterpret_cast<const unsigned char *>(ciphertext.data()),
        ciphertext.size(), &whole, scheme, 0);
    FUZZ_CHECK((rc == gaxa::EncryptionUtil::k_OK) == (reference == 0));
    if (rc != gaxa::EncryptionUtil::k_OK) {
        return 0;
    }
    FUZZ_CHECK(text(plain)
               == std::string(whole.begin(), whole.end()));
    kuwb::Blob again(&factory);
    FUZZ_CHECK(gaxa::EncryptionUtil::k_OK
               == gaxa::EncryptionUtil::cipherBlob(&again, plain, scheme,
                                                   true));
    FUZZ_CHECK(text(again) == ciphertext);
    return 0;
}

}  // namespace fuzz_gaxa_decrypt_blob
