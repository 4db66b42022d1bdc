// A MOQ update or recap from a peer, cut into blob buffers at points the
// input chooses, validated by moqmsg::MessageReader and walked with every
// iterator; every value is read into a datum, the options are applied both
// ways and the message is printed at each level.  Checks what the reader
// promises: every iterator ends (no step stays in place, none leaves the
// data), and the same message in one buffer reads, walks and prints the
// same.

#include <moqmsg_headerutil.h>
#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>

#include <kemd_datum.h>
#include <kuwb_blob.h>
#include <kuwb_blobbuffer.h>
#include <kyrma_testallocator.h>

#include <fuzz_blobpieces.h>
#include <fuzz_input.h>
#include <fuzz_quietlogging.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fuzz_moq_reader {

namespace {

using fuzz_blobpieces::cutInto;

// Each value as its datum's text; checks the datum is what a read gives.
void readValue(std::ostream &trace, moqmsg::MessageReader &reader, moxu::BlobPosition at)
{
    kyrma::TestAllocator allocator;
    kemd::Datum          datum;
    const int rc = moqmsg::HeaderUtil::readDatum(&datum, reader.scratchStore(), reader.blob(),
                                                 at, &allocator);
    FUZZ_CHECK(rc == 0 || datum.type() == kemd::Datum::e_STRING);
    trace << rc << ":";
    if (datum.type() == kemd::Datum::e_STRING) {
        trace << datum.theString();
    }
    else {
        datum.print(trace, 0, -1);
    }
    trace << "\n";
    kemd::Datum::destroy(datum, &allocator);
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
}

// Walks a byte-counted iterator; no more steps than bytes.
template <class ITERATOR, class VISIT>
void walkValues(ITERATOR it, int limit, VISIT visit)
{
    int steps = 0;
    for (; it.isValid(); it.next()) {
        FUZZ_CHECK(++steps <= limit);
        visit(it);
    }
}

std::string walk(moqmsg::MessageReader &reader)
{
    std::ostringstream trace;
    const int          limit = reader.blob().length() + 1;
    trace << reader.isValid() << " " << reader.numGroups() << "\n";
    if (!reader.isValid()) {
        return trace.str();
    }
    int options = 0;
    for (moqmsg::OptionsIterator option = reader.options(); option.isValid(); option.next()) {
        FUZZ_CHECK(++options <= limit);
        trace << "option " << option.header().optionType << "\n";
        walkValues(moqmsg::ValueIterator(reader.blob(), option.contentPosition(),
                                         option.header().contentLength),
                   limit, [&](const moqmsg::ValueIterator &v) {
                       readValue(trace, reader, v.position());
                   });
    }
    for (bool metadata : {false, true}) {
        moqmsg::PropertyMap map;
        trace << "applied " << reader.applyOptions(&map, metadata) << " " << map.size() << "\n";
    }
    int groups = 0;
    for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
        FUZZ_CHECK(++groups <= limit);
        trace << "group " << group.header().groupId << " " << group.operationsStatus() << "\n";
        walkValues(moqmsg::RecordMapIterator(group), limit,
                   [&](const moqmsg::RecordMapIterator &v) {
                       readValue(trace, reader, v.position());
                   });
        walkValues(moqmsg::DeletesIterator(group), limit,
                   [&](const moqmsg::DeletesIterator &v) {
                       readValue(trace, reader, v.position());
                   });
        const auto ids     = group.recordIdPositions();
        int        columns = 0;
        for (moqmsg::ColumnIterator column(group); column.isValid(); column.next()) {
            FUZZ_CHECK(++columns <= limit);
            trace << "column " << column.fieldId() << "\n";
            walkValues(moqmsg::RecordIterator(column), limit,
                       [&](const moqmsg::RecordIterator &entry) {
                           trace << entry.recordIndex() << " ";
                           if (entry.recordIndex() < ids->size()) {
                               readValue(trace, reader, (*ids)[entry.recordIndex()]);
                           }
                           readValue(trace, reader, entry.valuePosition());
                       });
        }
    }
    for (int level = 0; level < 3; ++level) {
        moqmsg::HeaderUtil::printMessage(trace, reader.blob(), level);
        trace << "\n";
    }
    return trace.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_quietlogging::start();
    if (size > (1u << 16)) {
        return 0;
    }
    FuzzInput        in(data, size);
    const int        numCuts = in.takeByte() % 8;
    std::vector<int> cuts;
    int              at = 0;
    for (int i = 0; i < numCuts; ++i) {
        at += 1 + in.takeByte();
        cuts.push_back(at);
    }
    const std::string message = in.takeRest();
    const kuwb::Blob  split   = cutInto(message, cuts);
    const kuwb::Blob  whole   = cutInto(message, {});
    moqmsg::MessageReader splitReader(split);
    moqmsg::MessageReader wholeReader(whole);
    const std::string     splitTrace = walk(splitReader);
    const std::string     wholeTrace = walk(wholeReader);
    // The readers require the first 8 bytes in the first buffer.
    if (cuts.empty() || cuts[0] >= 8 || int(message.size()) < 8) {
        FUZZ_CHECK(splitTrace == wholeTrace);
    }
    return 0;
}

}  // namespace fuzz_moq_reader
