#ifndef INCLUDED_FUZZ_BLOBPIECES
#define INCLUDED_FUZZ_BLOBPIECES

// The fuzzer's bytes as a blob of several buffers, so that the readers
// under test meet values that straddle buffer boundaries: cut at positions
// the input chose, or in pieces of one chosen length.  Header only.
//
//   const kuwb::Blob blob = fuzz_blobpieces::chunksOf(bytes, 1 + in.takeByte());

#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace fuzz_blobpieces {

// `bytes` in buffers ending at the increasing `cuts`.
inline kuwb::Blob cutInto(const std::string &bytes, const std::vector<int> &cuts)
{
    kuwb::Blob       blob;
    int              from = 0;
    std::vector<int> ends(cuts);
    ends.push_back(int(bytes.size()));
    for (int end : ends) {
        end = std::min(end, int(bytes.size()));
        if (end <= from) {
            continue;
        }
        std::shared_ptr<char> block(new char[std::size_t(end - from)],
                                    std::default_delete<char[]>());
        bytes.copy(block.get(), std::size_t(end - from), std::size_t(from));
        blob.appendDataBuffer(kuwb::BlobBuffer(block, end - from));
        from = end;
    }
    return blob;
}

// `bytes` in buffers of `chunk` bytes (the last one shorter), `chunk` > 0.
inline kuwb::Blob chunksOf(const std::string &bytes, int chunk)
{
    std::vector<int> cuts;
    for (std::size_t at = std::size_t(chunk); at < bytes.size(); at += std::size_t(chunk)) {
        cuts.push_back(int(at));
    }
    return cutInto(bytes, cuts);
}

}  // namespace fuzz_blobpieces

#endif
