// The archive reader's loading, run in place, on each file magic followed
// by any bytes, and on any XML archive text.  The first input byte picks
// the form, the rest is the body.  Loading must end: progress strictly
// grows within 1..99, then comes 100 or -1 at most once and last; nothing
// at all for an empty body; after 100 every indexed event has its child
// list and its position, and the archive is open at its start; then every
// event is rebuilt from the archive (an event or an error value, twice the
// same) and its child calls listed.

#include <mejarc_archivereader.h>

#include <mefm_simpleeventdispatcher.h>

#include <tucp_archivefactory.h>
#include <tukb_basictable.h>

#include <fuzz_input.h>
#include <fuzz_memoryfile.h>

#include <kemd_datum.h>
#include <kemd_datumjsonutil.h>
#include <kemd_manageddatum.h>
#include <kemsb_fixedmeminstreambuf.h>
#include <kyrma_managedptr.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fuzz_mejarc_archive_loading {

namespace {

using fuzz_memoryfile::fileBytes;
using fuzz_memoryfile::openInMemory;

// `emptyBody`: 1 it is empty, 0 it is not, -1 unknown.
void checkProgress(const mejarc::ArchiveReader &reader, int emptyBody)
{
    const auto &progress = reader.progressNotified();
    if (emptyBody == 1) {
        FUZZ_CHECK(progress.empty());
        return;
    }
    if (progress.empty()) {
        FUZZ_CHECK(emptyBody == -1);
        return;
    }
    int previous = 0;
    for (std::size_t i = 0; i + 1 < progress.size(); ++i) {
        FUZZ_CHECK(progress[i] > previous && progress[i] < 100);
        previous = progress[i];
    }
    const int last = progress.back();
    FUZZ_CHECK(last == 100 || last == -1 || (last > previous && last < 100));
    FUZZ_CHECK(last == 100 || last == -1);  // loading in place always ends
    if (last == 100) {
        FUZZ_CHECK(reader.archive() != nullptr);
        FUZZ_CHECK(reader.currentPosition() == 0);
        const std::size_t events = std::size_t(reader.events()->numRows());
        FUZZ_CHECK(events == reader.eventPositions().size());
        FUZZ_CHECK(events <= reader.childLists().size());
    }
    else {
        FUZZ_CHECK(reader.archive() == nullptr);
    }
}

std::string printed(const kemd::Datum &datum)
{
    std::string text;
    if (datum.type() == kemd::Datum::e_ERROR) {
        return "error " + std::string(datum.theError().message());
    }
    kemd::DatumJsonUtil::encodeToString(&text, datum);
    return text;
}

void rebuildEvents(mejarc::ArchiveReader *reader)
{
    if (!reader->isLoaded()) {
        return;
    }
    for (int i = 0; i < reader->numEvents(); ++i) {
        kemd::ManagedDatum first;
        kemd::ManagedDatum second;
        const std::string  once = printed(reader->getEvent(&first, i));
        FUZZ_CHECK(once == printed(reader->getEvent(&second, i)));
        kemd::ManagedDatum children;
        reader->getChildEvents(&children, i);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data,
                                      std::size_t         size)
{
    FuzzInput         in(data, size);
    static const char *const k_MAGICS[] = {"TUCTLA1#", "TUCKONX1#", "TUCBER1#"};
    const int         form = in.takeInRange(0, 3);
    const std::string body = in.takeRest();

    mefm::SimpleEventDispatcher dispatcher(
        [](const mefp::EventDispatcher::Event &event) { event(); });
    const tucp::ArchiveFactory::StreamOpener previous =
        tucp::ArchiveFactory::setStreamOpener(&openInMemory);
    if (form < 3) {
        fileBytes() = std::string(k_MAGICS[form]) + body;
        mejarc::ArchiveReader reader(nullptr, nullptr, "file:archive", nullptr,
                                     &dispatcher, nullptr,
                                     mejarc::ArchiveReader::e_SYNCHRONOUS);
        checkProgress(reader, body.empty() ? 1 : 0);
        rebuildEvents(&reader);
        reader.dispose();
    }
    else if (!body.empty()) {
        fileBytes() = body;  // a "file:" text opens the same bytes
        mejarc::ArchiveReader reader(nullptr, nullptr, body, nullptr,
                                     &dispatcher, nullptr,
                                     mejarc::ArchiveReader::e_SYNCHRONOUS);
        checkProgress(reader, -1);
        rebuildEvents(&reader);
        reader.dispose();
    }
    tucp::ArchiveFactory::setStreamOpener(previous);
    return 0;
}

}  // namespace fuzz_mejarc_archive_loading
