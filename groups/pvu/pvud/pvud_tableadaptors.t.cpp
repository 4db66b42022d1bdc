/*
 * Runs the reader, writer and schema adaptors against small in-memory tables and checks what a COM
 * caller sees: the HRESULT, the out parameters, the table afterwards and the lines recorded on the
 * session. The fixture builds a fresh table for each test, and its two helpers hand out an adaptor
 * holding one reference, which the test gives back with Release. Adaptors come from the fixture's
 * test allocator, so a byte count of zero after the last Release proves that they were freed.
 * Nothing is recorded until the last test raises the context's level.
 */
#include <pvud_tableadaptors.h>

#include <pvud_testsupport.t.h>

#include <tukb_basictable.h>
#include <tukb_nulltable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>

#include <wincom_safearray.h>
#include <wincom_variant.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <kyrma_testallocator.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Log;

// The length comes from SysStringLen rather than from a terminator, so an embedded NUL would not
// cut the text short. A null BSTR has length 0 and gives an empty string.
std::u16string text(BSTR b) { return std::u16string(b ? b : u"", SysStringLen(b)); }

// A reader and a writer over a three-row table of prices and names, made
// in a test allocator.
class TableAdaptorsTest : public ::testing::Test {
  protected:
    // The table is not built on this allocator, so its cells do not show in the byte count, which
    // can reach zero while the table is still alive.
    kyrma::TestAllocator               d_ta;
    tukb::BasicTable                   d_table;
    std::shared_ptr<pvud_test::Context> d_context = std::make_shared<pvud_test::Context>();
    pvud_test::Host                    d_host;

    void SetUp() override
    {
        pvud_test::fill(&d_table, {"Price"}, tukp::ColumnType::e_DOUBLE,
                        {{kemd::Datum::createDouble(1.5)},
                         {kemd::Datum::createDouble(2.5)},
                         {kemd::Datum::createDouble(3.5)}});
        // The two escaped bytes are the UTF-8 form of U+00E4; the second escape ends where it does
        // because m is not a hexadecimal digit.
        const tukp::ColumnInfo any("n\xc3\xa4me", tukp::ColumnType::e_ANY);
        d_table.insertCols(1, &any, 1);
        tukp::TableError error;
        // The value, 2 to the power 40, is beyond 32 bits. It goes to row 1 of the second column,
        // and the cells in rows 0 and 2 stay null.
        kemd::Datum      big = kemd::Datum::createInteger64(std::int64_t(1) << 40, &d_ta);
        d_table.setValueChecked(&error, 1, 1, big);
        // The table keeps its own copy, so the datum is destroyed here through the allocator that
        // made it and leaves nothing in the byte count.
        kemd::Datum::destroy(big, &d_ta);
    }

    pvud::TableReaderComAdaptor *reader()
    {
        auto *adaptor = vibm::ComObjectUtil::create<pvud::TableReaderComAdaptor>(
                   &d_ta, &d_table, "AlgorithmReaderTableAdaptor", "ReaderSource", d_context);
        // A new adaptor starts with no references; this one belongs to the caller, whose single
        // Release destroys the object.
        adaptor->AddRef();
        return adaptor;
    }

    pvud::TableWriterComAdaptor *writer(tukp::Table *table, tuzxa::AlgorithmHost *host)
    {
        auto *adaptor = vibm::ComObjectUtil::create<pvud::TableWriterComAdaptor>(
                          &d_ta, table, "AlgorithmTableAdaptor", "nonManagedOutputTable",
                          host, d_context);
        // The writer is several interfaces at once. The cast picks one of them, and it does not
        // matter which, because they share one count.
        static_cast<ITableWriter *>(adaptor)->AddRef();
        return adaptor;
    }
};

