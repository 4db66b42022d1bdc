#ifndef INCLUDED_NIRE_RSAUTIL
#define INCLUDED_NIRE_RSAUTIL

// RSA public-key encryption with a key taken from a PEM certificate, for
// the login credentials that the terminal sends encrypted to its server.
//
// The key is the library's generic key object held by a shared pointer
// whose last share frees it; one key serves any number of encryptions.
// Nothing of the certificate text is copied or kept.
//
// Thread safety: stateless; any thread, a key may be shared between
// threads.
//
//   std::shared_ptr<EVP_PKEY> key;
//   if (0 == nire::RsaUtil::loadPublicKey(&key, pem.data(), int(pem.size()))) {
//       std::vector<unsigned char> out(EVP_PKEY_get_size(key.get()));
//       int n = nire::RsaUtil::publicEncrypt(out.data(), in, inLength, key);
//   }

#include <openssl/types.h>

#include <memory>

namespace nire {

struct RsaUtil {
    // Takes the RSA public key of the first PEM "CERTIFICATE" block of the
    // `length` bytes at `certificate` into `*key` and returns 0.  Returns
    // -1, with `*key` as it was and one record in "nire.RsaUtil", when the
    // text holds no certificate, the certificate no readable key, or the key
    // is not an RSA key ("unknown key type").
    static int loadPublicKey(std::shared_ptr<EVP_PKEY> *key,
                             const char                *certificate,
                             int                        length);

    // Encrypts the `length` bytes at `input` with `key` under PKCS #1 v1.5
    // padding into `output`, which has room for the key's modulus length,
    // and returns that length; the padding is random, so equal inputs give
    // different outputs.  Returns -1 with an ERROR record "RSA_public_encrypt
    // failed, error: " and the library's reason on failure (an input longer
    // than the modulus length minus 11 bytes, no key).
    static int publicEncrypt(unsigned char                   *output,
                             const unsigned char             *input,
                             int                              length,
                             const std::shared_ptr<EVP_PKEY> &key);
};

}  // namespace nire

#endif
