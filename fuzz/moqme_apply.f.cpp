// A received MOQ update or recap, cut into blob buffers at points the input
// chooses, applied by a_moqme::MessageDatumUtil::applyMessage to a small
// indexed table keyed by record id, with a field-column map that places
// some fields, misses others and names one column beyond the table.  Checks
// what the application promises: it never fails in another way than -1
// (invalid message) or -2 (a column outside the table); the table keeps its
// columns; an invalid message changes nothing; and the same message in one
// buffer, when the cut one is read, leaves the same table.  Every record id and deleted id is also
// read with `readValue`: a failure leaves "#MOQERR" and one of its codes.

#include <a_moqme_messagedatumutil.h>

#include <moqmsg_iterators.h>
#include <moqmsg_messagereader.h>

#include <tukb_indexedtable.h>
#include <tukp_columnid.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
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

namespace fuzz_moqme_apply {

namespace {

using fuzz_blobpieces::cutInto;

// "recordId", "groupId", "a", "b", with one row "old" already in it.
void prepare(tukb::IndexedTable *table)
{
    const tukp::ColumnInfo columns[] = {tukp::ColumnInfo("recordId", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("groupId", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("a", tukp::ColumnType::e_ANY),
                                        tukp::ColumnInfo("b", tukp::ColumnType::e_ANY)};
    table->insertCols(0, columns, 4);
    const int row = table->getAddRowNumber(kemd::Datum::createStringRef("old", nullptr));
    table->setValue(row, 2, kemd::Datum::createInteger(1));
}

std::string dump(const tukp::Table &table)
{
    std::ostringstream out;
    for (int r = 0; r < table.numRows(); ++r) {
        for (int c = 0; c < table.numColumns(); ++c) {
            kemd::ManagedDatum value;
            table.getValue(&value, r, c);
            value.datum().print(out, 0, -1);
            out << "|";
        }
        out << "\n";
    }
    return out.str();
}

int apply(tukb::IndexedTable *table, const kuwb::Blob &message, int *unplaced)
{
    static const a_moqme::MessageDatumUtil::FieldColumnMap map{
        {0, 2}, {1, 3}, {2, 0}, {5, 2}, {7, 9}};
    table->beginTransaction();
    const int rc = a_moqme::MessageDatumUtil::applyMessage(unplaced, table, message, map, 1);
    table->endTransaction();
    return rc;
}

void readIds(const kuwb::Blob &blob)
{
    moqmsg::MessageReader reader(blob);
    for (moqmsg::GroupIterator group = reader.groups(); group.isValid(); group.next()) {
        for (moqmsg::DeletesIterator id(group); id.isValid(); id.next()) {
            kyrma::TestAllocator allocator;
            {
                kemd::ManagedDatum value(&allocator);
                const int rc = a_moqme::MessageDatumUtil::readValue(&value, id);
                FUZZ_CHECK(rc == 0 || rc == -2 || rc == -4);
                FUZZ_CHECK(rc == 0
                           || (value.datum().type() == kemd::Datum::e_STRING
                               && value.datum().theString() == "#MOQERR"));
            }
            FUZZ_CHECK(allocator.numBlocksInUse() == 0);
        }
    }
}

}  // close unnamed namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_quietlogging::start();

    if (size > (1u << 16)) {
        return 0;
    }
    // The cuts as the reader's harness takes them, so that its seeds serve.
    FuzzInput        in(data, size);
    std::vector<int> cuts;
    for (int n = in.takeByte() % 8, at = 0; n > 0; --n) {
        at += 1 + in.takeByte();
        cuts.push_back(at);
    }
    const std::string bytes = in.takeRest();

    tukb::IndexedTable cut(tukp::ColumnId("recordId"));
    tukb::IndexedTable whole(tukp::ColumnId("recordId"));
    prepare(&cut);
    prepare(&whole);
    const std::string before = dump(cut);

    int       unplacedCut = 0, unplacedWhole = 0;
    const int rc = apply(&cut, cutInto(bytes, cuts), &unplacedCut);
    FUZZ_CHECK(rc == 0 || rc == -1 || rc == -2);
    FUZZ_CHECK(cut.numColumns() == 4);
    FUZZ_CHECK(unplacedCut >= 0);
    if (rc == -1) {
        FUZZ_CHECK(dump(cut) == before);
    }
    // The reader needs the headers' first bytes in the first buffer, so a
    // cut message may be refused whole; one that is read applies the same.
    const int rcWhole = apply(&whole, cutInto(bytes, {}), &unplacedWhole);
    if (rc != -1) {
        FUZZ_CHECK(rcWhole == rc);
        FUZZ_CHECK(unplacedWhole == unplacedCut);
        FUZZ_CHECK(dump(whole) == dump(cut));
    }
    readIds(cutInto(bytes, cuts));
    return 0;
}

}  // namespace fuzz_moqme_apply
