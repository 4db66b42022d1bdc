// The XML archive text reader on any text: the input is the inline archive
// text, read segment by segment to the end.  The reader must never crash or
// hang; every read either advances or fails.  The items read, written in
// TLA and read back, give the same bytes when written again (the XML side
// produced items every encoding can carry).

#include <tuca_tlaarchivereader.h>
#include <tuca_tlaarchivewriter.h>
#include <tuca_xmlarchivereader.h>

#include <tucp_archivereader.h>
#include <tucp_archivewriter.h>

#include <nyqt_archiveitem.h>

#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kemsb_memoutstreambuf.h>

#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_xml_archive {

namespace {

typedef std::vector<nyqt::ArchiveItem> Items;

// Reads `reader` to the end or the first failure.
Items readAll(tucp::ArchiveReader *reader, std::size_t length)
{
    Items              items;
    const std::int64_t size = reader->seek(0, tucp::ArchiveReader::e_END);
    FUZZ_CHECK(size == std::int64_t(length));
    FUZZ_CHECK(0 == reader->seek(0, tucp::ArchiveReader::e_BEGINNING));
    std::int64_t at = 0;
    while (at != size) {
        nyqt::ArchiveItem  item;
        const std::int64_t next = reader->read(&item);
        if (next == 0) {
            break;
        }
        FUZZ_CHECK(next > at && next <= size);
        at = next;
        items.push_back(item);
    }
    return items;
}

std::string writeTla(const Items &items)
{
    kemsb::MemOutStreamBuf out;
    {
        tuca::TlaArchiveWriter writer(
            kyrma::ManagedPtr<std::streambuf>(&out, nullptr, nullptr));
        for (const nyqt::ArchiveItem &item : items) {
            FUZZ_CHECK(0 == writer.write(item));
        }
    }
    return std::string(out.data(), out.length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    fuzz_quietlogging::start();
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
                                   tuca::XmlArchiveReader::make(text, nullptr);
    const Items items = readAll(reader.get(), size);

    const std::string written = writeTla(items);
    tuca::TlaArchiveReader tla(
        kyrma::ManagedPtrUtil::make<kemsb::FixedMemInStreamBuf>(
            nullptr, written.data(), written.size()));
    const Items again = readAll(&tla, written.size());
    FUZZ_CHECK(again.size() == items.size());
    FUZZ_CHECK(writeTla(again) == written);
    return 0;
}

}  // namespace fuzz_xml_archive