TEST_F(TableAdaptorsTest, CountsAndColumnNames)
{
    pvud::TableReaderComAdaptor *r = reader();
    LONG                         n = 0;
    EXPECT_EQ(S_OK, r->numRows(&n));
    EXPECT_EQ(3, n);
    EXPECT_EQ(S_OK, r->numColumns(&n));
    EXPECT_EQ(2, n);

    BSTR name = nullptr;
    EXPECT_EQ(S_OK, r->columnName(&name, 0));
    EXPECT_EQ(u"Price", text(name));
    SysFreeString(name);
    EXPECT_EQ(S_OK, r->columnName(&name, 1));
    EXPECT_EQ(u"n\u00e4me", text(name)) << "names cross as UTF-8 and round-trip";
    SysFreeString(name);
    for (LONG outside : {LONG(-1), LONG(2)}) {
        // The marker is never followed or freed. It only shows that an out-of-range call leaves
        // the out parameter alone; -1 and 2 lie just outside the two columns.
        BSTR untouched = reinterpret_cast<BSTR>(0x1);
        EXPECT_EQ(S_FALSE, r->columnName(&untouched, outside)) << outside;
        EXPECT_EQ(reinterpret_cast<BSTR>(0x1), untouched);
    }

    struct Case {
        const char16_t *name;
        HRESULT         result;
        // The index starts at -7, which is no column, so finding -7 again after a failure shows
        // that nothing was written.
        LONG            index;
    } cases[] = {{u"Price", S_OK, 0}, {u"price", HRESULT(0x80004005), -7},
                 {u"n\u00e4me", S_OK, 1}, {u"", E_FAIL, -7}};
    for (const Case &c : cases) {
        BSTR wanted = SysAllocString(c.name);
        LONG index  = -7;
        EXPECT_EQ(c.result, r->columnIndex(wanted, &index)) << "case " << (&c - cases);
        EXPECT_EQ(c.index, index) << "case " << (&c - cases);
        SysFreeString(wanted);
    }
    EXPECT_EQ(E_FAIL, r->columnIndex(nullptr, nullptr)) << "a null out pointer";
    r->Release();
    EXPECT_EQ(0, d_ta.numBytesInUse()) << "the last release frees the adaptor";
}

TEST_F(TableAdaptorsTest, ValuesAndTheirRanges)
{
    pvud::TableReaderComAdaptor *r = reader();
    VARIANT                      v;
    VariantInit(&v);
    EXPECT_EQ(S_OK, r->getValue(&v, 2, 0));
    EXPECT_EQ(VT_R8, v.vt);
    EXPECT_EQ(3.5, v.dblVal);

    // The VARIANT is given a recognisable content first, so that the checks after the S_FALSE can
    // tell an untouched value from an emptied one.
    v.vt   = VT_I4;
    v.lVal = 77;
    EXPECT_EQ(S_FALSE, r->getValue(&v, 1, 1)) << "a 64-bit integer has no VARIANT form";
    EXPECT_EQ(VT_I4, v.vt);
    EXPECT_EQ(77, v.lVal);
    EXPECT_EQ(S_OK, r->getValue(&v, 0, 1)) << "an empty cell";
    EXPECT_EQ(VT_EMPTY, v.vt);

    // The table has rows 0 to 2 and columns 0 and 1. Each pair steps just outside in one
    // coordinate and keeps the other valid, so each bound is tested alone.
    const LONG outside[][2] = {{3, 0}, {-1, 0}, {0, 2}, {0, -1}};
    for (const auto &at : outside) {
        EXPECT_EQ(HRESULT(0x80070057), r->getValue(&v, at[0], at[1])) << at[0] << "," << at[1];
    }
    r->Release();
}

