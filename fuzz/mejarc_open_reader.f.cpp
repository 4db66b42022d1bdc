// The data layer's archive opening on any archive name, with the
// system's own encodings and the file served from memory: the input is a
// archive name ended by a line feed, then the bytes of the file that a
// "file:" archive name opens.  A reader comes exactly for "file:" and a
// path whose bytes begin with one of the three magics, or for any other
// non-empty archive name (XML text); whatever it is, reading item after
// item ends (every position grows, up to the end, or a read fails).

#include <mejarc_archiveopener.h>

#include <tucp_archivefactory.h>
#include <tucp_archivereader.h>

#include <nyqt_archiveitem.h>

#include <fuzz_input.h>
#include <fuzz_memoryfile.h>

#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_mejarc_open_reader {

namespace {

using fuzz_memoryfile::fileBytes;
using fuzz_memoryfile::openInMemory;

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool expectReader(const std::string &archiveName)
{
    if (archiveName.empty()) {
        return false;
    }
    if (archiveName.size() > 5 && startsWith(archiveName, "file:")) {
        return startsWith(fileBytes(), "TUCTLA1#")
               || startsWith(fileBytes(), "TUCKONX1#")
               || startsWith(fileBytes(), "TUCBER1#");
    }
    return true;
}

// Reads every item; positions must grow and stay within the end.
void readAll(tucp::ArchiveReader *reader)
{
    const std::int64_t end = reader->seek(0, tucp::ArchiveReader::e_END);
    FUZZ_CHECK(end >= 0);
    FUZZ_CHECK(0 == reader->seek(0, tucp::ArchiveReader::e_BEGINNING));
    std::int64_t      current = 0;
    nyqt::ArchiveItem item;
    while (current != end) {
        const std::int64_t next = reader->read(&item);
        if (next == 0) {
            return;
        }
        FUZZ_CHECK(next > current && next <= end);
        current = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    const std::string archiveName = in.takeUntil('\n');
    fileBytes()                     = in.takeRest();

    const tucp::ArchiveFactory::StreamOpener previous =
        tucp::ArchiveFactory::setStreamOpener(&openInMemory);
    kyrma::ManagedPtr<tucp::ArchiveReader> reader =
        mejarc::openArchiveReader(archiveName);
    FUZZ_CHECK(bool(reader) == expectReader(archiveName));
    if (reader) {
        readAll(reader.get());
    }
    reader.reset();
    tucp::ArchiveFactory::setStreamOpener(previous);
    return 0;
}

}  // namespace fuzz_mejarc_open_reader
