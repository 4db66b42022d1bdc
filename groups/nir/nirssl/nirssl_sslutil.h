#ifndef INCLUDED_NIRSSL_SSLUTIL
#define INCLUDED_NIRSSL_SSLUTIL

// The one-time set-up of the TLS library for the whole process, run by the
// program entry before anything else touches the library: error texts and
// the library's own initialisation, the password-based encryption of
// PKCS #5 v1.5 with MD5 and DES-CBC, and one random byte drawn (and
// discarded) so that the random generator is seeded before the first
// connection needs it.  The library locks internally, so no locking
// callbacks are installed.
//
// Thread safety: `initialize` may be called from any thread and any number
// of times; the set-up happens once and every call returns after it.
//
//   int main() { nirssl::SslUtil::initialize(); ... }

namespace nirssl {

struct SslUtil {
    // Sets the library up once for the process.  Reports nothing: the
    // library's own results are not needed for it to work.
    static void initialize();
};

}  // namespace nirssl

#endif