TEST_F(TableAdaptorsTest, ColumnValuesAsAnArray)
{
    pvud::TableReaderComAdaptor *r = reader();
    // A start of 3 equals the row count and is refused even when reading to the end, while start 2
    // with count 0 is a valid request for an empty array. Start 1 with count 3 would need row 3,
    // one past the last.
    struct Case {
        LONG column, start, count;
        HRESULT result;
        std::vector<double> expected;  // VT_R8 elements, -1 for VT_EMPTY
    } cases[] = {
        {0, 0, -1, S_OK, {1.5, 2.5, 3.5}},
        {0, 1, 2, S_OK, {2.5, 3.5}},
        {0, 2, 0, S_OK, {}},
        {1, 0, -1, S_OK, {-1, -1, -1}},  // empty and 64-bit cells stay empty
        {0, 3, -1, E_INVALIDARG, {}},
        {0, 1, 3, E_INVALIDARG, {}},
        {0, -1, 1, E_INVALIDARG, {}},
        {2, 0, 1, E_INVALIDARG, {}},
    };
    for (const Case &c : cases) {
        VARIANT v;
        VariantInit(&v);
        ASSERT_EQ(c.result, r->getColumnValues(&v, c.column, c.start, c.count))
            << "case " << (&c - cases);
        if (c.result != S_OK) {
            // A refused read must leave the VARIANT empty, so there is no array to inspect or
            // clear.
            EXPECT_EQ(VT_EMPTY, v.vt) << "case " << (&c - cases);
            continue;
        }
        // This has to be a fatal check: the lines below follow parray, which means something only
        // under this type tag.
        ASSERT_EQ(VT_ARRAY | VT_VARIANT, v.vt);
        LONG lower = -1;
        // SafeArrayGetLBound numbers dimensions from 1, so this asks for the only one.
        SafeArrayGetLBound(v.parray, 1, &lower);
        EXPECT_EQ(0, lower);
        // Also fatal, because the loop below indexes the elements by the expected size.
        ASSERT_EQ(c.expected.size(), v.parray->rgsabound[0].cElements) << "case " << (&c - cases);
        const VARIANT *elements = static_cast<const VARIANT *>(v.parray->pvData);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            // None of the table's prices is negative, so -1 is free to stand for an empty element.
            if (c.expected[i] < 0) {
                EXPECT_EQ(VT_EMPTY, elements[i].vt);
            }
            else {
                EXPECT_EQ(VT_R8, elements[i].vt);
                EXPECT_EQ(c.expected[i], elements[i].dblVal);
            }
        }
        // Clearing the VARIANT destroys the array together with its elements.
        VariantClear(&v);
    }

    // With no rows, even start 0 lies past the end, just as start 3 does for the three-row table.
    tukb::BasicTable empty;
    pvud_test::fill(&empty, {"x"}, tukp::ColumnType::e_INT, {});
    auto *e = vibm::ComObjectUtil::create<pvud::TableReaderComAdaptor>(
                          &d_ta, &empty, "AlgorithmReaderTableAdaptor", "ReaderSource", d_context);
    e->AddRef();
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(E_INVALIDARG, e->getColumnValues(&v, 0, 0, -1)) << "an empty table too";
    e->Release();
    r->Release();
}

