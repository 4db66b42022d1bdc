/*
 * Serves archive items by name through an index built once from the reader's table of contents. A
 * request is normalised, looked up and, on a hit, read from the archive by item position. Stored
 * names are only folded to lower case while requested ones also lose slashes, so both sides must
 * keep using the same `toLower`.
 */
#include <hlzi_archivebundle.h>

#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>
#include <mefma_taggedallocatorutil.h>
#include <mefp_archivereader.h>

#include <utility>

namespace hlzi {
namespace {

KIVL_LOG_SET_CATEGORY("HLZI.ARCHIVEBUNDLE");

// The C locale's lower case, independent of the process's locale.
char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

ArchiveBundle::ArchiveBundle(kyrma::ManagedPtr<mefp::ArchiveReader> reader,
                             kyrma::Allocator *basicAllocator)
: d_reader(std::move(reader))
, d_archiveItems(mefma::TaggedAllocatorUtil::allocatorFor(
      kyrma::DefaultAllocator::orDefault(basicAllocator), "d_archiveItems"))
{
    d_archiveItems.max_load_factor(1.0f);
    // Without a reader the index stays empty, so `loadItem` returns at the failed lookup and does
    // not touch `d_reader`.
    if (!d_reader) {
        return;
    }
    kemma::LocalSequentialAllocator<512> scratch;
    const int                            count = d_reader->numItems();
    for (int i = 0; i < count; ++i) {
        {
            // `info` lives in an inner block because its name may use `scratch`, and must be gone
            // before `scratch.release()` takes that memory back.
            mefp::ArchiveReader::ItemInfo info{std::pmr::string(&scratch)};
            d_reader->itemInfo(&info, i);
            for (char &c : info.name) {
                c = toLower(c);
            }
            // The key is copied into the map's own allocator, so it outlives `scratch`.
            d_archiveItems.insert_or_assign(info.name,
                                            Item{i, info.size});
        }
        scratch.release();
    }
}

ArchiveBundle::~ArchiveBundle()
{
    d_archiveItems.clear();
    d_reader.reset();
}

void ArchiveBundle::normalizeName(std::pmr::string *result,
                                  std::string_view  name)
{
    result->clear();
    result->reserve(name.size());
    bool afterSlash = true;  // a '/' at the start is dropped too
    for (char c : name) {
        // A '/' is kept only after another character: "//App///Main.js" gives "app/main.js", and
        // "a//" gives "a/".
        if (c == '/') {
            if (afterSlash) {
                continue;
            }
            afterSlash = true;
        }
        else {
            afterSlash = false;
        }
        result->push_back(toLower(c));
    }
}

const ArchiveBundle::Item *ArchiveBundle::find(std::string_view name) const
{
    kemma::LocalSequentialAllocator<512> scratch;
    std::pmr::string                     key(&scratch);
    normalizeName(&key, name);
    const Items::const_iterator it = d_archiveItems.find(key);
    // The pointer stays good because the index does not change between construction and
    // destruction.
    return it == d_archiveItems.end() ? nullptr : &it->second;
}

int ArchiveBundle::loadItem(kuwb::Blob *blob, std::string_view name)
{
    // A missing item is an ordinary answer and is not logged, unlike a failed read.
    const Item *item = find(name);
    if (!item) {
        return -1;
    }
    kemma::LocalSequentialAllocator<512> scratch;
    std::pmr::string                     error(&scratch);
    if (d_reader->readItem(blob, item->d_index, &error) != 0) {
        KIVL_LOG_ERROR << "Failed to load bundle item blob."
                       << "  Location: " << name << ", Error: " << error;
        return -1;
    }
    return 0;
}

bool ArchiveBundle::hasItem(std::string_view name) const
{
    return find(name) != nullptr;
}

}  // namespace hlzi
