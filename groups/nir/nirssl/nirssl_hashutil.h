#ifndef INCLUDED_NIRSSL_HASHUTIL
#define INCLUDED_NIRSSL_HASHUTIL

// SHA-256 digests (FIPS 180-4) of everything a stream buffer delivers, for
// the script encryption adapter's sha256 function.
//
// The bytes are taken in chunks of 4096 through `sgetn` into a chunk that
// lives on the stack, so that a digest allocates nothing: every update of
// the digest gets 4096 bytes except the last, which gets the remainder (1
// to 4096), and an input of whole chunks makes no empty update.
//
// Thread safety: stateless; any thread.
//
//   kuwb::InBlobStreamBuf     in(&blob);
//   std::pmr::vector<char>    digest;
//   if (0 == nirssl::HashUtil::sha256(&digest, &in)) { /* 32 bytes */ }

#include <memory_resource>
#include <streambuf>
#include <vector>

namespace nirssl {

struct HashUtil {
    // Digests `input` from its position to its end.  Returns 0 with exactly
    // 32 bytes in `*digest`, or -1 with one ERROR record in
    // "NIRSSL.HASHUTIL": "Failed to initialize SHA256 context." or "Failed
    // to update with data chunk." (`*digest` untouched; `input` read up to
    // the failing chunk), or "Failed to generate SHA256 hash." (`*digest`
    // emptied).
    static int sha256(std::pmr::vector<char> *digest, std::streambuf *input);
};

}  // namespace nirssl

#endif