TEST_F(TableAdaptorsTest, InterfacesEachAdaptorAnswers)
{
    pvud::TableReaderComAdaptor *r = reader();
    // All three adaptors refer to the same table at once, which works because none of them owns
    // it.
    pvud::TableWriterComAdaptor *w = writer(&d_table, nullptr);
    auto *s = vibm::ComObjectUtil::create<pvud::TableSchemaReaderComAdaptor>(&d_ta, &d_table);
    s->AddRef();
    struct Case {
        IUnknown  *object;
        const IID *iid;
        HRESULT    result;
    } cases[] = {
        {static_cast<ITableReader *>(r), &IID_IUnknown, S_OK},
        {static_cast<ITableReader *>(r), &IID_ITableReader, S_OK},
        {static_cast<ITableReader *>(r), &IID_ITableWriter, E_NOINTERFACE},
        {static_cast<ITableWriter *>(w), &IID_IUnknown, S_OK},
        {static_cast<ITableWriter *>(w), &IID_ITableReader, S_OK},
        {static_cast<ITableWriter *>(w), &IID_ITableWriter, S_OK},
        {static_cast<ITableWriter *>(w), &IID_IMutableTableView, S_OK},
        {static_cast<ITableWriter *>(w), &IID_ITableSchemaReader, HRESULT(0x80004002)},
        {static_cast<ITableSchemaReader *>(s), &IID_IUnknown, S_OK},
        {static_cast<ITableSchemaReader *>(s), &IID_ITableSchemaReader, S_OK},
        {static_cast<ITableSchemaReader *>(s), &IID_ITableReader, E_NOINTERFACE},
    };
    for (const Case &c : cases) {
        // The out pointer starts non-null, so a null afterwards shows that a refused
        // QueryInterface reset it.
        void *out = reinterpret_cast<void *>(0x1);
        EXPECT_EQ(c.result, c.object->QueryInterface(*c.iid, &out)) << "case " << (&c - cases);
        if (c.result == S_OK) {
            // Each successful QueryInterface adds a reference. Without this Release the objects
            // would outlive the test's own releases and the final byte count would not be zero.
            static_cast<IUnknown *>(out)->Release();
        }
        else {
            EXPECT_EQ(nullptr, out);
        }
    }
    // Both reader interfaces of the writer read the same table.
    ITableReader *asReader = nullptr;
    w->QueryInterface(IID_ITableReader, reinterpret_cast<void **>(&asReader));
    LONG viaReader = 0, viaWriter = 0;
    asReader->numRows(&viaReader);
    static_cast<ITableWriter *>(w)->numRows(&viaWriter);
    EXPECT_EQ(3, viaReader);
    EXPECT_EQ(3, viaWriter);
    // One reference comes from the writer helper and one from the QueryInterface for the reader
    // interface.
    EXPECT_EQ(2, w->refCount()) << "one count shared by every interface";
    asReader->Release();

    LONG columns = 0;
    EXPECT_EQ(S_OK, s->numColumns(&columns));
    EXPECT_EQ(2, columns);
    BSTR name = nullptr;
    EXPECT_EQ(S_OK, s->columnName(&name, 0));
    EXPECT_EQ(u"Price", text(name));
    SysFreeString(name);
    EXPECT_EQ(S_FALSE, s->columnName(&name, 2));

    s->Release();
    static_cast<ITableWriter *>(w)->Release();
    r->Release();
    // Zero is reached only once all three adaptors are gone, whichever interface their last
    // Release went through.
    EXPECT_EQ(0, d_ta.numBytesInUse());
}

TEST_F(TableAdaptorsTest, SetValueWritesConvertedOrNullAndReportsTheStatus)
{
    pvud::TableWriterComAdaptor *w = writer(&d_table, &d_host);
    ITableWriter                *i = w;
    EXPECT_EQ(S_OK, i->beginTransaction());
    EXPECT_EQ(1, d_host.outputUpdates) << "transactions go through the host";

    VARIANT value;
    VariantInit(&value);
    value.vt     = VT_R8;
    value.dblVal = 9.25;
    // Starts at a value that is neither 0 nor -1, so the check after the call proves that the
    // status was written.
    LONG status  = 77;
    EXPECT_EQ(S_OK, i->setValue(&status, 0, 0, &value));
    EXPECT_EQ(0, status);
    kemd::ManagedDatum cell;
    d_table.getValue(&cell, 0, 0);
    EXPECT_EQ(9.25, cell.datum().theDouble());

    // VT_UNKNOWN has no datum form. The cell held 2.5 before, so reading null from it shows that
    // the call wrote and did not skip the cell.
    value.vt      = VT_UNKNOWN;
    value.punkVal = nullptr;
    EXPECT_EQ(S_OK, i->setValue(&status, 1, 0, &value));
    EXPECT_EQ(0, status);
    d_table.getValue(&cell, 1, 0);
    EXPECT_EQ(kemd::Datum::e_NIL, cell.datum().type()) << "an unconvertible VARIANT writes null";

    // Row 5 is outside the three rows, so the table refuses the write. The HRESULT stays S_OK, and
    // a caller that ignores the status would miss the failure.
    value.vt = VT_I4;
    EXPECT_EQ(S_OK, i->setValue(&status, 5, 0, &value)) << "the table's status tells";
    EXPECT_EQ(-1, status);
    EXPECT_EQ(S_OK, i->endTransaction());
    EXPECT_EQ(1, d_host.outputUpdateEnds);
    i->Release();

    // Without a host the table's own transaction is used.
    pvud::TableWriterComAdaptor *own = writer(&d_table, nullptr);
    static_cast<ITableWriter *>(own)->beginTransaction();
    EXPECT_TRUE(d_table.isTransactionActive());
    static_cast<ITableWriter *>(own)->endTransaction();
    EXPECT_FALSE(d_table.isTransactionActive());
    static_cast<ITableWriter *>(own)->Release();
}

