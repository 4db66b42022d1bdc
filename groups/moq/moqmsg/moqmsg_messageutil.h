#ifndef INCLUDED_MOQMSG_MESSAGEUTIL
#define INCLUDED_MOQMSG_MESSAGEUTIL

// Checks a MOQ message received from a peer against the total length in
// its header before anything reads it, and turns a model descriptor's tags
// into the name-value string pairs of control messages and back.  The session's framing hands over
// one message per blob; a blob shorter than its announced length is
// discarded (ERROR under "MOQ.MSG"), excess bytes after it are trimmed
// (INFO).  First the header is normalised: when the blob has several data
// buffers and the first holds fewer than 56 bytes, the first min(length, 56)
// bytes are moved into one new buffer, so that any fixed header lies in one
// buffer, as the readers require.
//
// Thread safety: one thread per blob.
//
//   if (moqmsg::MessageUtil::checkReceivedSize(peer, &message) == 0) {
//       deliver(message);
//   }

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kuwb { class Blob; }
namespace moqit { class ModelDescriptor; }
namespace kyrma { class Allocator; }

namespace moqmsg {

struct MessageUtil {
    // The bytes a received message's fixed header may take, which
    // `checkReceivedSize` gathers into the first buffer.
    static constexpr int k_NORMALISED_HEADER = 56;

    // 0 to keep `*blob` (normalised, trimmed to its announced length), 1 to
    // discard it: shorter than announced, or too short to hold the 4-byte
    // length.  `peer` names the sender in the log; the new first buffer
    // comes from `basicAllocator`.
    static int checkReceivedSize(std::string_view  peer,
                                 kuwb::Blob       *blob,
                                 kyrma::Allocator *basicAllocator = nullptr);

    typedef std::vector<std::pair<std::string, std::string>> TagPairs;

    // Makes `*pairs` the descriptor's tags, (name, value) in map order.
    static void tagsToPairs(TagPairs *pairs, const moqit::ModelDescriptor &descriptor);

    // Makes the descriptor's tags those of `pairs` (a later pair replacing
    // an earlier one of the same name) and clears its cached hashes; the
    // name stays.
    static void pairsToTags(moqit::ModelDescriptor *descriptor, const TagPairs &pairs);
};

}  // namespace moqmsg

#endif
