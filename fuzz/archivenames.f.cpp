// An archive bundle over an in-memory archive whose item names come from
// the input, then looked up by names from the input.  The input is a count
// of items (first byte, 0 to 15), the item names, each ended by a line
// feed, then the lookups, each ended by a line feed.  Every lookup agrees
// with a plain reference (drop leading and repeated '/', fold 'A' to 'Z',
// the last item of a folded name wins), `hasItem` agrees with `loadItem`,
// and normalising twice changes nothing.

#include <hlzi_archivebundle.h>

#include <fuzz_input.h>

#include <kuwb_blob.h>
#include <kuwb_blobutil.h>
#include <kuwb_pooledblobbufferfactory.h>
#include <kyrma_managedptr.h>
#include <mefp_archivereader.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_archivenames {

namespace {

// Item i holds the text of i.
class NamesReader : public mefp::ArchiveReader {
  public:
    explicit NamesReader(std::vector<std::string> names)
    : d_names(std::move(names))
    {
    }

    int numItems() const override { return int(d_names.size()); }

    void itemInfo(ItemInfo *info, int index) const override
    {
        info->name = d_names[index];
        info->size = std::uint32_t(std::to_string(index).size());
    }

    int openItem(kyrma::ManagedPtr<std::streambuf> *, int, kyrma::Allocator *,
                 std::pmr::string *error) override
    {
        *error = "unused";
        return -1;
    }

    int readItem(kuwb::Blob *blob, int index, std::pmr::string *) override
    {
        FUZZ_CHECK(index >= 0 && index < numItems());
        const std::string text = std::to_string(index);
        blob->removeAll();
        kuwb::BlobUtil::appendBytes(blob, text.data(), int(text.size()));
        return 0;
    }

  private:
    std::vector<std::string> d_names;
};

std::string fold(const std::string &text)
{
    std::string result;
    for (char c : text) {
        result += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return result;
}

std::string reference(const std::string &name)
{
    std::string result;
    for (char c : name) {
        if (c == '/' && (result.empty() || result.back() == '/')) {
            continue;
        }
        result += c;
    }
    return fold(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput                in(data, size);
    const int                count = in.takeInRange(0, 15);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(in.takeUntil('\n'));
    }

    kuwb::PooledBlobBufferFactory factory(16);
    hlzi::ArchiveBundle           bundle(
        kyrma::ManagedPtrUtil::make<NamesReader>(nullptr, names));

    while (in.remaining() > 0) {
        const std::string lookup = in.takeUntil('\n');

        std::pmr::string once, twice;
        hlzi::ArchiveBundle::normalizeName(&once, lookup);
        hlzi::ArchiveBundle::normalizeName(&twice, once);
        FUZZ_CHECK(once == twice);
        FUZZ_CHECK(std::string(once) == reference(lookup));

        int expected = -1;
        for (int i = 0; i < count; ++i) {
            if (fold(names[i]) == reference(lookup)) {
                expected = i;
            }
        }
        kuwb::Blob blob(&factory);
        const int  rc = bundle.loadItem(&blob, lookup);
        FUZZ_CHECK((rc == 0) == (expected >= 0));
        FUZZ_CHECK(bundle.hasItem(lookup) == (rc == 0));
        if (rc == 0) {
            std::string content;
            kuwb::BlobUtil::copyToString(&content, blob);
            FUZZ_CHECK(content == std::to_string(expected));
        }
    }
    return 0;
}

}  // namespace fuzz_archivenames