TEST_F(TableAdaptorsTest, ShapeOperationsOnTheOutputTable)
{
    pvud::TableWriterComAdaptor *w     = writer(&d_table, nullptr);
    IMutableTableView           *shape = w;
    // Row 3 equals the row count, so the two rows are appended after the last one.
    EXPECT_EQ(S_OK, shape->insertRows(3, 2));
    EXPECT_EQ(5, d_table.numRows());
    // The destination is counted before the move. Taking out row 0 shifts the rows behind it up by
    // one, so a move to 3 leaves the value in row 2.
    EXPECT_EQ(S_OK, shape->moveRows(0, 1, 3));  // 1.5 goes before old row 3
    kemd::ManagedDatum cell;
    d_table.getValue(&cell, 2, 0);
    EXPECT_EQ(1.5, cell.datum().theDouble());
    // The rows now hold 2.5, 3.5, 1.5 and the two added ones, so removing two from row 3 brings
    // back the count of three.
    EXPECT_EQ(S_OK, shape->removeRows(3, 2));
    EXPECT_EQ(3, d_table.numRows());

    // The second member is the column type as an integer: the checks below find 1 stored as e_INT
    // and 3 as e_STRING.
    ColumnHeaderRecord headers[] = {{SysAllocString(u"qty"), 1}, {nullptr, 3}};
    EXPECT_EQ(S_OK, shape->insertColumns(0, headers, 2));
    // The name is freed before the table is examined, so the column must hold its own copy.
    SysFreeString(headers[0].name);
    ASSERT_EQ(4, d_table.numColumns());
    EXPECT_EQ("qty", d_table.columnInfo(0).name);
    EXPECT_EQ(tukp::ColumnType::e_INT, d_table.columnInfo(0).type);
    EXPECT_EQ("", d_table.columnInfo(1).name) << "a null name is empty";
    EXPECT_EQ(tukp::ColumnType::e_STRING, d_table.columnInfo(1).type);
    // The columns are qty, the unnamed one, Price and the umlaut name. Moving column 2 to the
    // front gives Price, qty, unnamed, umlaut name, and the removal below then takes out the two
    // added ones.
    EXPECT_EQ(S_OK, shape->moveColumns(2, 1, 0));
    EXPECT_EQ("Price", d_table.columnInfo(0).name);
    EXPECT_EQ(S_OK, shape->removeColumns(1, 2));
    EXPECT_EQ(2, d_table.numColumns());

    // Ranges outside the table are refused before they reach it.
    EXPECT_EQ(E_INVALIDARG, shape->removeRows(2, 5));
    EXPECT_EQ(E_INVALIDARG, shape->insertRows(-1, 1));
    EXPECT_EQ(E_INVALIDARG, shape->moveRows(0, 1, 9));
    EXPECT_EQ(E_INVALIDARG, shape->removeColumns(-1, 1));
    // Columns 1 and 2 are asked for but the table ends at column 1; the destination 0 by itself
    // would be valid.
    EXPECT_EQ(E_INVALIDARG, shape->moveColumns(1, 2, 0));
    EXPECT_EQ(E_INVALIDARG, shape->insertColumns(0, nullptr, 1));
    // The refused calls must have changed nothing, so both counts are as before.
    EXPECT_EQ(3, d_table.numRows());
    EXPECT_EQ(2, d_table.numColumns());
    static_cast<ITableWriter *>(w)->Release();

    tukb::NullTable              fixed;
    pvud::TableWriterComAdaptor *cannot = writer(&fixed, nullptr);
    // A table that is not a mutable one leaves this pointer null, and each shape operation below
    // then answers E_FAIL.
    EXPECT_EQ(nullptr, cannot->mutableTable());
    IMutableTableView *view = cannot;
    EXPECT_EQ(E_FAIL, view->removeRows(0, 1));
    EXPECT_EQ(E_FAIL, view->insertRows(0, 1));
    EXPECT_EQ(E_FAIL, view->moveRows(0, 1, 0));
    EXPECT_EQ(E_FAIL, view->insertColumns(0, headers, 0));
    EXPECT_EQ(E_FAIL, view->removeColumns(0, 1));
    EXPECT_EQ(E_FAIL, view->moveColumns(0, 1, 0));
    static_cast<ITableWriter *>(cannot)->Release();
}

TEST_F(TableAdaptorsTest, ConstructionAndCallsAreRecorded)
{
    // The level is set before the reader is made, since the construction itself is one of the
    // recorded calls.
    d_context->setLevel(2);
    pvud::TableReaderComAdaptor *r = reader();
    LONG                         n = 0;
    r->numRows(&n);
    VARIANT v;
    VariantInit(&v);
    r->getValue(&v, 0, 0);
    BSTR name = SysAllocString(u"Price");
    r->columnIndex(name, &n);
    // Column 5 does not exist, so name keeps the string allocated above and the next line frees
    // that one. In the log this call shows its argument but no result.
    r->columnName(&name, 5);
    SysFreeString(name);
    // Taking the log also empties it, so each expectation covers only the calls since the previous
    // one. The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((Log{"begin 1 AlgorithmReaderTableAdaptor 1", "string 'name' ReaderSource",
                   "release", "end call",
                   "begin 1 numRows 0", "int 'value' 3", "release", "end call",
                   "begin 1 getValue 0", "int 'row' 0", "int 'column' 0", "double 'value' 1.5",
                   "release", "end call",
                   "begin 1 columnIndex 0", "string 'name' Price", "release", "end call",
                   "begin 1 columnName 0", "int 'column' 5", "release", "end call"}),
              d_context->takeLog());

    d_context->setLevel(3);
    // Two rows are read, hence two getValue entries; at this level they come without arguments or
    // values.
    r->getColumnValues(&v, 0, 0, 2);
    VariantClear(&v);
    EXPECT_EQ((Log{"begin 1 getValue 5", "end call", "begin 1 getValue 5", "end call"}),
              d_context->takeLog())
        << "each cell of a column read is recorded as a read";

    // Back to the detailed level before the writer is made. It is the second adaptor on this
    // context, so its lines carry node id 2.
    d_context->setLevel(2);
    pvud::TableWriterComAdaptor *w = writer(&d_table, nullptr);
    VARIANT value;
    VariantInit(&value);
    value.vt   = VT_I4;
    value.lVal = 4;
    LONG status = 0;
    static_cast<ITableWriter *>(w)->setValue(&status, 1, 0, &value);
    // The log names the destination first, then the source and the count, which is not the order
    // of the call's parameters.
    static_cast<IMutableTableView *>(w)->moveRows(0, 1, 2);
    EXPECT_EQ((Log{"begin 2 AlgorithmTableAdaptor 1", "string 'name' nonManagedOutputTable",
                   "release", "end call",
                   "begin 2 setValue 0", "int 'row' 1", "int 'column' 0", "int 'value' 4",
                   "release", "end call",
                   "begin 2 moveRows 0", "int 'destination' 2", "int 'source' 0", "int 'count' 1",
                   "release", "end call"}),
              d_context->takeLog());

    d_context->setLevel(0);
    r->numRows(&n);
    EXPECT_TRUE(d_context->takeLog().empty()) << "other levels record nothing";
    static_cast<ITableWriter *>(w)->Release();
    r->Release();
}

}  // close unnamed namespace
