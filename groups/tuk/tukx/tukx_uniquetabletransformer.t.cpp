#include <tukx_uniquetabletransformer.h>

#include <tukx_buffertabletransformer.h>
#include <tukx_filtertabletransformer.h>
#include <tukx_testtableshadow.h>

#include <tukf_simplefiltercriterion.h>

#include <tukxi_cellupdateset.h>

#include <tukb_basictable.h>

#include <tukpi_testtableobserver.h>

#include <tukp_columnid.h>
#include <tukp_columninfo.h>
#include <tukp_columnorvalue.h>
#include <tukp_tableerror.h>

#include <tukt_datumorderingvisitor.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kivl_attribute.h>
#include <kivl_attributecontext.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>
#include <kyrs_assert.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tukx_uniquetabletransformer_t {
namespace {

using kemd::Datum;
using tukb::BasicTable;
using tukpi::TestTableObserver;
using tukx::UniqueTableTransformer;
using Lines = std::vector<std::string>;

// A base of columns "k" (the key) and "v" (the base row it was made as).
struct Fixture {
    BasicTable            *base;
    UniqueTableTransformer view;
    TestTableObserver      observer;

    static kyrma::ManagedPtr<tukp::Table> make(BasicTable              **raw,
                                               const std::vector<Datum> &keys)
    {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo infos[] = {
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 2);
        table->appendRows(int(keys.size()));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            table->setValue(int(i), 0, keys[i]);
            table->setValue(int(i), 1, Datum::createInteger(int(i)));
        }
        *raw = table.get();
        return kyrma::ManagedPtr<tukp::Table>(std::move(table));
    }

    Fixture(const std::vector<Datum>       &keys,
            int                             keepMode = 0,
            const std::vector<std::string> &names    = {"k"})
    : view(keepMode, names, nullptr, make(&base, keys))
    {
        view.appendObserver(&observer);
    }
    ~Fixture() { view.removeObserver(&observer); }

    // The base rows the view shows, in view order.
    std::vector<int> shown() const
    {
        std::vector<int> rows;
        for (int i = 0; i < view.numRows(); ++i) {
            rows.push_back(view.baseRow(i));
        }
        return rows;
    }
};

Datum key(const char *text)
{
    return Datum::createStringRef(text, int(std::strlen(text)), nullptr);
}

std::vector<Datum> abac()
{
    return {key("a"), key("b"), key("a"), key("c")};
}

TEST(UniqueTableTransformerTest, KeepModesChooseTheRepresentative)
{
    struct Case {
        int              keepMode;
        std::vector<int> shown;
    } cases[] = {{0, {0, 1, 3}}, {1, {1, 2, 3}}};
    for (const Case &c : cases) {
        Fixture f(abac(), c.keepMode);
        EXPECT_TRUE(f.view.isUnique());
        EXPECT_EQ(c.shown, f.shown()) << c.keepMode;
        EXPECT_EQ(2, f.view.numColumns());
        EXPECT_EQ(1, f.view.columnIndex("v"));
        kemd::ManagedDatum result;
        EXPECT_EQ(0, f.view.getValueChecked(&result, 1, 1));
        EXPECT_EQ(c.shown[1], result.datum().theInteger());
        EXPECT_EQ(-1, f.view.getValueChecked(&result, 3, 0));
        EXPECT_EQ(nullptr, f.view.valuePtrChecked(&result, 0, 2));
    }
}

TEST(UniqueTableTransformerTest, DeletingARepresentativeMovesItsGroup)
{
    Fixture f(abac());
    f.base->removeRows(tukt::IndexRange{0, 1});
    EXPECT_EQ((std::vector<int>{0, 1, 2}), f.shown());
    EXPECT_EQ(Lines{"{ version 0 rowMoves [(0, 1, 1)] cellUpdates [(1, 1, 0, 2)] }"},
              f.observer.events())
        << "a now shown by the former row 2, after b";
}

TEST(UniqueTableTransformerTest, KeyChanges)
{
    struct Case {
        const char      *what;
        int              row;
        const char      *key;
        std::vector<int> shown;
        const char      *event;
    } cases[] = {
        {"the only row of b takes a new key: the view row is kept", 1, "d",
         {0, 1, 3}, "{ version 0 cellUpdates [(1, 1, 0, 2)] }"},
        {"the representative of a joins c and shows it: row 2 shows a", 0,
         "c", {0, 1, 2}, nullptr},
        {"a non-representative joins b: nothing to show", 2, "b", {0, 1, 3},
         "{ version 0 }"},
        {"the same key again", 0, "a", {0, 1, 3}, "{ version 0 cellUpdates [(0, 1, 0, 1)] }"},
        {"c's only row joins a, after it", 3, "a", {0, 1}, "{ version 0 rowDeletes [(2, 1)] }"},
    };
    for (const Case &c : cases) {
        Fixture               f(abac());
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        f.base->setValue(c.row, 0, key(c.key));
        std::vector<int> shown;
        for (int i = 0; i < f.view.numRows(); ++i) {
            shown.push_back(f.view.baseRow(i));
        }
        EXPECT_EQ(c.shown, shown) << c.what;
        if (c.event) {
            EXPECT_EQ(Lines{c.event}, f.observer.events()) << c.what;
        }
        EXPECT_EQ("", shadow.failure()) << c.what;
        f.view.removeObserver(&shadow);
    }
}

TEST(UniqueTableTransformerTest, NonKeyChanges)
{
    Fixture f(abac());
    f.base->setValue(3, 1, Datum::createInteger(30));
    f.base->setValue(2, 1, Datum::createInteger(20));
    EXPECT_EQ((Lines{"{ version 0 cellUpdates [(2, 1, 1, 1)] }", "{ version 0 }"}),
              f.observer.events())
        << "a representative's cell, then a hidden row's";
    tukp::TableError error;
    EXPECT_EQ(0, f.view.setValueChecked(&error, 2, 1, Datum::createInteger(7)));
    EXPECT_EQ("7", tukx::TestTableShadow::cellText(*f.base, 3, 1))
        << "writes land in the representative";
    EXPECT_EQ(-1, f.view.setValueChecked(&error, 3, 1, Datum::createInteger(7)));
}

// Transactions of value writes alone (scattered rows, runs of rows, rows
// written twice): the view names the cells of the representatives among
// them at their view rows, as one cell-update set of those cells gives
// them.
TEST(UniqueTableTransformerTest, TransactionsOfValueWritesNameTheShownCellsAsOneSetGivesThem)
{
    std::mt19937      random(605);
    const char *const keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    int               multi  = 0;  // events of more than one rectangle
    for (int round = 0; round < 40; ++round) {
        std::vector<Datum> rowKeys;
        for (int i = 0, n = 1 + int(random() % 40); i < n; ++i) {
            rowKeys.push_back(key(keys[random() % 10]));
        }
        Fixture   f(rowKeys, int(random() % 2));
        const int rows  = f.base->numRows();
        int       value = 1000;
        for (int step = 0; step < 20; ++step) {
            f.observer.clear();
            std::vector<int> written;
            f.base->beginTransaction();
            for (int k = 1 + int(random() % 12); k > 0; --k) {
                const int row = int(random() % unsigned(rows));
                for (int i = 0, run = random() % 4 ? 1 : 1 + int(random() % 4);
                     i < run && row + i < rows; ++i) {
                    f.base->setValue(row + i, 1, Datum::createInteger(++value));
                    written.push_back(row + i);
                }
            }
            f.base->endTransaction();
            // The plain way: each written representative's cell into a set.
            tukxi::CellUpdateSet expected;
            const std::vector<int> shown = f.shown();
            for (const int row : written) {
                for (std::size_t v = 0; v < shown.size(); ++v) {
                    if (shown[v] == row) {
                        expected.add(tukt::CellRange{int(v), 1, 1, 1});
                    }
                }
            }
            std::pmr::vector<tukt::CellRange> rectangles;
            expected.collectUpdates(&rectangles);
            multi += rectangles.size() > 1 ? 1 : 0;
            tukt::TableEvent plain;
            plain.cellUpdates = rectangles;
            std::ostringstream text;
            text << plain;
            ASSERT_EQ(Lines({text.str()}), f.observer.events())
                << "round " << round << " step " << step;
        }
    }
    EXPECT_LT(300, multi) << "many events name several rectangles";
}

TEST(UniqueTableTransformerTest, UnresolvedKeysPassTheBaseThrough)
{
    Fixture f(abac(), 0, {"k", "nope", "k"});
    EXPECT_FALSE(f.view.isUnique());
    EXPECT_EQ(4, f.view.numRows());
    const std::vector<tukt::IndexRange> order = {{2, 2}, {0, 2}};
    f.base->moveRows(order);
    f.base->setValue(0, 0, key("z"));
    EXPECT_EQ((Lines{"{ version 1 rowMoveRanges [(2, 2) (0, 2)] }",
                     "{ version 0 cellUpdates [(0, 1, 0, 1)] }"}),
              f.observer.events())
        << "unchanged, range moves included";

    // The missing column appears: the view becomes unique.
    f.observer.clear();
    const tukp::ColumnInfo nope("nope", tukp::ColumnType::e_INT);
    f.base->insertCols(2, &nope, 1);
    EXPECT_TRUE(f.view.isUnique());
    EXPECT_EQ(1u, f.observer.events().size());
    EXPECT_EQ(4, f.view.numRows()) << "keys z, c, a, b with nil";
}

TEST(UniqueTableTransformerTest, RemovingAKeyColumnSwitchesToPassThrough)
{
    Fixture f(abac());
    f.base->removeCols(tukt::IndexRange{0, 1});
    EXPECT_FALSE(f.view.isUnique());
    EXPECT_EQ(Lines{"{ version 0 columnDeletes [(0, 1)] rowDeletes [(0, 3)] "
                    "rowInserts [(0, 4)] }"},
              f.observer.events());
    EXPECT_EQ(4, f.view.numRows());

    // And back: the key column returns.
    f.observer.clear();
    tukx::TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    const tukp::ColumnInfo k("k", tukp::ColumnType::e_UNKNOWN);
    f.base->insertCols(0, &k, 1);
    EXPECT_TRUE(f.view.isUnique());
    EXPECT_EQ(1, f.view.numRows()) << "every key nil: one group";
    EXPECT_EQ(Lines{"{ version 0 columnInserts [(0, 1)] rowDeletes [(1, 3)] }"},
              f.observer.events());
    EXPECT_EQ("", shadow.failure());
    f.view.removeObserver(&shadow);
}

TEST(UniqueTableTransformerTest, AKeyColumnReplacedInOneEventRegroupsEveryRow)
{
    // The key column goes and a new one of its name comes in one event:
    // every key is nil now, so one group is left.
    Fixture               f(abac());
    tukx::TestTableShadow shadow(&f.view);
    f.view.appendObserver(&shadow);
    const tukp::ColumnInfo k("k", tukp::ColumnType::e_UNKNOWN);
    f.base->beginTransaction();
    f.base->removeCols(tukt::IndexRange{0, 1});
    f.base->insertCols(1, &k, 1);
    f.base->endTransaction();
    EXPECT_TRUE(f.view.isUnique());
    EXPECT_EQ((std::vector<int>{0}), f.shown());
    EXPECT_EQ("", shadow.failure());
    f.view.removeObserver(&shadow);
}

int s_violations = 0;
void countViolation(const char *, const char *file, int)
{
    ++s_violations;
    EXPECT_STREQ("tukx_uniquetabletransformer", file);
}

TEST(UniqueTableTransformerTest, AnInvalidKeepModeIsReportedAtConstruction)
{
    const kyrs::Assert::ViolationHandler previous =
        kyrs::Assert::setViolationHandler(&countViolation);
    s_violations = 0;
    {
        Fixture f(abac(), 7);
        EXPECT_EQ(1, s_violations);
        EXPECT_EQ(0, f.view.keepMode());
        EXPECT_EQ((std::vector<int>{0, 1, 3}), f.shown());
        f.base->setValue(0, 0, key("c"));
        EXPECT_EQ(1, s_violations) << "not again";
    }
    kyrs::Assert::setViolationHandler(previous);
}

TEST(UniqueTableTransformerTest, NaNKeysFormOneGroup)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Fixture      f({Datum::createDouble(nan), Datum::createDouble(1.0),
                    Datum::createDouble(nan), Datum::createDouble(2.0),
                    Datum::createDouble(nan)});
    EXPECT_EQ((std::vector<int>{0, 1, 3}), f.shown());
    f.base->setValue(1, 0, Datum::createDouble(nan));
    f.base->setValue(0, 0, Datum::createDouble(2.0));
    EXPECT_EQ((std::vector<int>{0, 1}), f.shown()) << "2.0 and NaN";
    f.base->setValue(0, 0, Datum::createDouble(nan));
    EXPECT_EQ((std::vector<int>{0, 3}), f.shown());
}

TEST(UniqueTableTransformerTest, ProcessingCarriesTheObjectIdAttribute)
{
    struct Probe : TestTableObserver {
        const void *view = nullptr;
        bool        seen = false;
        void processEvent(const tukp::Table *table,
                          const tukt::TableEvent &event) override
        {
            seen = kivl_AttributeContext::getContext()->hasAttribute(kivl_Attribute(
                "ObjectId", std::int64_t(reinterpret_cast<std::intptr_t>(view))));
            TestTableObserver::processEvent(table, event);
        }
    };
    Fixture f(abac());
    Probe   probe;
    probe.view = &f.view;
    f.view.appendObserver(&probe);
    f.base->setValue(0, 1, Datum::createInteger(3));
    EXPECT_TRUE(probe.seen);
    f.view.removeObserver(&probe);
}

// The representatives a brute force finds: per key, the first (or last)
// row, in base order.
std::vector<int> expectedRows(const tukp::Table &base, int keepMode)
{
    struct Less {
        bool operator()(const kemd::ManagedDatum &a,
                        const kemd::ManagedDatum &b) const
        {
            return tukt::DatumOrderingVisitor::keyLess(a.datum(), b.datum());
        }
    };
    std::map<kemd::ManagedDatum, int, Less> chosen;
    for (int i = 0; i < base.numRows(); ++i) {
        kemd::ManagedDatum cell;
        base.getValue(&cell, i, 0);
        auto found = chosen.find(cell);
        if (found == chosen.end()) {
            chosen.emplace(std::move(cell), i);
        }
        else if (keepMode == 1) {
            found->second = i;
        }
    }
    std::vector<int> rows;
    for (const auto &entry : chosen) {
        rows.push_back(entry.second);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Base rows and columns moved with orders and triples: the key column
// moves too, the groups stay, and a shadow replaying the events equals the
// view.
TEST(UniqueTableTransformerTest, BaseMovesInBothEncodingsAreFollowed)
{
    for (int keepMode = 0; keepMode < 2; ++keepMode) {
        Fixture               f({key("a"), key("b"), key("a"), key("c"),
                                 key("b"), key("a")},
                                keepMode);
        const tukp::ColumnInfo w("w", tukp::ColumnType::e_UNKNOWN);
        f.base->insertCols(2, &w, 1);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        const std::vector<tukt::IndexRange> rowOrder    = {{4, 2}, {0, 2}, {2, 2}};
        const std::vector<tukt::IndexRange> columnOrder = {{1, 2}, {0, 1}};
        f.base->moveRows(rowOrder);
        f.base->moveCols(columnOrder);
        EXPECT_EQ(2, f.view.columnIndex("k")) << "k moved to the end";
        f.base->moveRows(tukt::IndexMove{0, 3, 3});
        f.base->beginTransaction();
        f.base->moveCols(tukt::IndexMove{0, 2, 1});
        f.base->moveRows(rowOrder);
        f.base->setValue(1, 0, key("d"));
        f.base->endTransaction();
        EXPECT_EQ(4, shadow.events());
        EXPECT_EQ("", shadow.failure()) << keepMode;
        EXPECT_EQ(expectedRows(*f.base, keepMode), f.shown()) << keepMode;
        for (const std::string &line : f.observer.events()) {
            EXPECT_EQ(0u, line.find("{ version 0")) << line;
        }
        f.view.removeObserver(&shadow);
    }
}

// Random edits of keys, values, rows (both move encodings) and
// transactions: the view shows what a brute force finds, and a shadow
// replaying its events equals it.
TEST(UniqueTableTransformerTest, RandomEditsAgainstAShadow)
{
    for (int keepMode = 0; keepMode < 2; ++keepMode) {
        Fixture f({key("a"), key("b"), key("a"), key("c"), key("b"), key("d")},
                  keepMode);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        unsigned seed = 11 + keepMode;
        auto     next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound));
        };
        const char *keys[] = {"a", "b", "c", "d", "e"};
        int         transaction = 0;
        for (int step = 0; step < 400 && shadow.failure().empty(); ++step) {
            const int rows = f.base->numRows();
            if (transaction == 0 && next(8) == 0) {
                f.base->beginTransaction();
                transaction = 1 + next(4);
            }
            switch (next(7)) {
              case 0:
                f.base->insertRows(tukt::IndexRange{next(rows + 1), 1 + next(2)});
                break;
              case 1:
                if (rows > 1) {
                    f.base->removeRows(tukt::IndexRange{next(rows), 1});
                }
                break;
              case 2:
                if (rows > 1) {
                    const int cut = 1 + next(rows - 1);
                    const std::vector<tukt::IndexRange> order = {
                        {cut, rows - cut}, {0, cut}};
                    f.base->moveRows(order);
                }
                break;
              case 3:
                if (rows > 1) {
                    f.base->moveRows(tukt::IndexMove{next(rows), rows - 1, 1});
                }
                break;
              case 4:
                if (rows > 0) {
                    f.base->setValue(next(rows), 1, Datum::createInteger(next(9)));
                }
                break;
              default:
                if (rows > 0) {
                    f.base->setValue(next(rows), 0, key(keys[next(5)]));
                }
            }
            if (transaction > 0 && --transaction == 0) {
                f.base->endTransaction();
            }
            if (transaction == 0) {
                ASSERT_EQ(expectedRows(*f.base, keepMode), f.shown())
                    << "step " << step << " mode " << keepMode;
            }
        }
        if (transaction > 0) {
            f.base->endTransaction();
        }
        EXPECT_EQ("", shadow.failure()) << keepMode;
        EXPECT_GT(shadow.events(), 200);
        f.view.removeObserver(&shadow);
    }
}


// Integral keys (INTEGER, INTEGER64 and BOOLEAN, which the key order
// compares as 64-bit integers, so 1 and true are one key) are grouped as
// the key order says, with or without a key of another type among them;
// key updates then follow.
TEST(UniqueTableTransformerTest, IntegralKeysGroupAsTheKeyOrderSays)
{
    const std::int64_t big = std::int64_t(1) << 40;
    const std::vector<Datum> integral = {
        Datum::createInteger(5),           Datum::createInteger64(-big, nullptr),
        Datum::createBoolean(true),        Datum::createInteger(1),
        Datum::createInteger(-3),          Datum::createInteger64(big, nullptr),
        Datum::createInteger(5),           Datum::createBoolean(false),
        Datum::createInteger(0),           Datum::createInteger64(-big, nullptr),
        Datum::createInteger(std::numeric_limits<int>::min())};
    std::vector<Datum> mixed = integral;
    mixed.push_back(key("s"));
    const std::vector<Datum> *lists[] = {&integral, &mixed};
    for (const std::vector<Datum> *keys : lists) {
        for (int keepMode = 0; keepMode < 2; ++keepMode) {
            Fixture f(*keys, keepMode);
            EXPECT_EQ(expectedRows(*f.base, keepMode), f.shown())
                << keepMode << " " << keys->size();
            tukx::TestTableShadow shadow(&f.view);
            f.view.appendObserver(&shadow);
            f.base->setValue(3, 0, Datum::createInteger(0));
            f.base->setValue(0, 0, Datum::createInteger64(big, nullptr));
            EXPECT_EQ(expectedRows(*f.base, keepMode), f.shown()) << keepMode;
            EXPECT_EQ("", shadow.failure());
            f.view.removeObserver(&shadow);
        }
    }
}

// A view built afresh over a copy of `base`'s cells, by `names`.
struct Rebuilt {
    BasicTable            *copy;
    UniqueTableTransformer view;

    static kyrma::ManagedPtr<tukp::Table> make(BasicTable        **raw,
                                               const tukp::Table &base)
    {
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        for (int c = 0; c < base.numColumns(); ++c) {
            table->insertCols(c, &base.columnInfo(c), 1);
        }
        table->appendRows(base.numRows());
        kemd::ManagedDatum cell;
        for (int r = 0; r < base.numRows(); ++r) {
            for (int c = 0; c < base.numColumns(); ++c) {
                base.getValue(&cell, r, c);
                table->setValue(r, c, cell.datum());
            }
        }
        *raw = table.get();
        return kyrma::ManagedPtr<tukp::Table>(std::move(table));
    }

    Rebuilt(const tukp::Table              &base,
            int                             keepMode,
            const std::vector<std::string> &names)
    : view(keepMode, names, nullptr, make(&copy, base))
    {
    }
};

// Random key updates (one cell, or several rows and both columns in one
// transaction), value updates and now and then a row insert, delete or
// move over a table of many rows per key: after every step the view shows
// the rows of a view built afresh, and a shadow replaying the events equals
// it.  Keys over one column and over two; keys of texts, of integers, or
// of integers now and then joined by an equal INTEGER64 or BOOLEAN, or by a
// text (the groups of integer keys are then found in other ways than while
// every key is an INTEGER).
TEST(UniqueTableTransformerTest, RandomKeyUpdatesMatchARebuild)
{
    const std::vector<std::string> oneKey = {"k"};
    const std::vector<std::string> twoKeys = {"v", "k"};
    for (int keepMode = 0; keepMode < 2; ++keepMode) {
      for (const int kind : {0, 1, 2}) {  // texts, integers, mixed
        const bool integers = kind > 0;
        for (const std::vector<std::string> *names : {&oneKey, &twoKeys}) {
            unsigned seed = 29 + 7 * keepMode + int(names->size()) + 100 * kind;
            auto     next = [&](int bound) {
                seed = seed * 1103515245u + 12345u;
                return int((seed >> 8) % unsigned(bound));
            };
            const char        *keys[] = {"a", "b", "c", "d", "e", "f"};
            auto newKey = [&]() {
                if (!integers) {
                    return key(keys[next(6)]);
                }
                // Many keys of few rows: groups empty and come back.
                const int value = next(24);
                switch (kind == 2 ? next(40) : 3) {
                  case 0:
                    return Datum::createInteger64(value, nullptr);
                  case 1:
                    return Datum::createBoolean(value % 2 == 1);
                  case 2:
                    return key(keys[value % 6]);
                  default:
                    return Datum::createInteger(value);
                }
            };
            std::vector<Datum> initial;
            for (int i = 0; i < 60; ++i) {
                initial.push_back(integers ? Datum::createInteger(next(24))
                                           : key(keys[next(6)]));
            }
            Fixture f(initial, keepMode, *names);
            for (int r = 0; r < 60; ++r) {
                f.base->setValue(r, 1, Datum::createInteger(next(3)));
            }
            tukx::TestTableShadow shadow(&f.view);
            f.view.appendObserver(&shadow);
            const std::string what = "mode " + std::to_string(keepMode)
                                     + " keys "
                                     + std::to_string(names->size())
                                     + " kind " + std::to_string(kind);
            for (int step = 0; step < 600; ++step) {
                const int rows = f.base->numRows();
                switch (next(12)) {
                  case 0: {
                    // An inserted row's empty key is a key of another kind:
                    // the integers' row takes one at once.
                    const int at = next(rows + 1);
                    f.base->insertRows(tukt::IndexRange{at, 1});
                    if (kind == 1) {
                        f.base->setValue(at, 0, newKey());
                    }
                  } break;
                  case 1:
                    f.base->removeRows(tukt::IndexRange{next(rows), 1});
                    break;
                  case 2:
                    f.base->moveRows(tukt::IndexMove{0, next(rows), 1});
                    break;
                  case 3:
                  case 4: {
                    // Adjacent rows in one transaction form one rectangle.
                    const int first = next(rows);
                    const int count = std::min(1 + next(4), rows - first);
                    f.base->beginTransaction();
                    for (int r = first; r < first + count; ++r) {
                        f.base->setValue(r, 0, newKey());
                        f.base->setValue(r, 1, Datum::createInteger(next(3)));
                    }
                    f.base->endTransaction();
                  } break;
                  case 5:
                    f.base->setValue(next(rows), 1,
                                     Datum::createInteger(next(3)));
                    break;
                  default:
                    f.base->setValue(next(rows), 0, newKey());
                }
                Rebuilt rebuilt(*f.base, keepMode, *names);
                std::vector<int> expected;
                for (int i = 0; i < rebuilt.view.numRows(); ++i) {
                    expected.push_back(rebuilt.view.baseRow(i));
                }
                ASSERT_EQ(expected, f.shown()) << what << " step " << step;
                ASSERT_EQ("", shadow.failure()) << what << " step " << step;
            }
            EXPECT_GT(shadow.events(), 500) << what;
            f.view.removeObserver(&shadow);
        }
      }
    }
}

// Rows moving back and forth between two keys, many times over: each
// group's representative stays its first (or last) row, the view equals
// one built afresh and a shadow replaying the events equals it.
TEST(UniqueTableTransformerTest, RowsMovingBackAndForthBetweenTwoKeys)
{
    for (int keepMode = 0; keepMode < 2; ++keepMode) {
        std::vector<Datum> initial(30, key("a"));
        std::vector<bool>  isB(30, false);
        Fixture            f(initial, keepMode);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        unsigned seed = 5 + keepMode;
        for (int step = 0; step < 500; ++step) {
            seed = seed * 1103515245u + 12345u;
            const int row = int((seed >> 8) % 30u);
            // Near the ends, where the representatives are, or anywhere
            // (rows that come back are listed again in their group).
            const unsigned where = (seed >> 20) % 3;
            const int      at    = where == 0   ? row
                                   : where == 1 ? row % 4
                                                : 29 - row % 4;
            isB[at] = !isB[at];
            f.base->setValue(at, 0, key(isB[at] ? "b" : "a"));
            Rebuilt          rebuilt(*f.base, keepMode, {"k"});
            std::vector<int> expected;
            for (int i = 0; i < rebuilt.view.numRows(); ++i) {
                expected.push_back(rebuilt.view.baseRow(i));
            }
            ASSERT_EQ(expected, f.shown()) << keepMode << " step " << step;
            ASSERT_EQ("", shadow.failure()) << keepMode << " step " << step;
        }
        f.view.removeObserver(&shadow);
    }
}

// Writes of the key cells of scattered rows, one row or several in one
// transaction (a row now and then written twice, or given the key it has),
// between row inserts, deletes and moves: after every step the view shows
// the rows of a view built afresh, its cells are the base's cells of those
// rows, and a shadow replaying the events equals it.  Keys of integers
// (found through their hash) and of texts; both keep modes.
TEST(UniqueTableTransformerTest, ScatteredKeyWritesMatchARebuild)
{
    struct Case {
        int  keepMode;
        bool integers;
    };
    const Case cases[] = {{0, true}, {1, true}, {0, false}, {1, false}};
    for (const Case &c : cases) {
        unsigned seed = 71 + 13 * c.keepMode + (c.integers ? 5 : 0);
        auto     next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound));
        };
        const char *texts[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
        auto newKey = [&]() {
            const int value = next(8);
            return c.integers ? Datum::createInteger(value) : key(texts[value]);
        };
        std::vector<Datum> initial;
        for (int i = 0; i < 40; ++i) {
            initial.push_back(newKey());
        }
        Fixture               f(initial, c.keepMode);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        const std::string what = "mode " + std::to_string(c.keepMode)
                                 + (c.integers ? " integers" : " texts");
        kemd::ManagedDatum cell;
        for (int step = 0; step < 500; ++step) {
            const int rows = f.base->numRows();
            switch (next(10)) {
              case 0: {
                const int at = next(rows + 1);
                f.base->insertRows(tukt::IndexRange{at, 1});
                f.base->setValue(at, 0, newKey());
              } break;
              case 1:
                if (rows > 2) {
                    f.base->removeRows(tukt::IndexRange{next(rows), 1});
                }
                break;
              case 2:
                f.base->moveRows(tukt::IndexMove{next(rows), next(rows), 1});
                break;
              case 3:
              case 4: {
                f.base->beginTransaction();
                const int writes = 2 + next(4);
                for (int w = 0; w < writes; ++w) {
                    f.base->setValue(next(rows), 0, newKey());
                }
                f.base->endTransaction();
              } break;
              case 5: {
                // The key the row has, written again.
                const int row = next(rows);
                f.base->getValue(&cell, row, 0);
                f.base->setValue(row, 0, cell.datum());
              } break;
              default:
                f.base->setValue(next(rows), 0, newKey());
            }
            Rebuilt          rebuilt(*f.base, c.keepMode, {"k"});
            std::vector<int> expected;
            for (int i = 0; i < rebuilt.view.numRows(); ++i) {
                expected.push_back(rebuilt.view.baseRow(i));
            }
            ASSERT_EQ(expected, f.shown()) << what << " step " << step;
            ASSERT_EQ("", shadow.failure()) << what << " step " << step;
            for (int i = 0; i < f.view.numRows(); ++i) {
                f.view.getValue(&cell, i, 1);
                kemd::ManagedDatum inBase;
                f.base->getValue(&inBase, expected[std::size_t(i)], 1);
                ASSERT_TRUE(cell.datum() == inBase.datum())
                    << what << " step " << step << " row " << i;
            }
        }
        EXPECT_GT(shadow.events(), 400) << what;
        f.view.removeObserver(&shadow);
    }
}

// Many groups (a deep group map) emptied and filled again: a step writes
// every row of one key to other keys in one transaction (its group goes),
// gives a key no row has a row again (a group is made), writes single
// rows, or deletes, inserts or moves a row (the pass over every row drops
// the groups left empty).  After every step the view shows the rows of a
// view built afresh and a shadow replaying the events equals it.  Keys of
// integers and of texts; both keep modes.
TEST(UniqueTableTransformerTest, GroupsEmptiedAndMadeAgainMatchARebuild)
{
    struct Case {
        int  keepMode;
        bool integers;
    };
    const Case cases[] = {{0, true}, {1, true}, {0, false}, {1, false}};
    const int  k_KEYS  = 90;
    std::vector<std::string> texts;
    for (int k = 0; k < k_KEYS; ++k) {
        texts.push_back("key" + std::to_string(k));
    }
    for (const Case &c : cases) {
        unsigned seed = 211 + 17 * c.keepMode + (c.integers ? 3 : 0);
        auto     next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound));
        };
        auto keyOf = [&](int k) {
            return c.integers ? Datum::createInteger(k)
                              : key(texts[std::size_t(k)].c_str());
        };
        std::vector<Datum> initial;
        for (int i = 0; i < 3 * k_KEYS; ++i) {
            initial.push_back(keyOf(i % k_KEYS));
        }
        Fixture               f(initial, c.keepMode);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        const std::string what = "mode " + std::to_string(c.keepMode)
                                 + (c.integers ? " integers" : " texts");
        kemd::ManagedDatum cell;
        // The rows of key `k`, read from the base.
        auto rowsOf = [&](int k) {
            const Datum      wanted = keyOf(k);
            std::vector<int> rows;
            for (int r = 0; r < f.base->numRows(); ++r) {
                f.base->getValue(&cell, r, 0);
                if (cell.datum() == wanted) {
                    rows.push_back(r);
                }
            }
            return rows;
        };
        int emptied = 0, made = 0;
        for (int step = 0; step < 400; ++step) {
            const int rows = f.base->numRows();
            switch (next(8)) {
              case 0:
              case 1:
              case 2: {
                const std::vector<int> members = rowsOf(next(k_KEYS));
                emptied += members.empty() ? 0 : 1;
                f.base->beginTransaction();
                for (int r : members) {
                    f.base->setValue(r, 0, keyOf(next(k_KEYS)));
                }
                f.base->endTransaction();
              } break;
              case 3:
              case 4: {
                const int k = next(k_KEYS);
                made += rowsOf(k).empty() ? 1 : 0;
                f.base->setValue(next(rows), 0, keyOf(k));
              } break;
              case 5:
                f.base->removeRows(tukt::IndexRange{next(rows), 1});
                break;
              case 6: {
                const int at = next(rows + 1);
                f.base->insertRows(tukt::IndexRange{at, 1});
                f.base->setValue(at, 0, keyOf(next(k_KEYS)));
              } break;
              default:
                f.base->moveRows(tukt::IndexMove{next(rows), next(rows), 1});
            }
            Rebuilt          rebuilt(*f.base, c.keepMode, {"k"});
            std::vector<int> expected;
            for (int i = 0; i < rebuilt.view.numRows(); ++i) {
                expected.push_back(rebuilt.view.baseRow(i));
            }
            ASSERT_EQ(expected, f.shown()) << what << " step " << step;
            ASSERT_EQ("", shadow.failure()) << what << " step " << step;
        }
        EXPECT_GT(emptied, 50) << what;
        EXPECT_GT(made, 10) << what;
        f.view.removeObserver(&shadow);
    }
}

// Groups of ten rows giving their rows, one write at a time and in a
// random order, to one group that grows (or, now and then, back to their
// own key): each group loses its representative again and again while its
// heap holds rows that left, and goes when its last row goes.  After every
// write the view shows the rows of a view built afresh and a shadow
// replaying the events equals it.  Integer and text keys; both keep modes.
TEST(UniqueTableTransformerTest, SmallGroupsDrainingIntoOneMatchARebuild)
{
    struct Case {
        int  keepMode;
        bool integers;
    };
    const Case cases[] = {{0, true}, {1, true}, {0, false}, {1, false}};
    const int  k_GROUPS = 12;
    const int  k_ROWS   = 10 * k_GROUPS;
    std::vector<std::string> texts;
    for (int k = 0; k <= k_GROUPS; ++k) {
        texts.push_back("key" + std::to_string(k));
    }
    for (const Case &c : cases) {
        unsigned seed = 307 + 11 * c.keepMode + (c.integers ? 7 : 0);
        auto     next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound));
        };
        auto keyOf = [&](int k) {
            return c.integers ? Datum::createInteger(k)
                              : key(texts[std::size_t(k)].c_str());
        };
        std::vector<Datum> initial;
        for (int r = 0; r < k_ROWS; ++r) {
            initial.push_back(keyOf(r % k_GROUPS));
        }
        Fixture               f(initial, c.keepMode);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        const std::string what = "mode " + std::to_string(c.keepMode)
                                 + (c.integers ? " integers" : " texts");
        // The rows in a random order, each written once to the common key;
        // a write in eight gives an earlier row its own key back.
        std::vector<int> order(k_ROWS);
        for (int r = 0; r < k_ROWS; ++r) {
            order[std::size_t(r)] = r;
        }
        for (int r = k_ROWS - 1; r > 0; --r) {
            std::swap(order[std::size_t(r)], order[std::size_t(next(r + 1))]);
        }
        for (int step = 0; step < k_ROWS; ++step) {
            const int row = order[std::size_t(step)];
            f.base->setValue(row, 0, keyOf(k_GROUPS));
            if (step > 0 && next(8) == 0) {
                const int back = order[std::size_t(next(step))];
                f.base->setValue(back, 0, keyOf(back % k_GROUPS));
            }
            Rebuilt          rebuilt(*f.base, c.keepMode, {"k"});
            std::vector<int> expected;
            for (int i = 0; i < rebuilt.view.numRows(); ++i) {
                expected.push_back(rebuilt.view.baseRow(i));
            }
            ASSERT_EQ(expected, f.shown()) << what << " step " << step;
            ASSERT_EQ("", shadow.failure()) << what << " step " << step;
        }
        EXPECT_LT(f.view.numRows(), k_GROUPS) << what;  // groups went
        f.view.removeObserver(&shadow);
    }
}

// Groups made by the hundred and dropped again, in waves: the rows take
// keys of their own (one write at a time, or a few rows in one
// transaction), then fall back to three keys, then take keys of their own
// from another range, by key updates and (a transaction in five starting
// with a row move) by passes over every row, which renumber the rows'
// entries.  After every event the view shows the rows of a view built
// afresh and a shadow replaying the events equals it.  Integer and text
// keys; both keep modes.
TEST(UniqueTableTransformerTest, GroupsMadeAndDroppedInWavesMatchARebuild)
{
    struct Case {
        int  keepMode;
        bool integers;
    };
    const Case cases[] = {{0, true}, {1, true}, {0, false}, {1, false}};
    const int  k_ROWS  = 200;
    std::vector<std::string> texts;
    for (int k = 0; k < 3 + 2 * k_ROWS; ++k) {
        texts.push_back("key" + std::to_string(k));
    }
    for (const Case &c : cases) {
        unsigned seed = 401 + 13 * c.keepMode + (c.integers ? 5 : 0);
        auto     next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound));
        };
        auto keyOf = [&](int k) {
            return c.integers ? Datum::createInteger(k)
                              : key(texts[std::size_t(k)].c_str());
        };
        std::vector<Datum> initial;
        for (int r = 0; r < k_ROWS; ++r) {
            initial.push_back(keyOf(r % 2));
        }
        Fixture               f(initial, c.keepMode);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        const std::string what = "mode " + std::to_string(c.keepMode)
                                 + (c.integers ? " integers" : " texts");
        // Wave 0: own keys from [3, 3 + rows), one per write; wave 1: keys
        // 0..2; wave 2: own keys from [3 + rows, 3 + 2 rows).
        int most = 0, fewest = k_ROWS;
        for (int wave = 0; wave < 3; ++wave) {
            int fresh = 3 + (wave == 2 ? k_ROWS : 0);
            for (int step = 0; step < k_ROWS;) {
                const int run = next(6) == 0 ? 1 + next(4) : 1;
                f.base->beginTransaction();
                if (next(5) == 0) {
                    f.base->moveRows(
                        tukt::IndexMove{next(k_ROWS), next(k_ROWS), 1});
                }
                for (int k = 0; k < run && step < k_ROWS; ++k, ++step) {
                    f.base->setValue(next(k_ROWS), 0,
                                     wave == 1 ? keyOf(next(3)) : keyOf(fresh++));
                }
                f.base->endTransaction();
                Rebuilt          rebuilt(*f.base, c.keepMode, {"k"});
                std::vector<int> expected;
                for (int i = 0; i < rebuilt.view.numRows(); ++i) {
                    expected.push_back(rebuilt.view.baseRow(i));
                }
                ASSERT_EQ(expected, f.shown())
                    << what << " wave " << wave << " step " << step;
                ASSERT_EQ("", shadow.failure())
                    << what << " wave " << wave << " step " << step;
                most   = std::max(most, f.view.numRows());
                fewest = std::min(fewest, f.view.numRows());
            }
        }
        // Groups came by the hundred and went down to a few.
        EXPECT_GT(most, k_ROWS / 2) << what;
        EXPECT_LT(fewest, 20) << what;
        f.view.removeObserver(&shadow);
    }
}

// The view against one built afresh, cell by cell, after random row inserts
// and deletes, key changes over many keys of few rows (so groups vanish and
// come back), the same key written again (as the
// same INTEGER, or as an equal INTEGER64 or BOOLEAN, which the key order
// ties with it) and writes of other cells, one at a time or a few in one
// transaction; a shadow replaying the events equals the view throughout.
TEST(UniqueTableTransformerTest, GroupsComingAndGoingMatchARebuildCellByCell)
{
    struct Case {
        int      keepMode;
        int      keys;  // distinct key values drawn
        unsigned seed;
    };
    const Case cases[] = {{0, 3, 5}, {1, 3, 6}, {0, 30, 7}, {1, 30, 8}};
    for (const Case &c : cases) {
        std::mt19937       random(c.seed);
        auto               next = [&](int bound) { return int(random() % unsigned(bound)); };
        std::vector<Datum> initial;
        for (int i = 0; i < 40; ++i) {
            initial.push_back(Datum::createInteger(next(c.keys)));
        }
        Fixture               f(initial, c.keepMode);
        tukx::TestTableShadow shadow(&f.view);
        f.view.appendObserver(&shadow);
        kemd::ManagedDatum cell;
        // The key of row `row` again, in one of the forms equal to it.
        auto sameKey = [&](int row) {
            f.base->getValue(&cell, row, 0);
            if (cell.datum().type() != Datum::e_INTEGER) {
                return Datum::createInteger(0);
            }
            const int value = cell.datum().theInteger();
            switch (next(4)) {
              case 0:
                return Datum::createInteger64(value, nullptr);
              case 1:
                if (value == 0 || value == 1) {
                    return Datum::createBoolean(value == 1);
                }
                [[fallthrough]];
              default:
                return Datum::createInteger(value);
            }
        };
        auto write = [&](int row) {
            switch (next(5)) {
              case 0:
                f.base->setValue(row, 1, Datum::createInteger(next(100)));
                break;
              case 1:
              case 2:
                f.base->setValue(row, 0, sameKey(row));
                break;
              default:
                f.base->setValue(row, 0, Datum::createInteger(next(c.keys)));
            }
        };
        for (int step = 0; step < 500; ++step) {
            const int rows = f.base->numRows();
            switch (next(10)) {
              case 0: {
                const int at = next(rows + 1);
                f.base->insertRows(tukt::IndexRange{at, 1});
                f.base->setValue(at, 0, Datum::createInteger(next(c.keys)));
              } break;
              case 1:
                if (rows > 1) {
                    f.base->removeRows(tukt::IndexRange{next(rows), 1});
                }
                break;
              case 2:
                f.base->beginTransaction();
                for (int k = 1 + next(4); k > 0; --k) {
                    write(next(rows));
                }
                f.base->endTransaction();
                break;
              default:
                write(next(rows));
            }
            const std::string where = "seed " + std::to_string(c.seed)
                                      + " step " + std::to_string(step);
            ASSERT_EQ("", shadow.failure()) << where;
            Rebuilt rebuilt(*f.base, c.keepMode, {"k"});
            ASSERT_EQ(rebuilt.view.numRows(), f.view.numRows()) << where;
            ASSERT_EQ(rebuilt.view.numColumns(), f.view.numColumns()) << where;
            kemd::ManagedDatum expected;
            for (int r = 0; r < f.view.numRows(); ++r) {
                ASSERT_EQ(rebuilt.view.baseRow(r), f.view.baseRow(r)) << where;
                for (int col = 0; col < f.view.numColumns(); ++col) {
                    rebuilt.view.getValue(&expected, r, col);
                    f.view.getValue(&cell, r, col);
                    ASSERT_TRUE(cell.datum() == expected.datum())
                        << where << " row " << r << " column " << col;
                }
            }
        }
        EXPECT_GT(shadow.events(), 400) << c.seed;
        f.view.removeObserver(&shadow);
    }
}

// Writes of one row's key (now and then with its value), half of them of
// the key it has (the INTEGER again, an equal INTEGER64 or BOOLEAN, or the
// text again), between real key changes (to few keys, so that rows leave
// and come back), then row inserts and deletes too: a write of the key a
// row has reports the written cells at the row's view row, or nothing when
// the row is not shown; every such write, and every real change, reads the
// base's key cell once; and after every step the view shows the rows and
// cells of a view built afresh.  Tables of fewer than four rows and of
// many; both keep modes; built of INTEGER keys, of integral keys of all
// three kinds (a group's rows then hold other kinds than its key), or of
// those and a text (built by another sort).
TEST(UniqueTableTransformerTest, AKeyWrittenAgainReportsOnlyTheWrittenCell)
{
    enum Initial { e_INTEGERS, e_INTEGRAL, e_WITH_TEXT };
    struct Case {
        int      keepMode;
        int      rows;
        int      keys;
        Initial  initial;
        unsigned seed;
    } cases[] = {{0, 40, 5, e_INTEGERS, 3},    {1, 40, 5, e_INTEGERS, 4},
                 {0, 3, 2, e_INTEGERS, 5},     {1, 2, 2, e_INTEGERS, 6},
                 {0, 120, 30, e_INTEGERS, 7},  {1, 120, 30, e_INTEGERS, 8},
                 {0, 40, 3, e_INTEGRAL, 9},    {1, 40, 3, e_INTEGRAL, 10},
                 {0, 40, 3, e_WITH_TEXT, 11},  {1, 40, 3, e_WITH_TEXT, 12}};
    for (const Case &c : cases) {
        unsigned seed = c.seed;
        auto     next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound));
        };
        std::vector<Datum> initial;
        for (int i = 0; i < c.rows; ++i) {
            const int value = next(c.keys);
            const int kind  = c.initial == e_INTEGERS ? 2 : next(3);
            initial.push_back(kind == 0 ? Datum::createInteger64(value, nullptr)
                              : kind == 1 && value < 2
                                  ? Datum::createBoolean(value == 1)
                                  : Datum::createInteger(value));
        }
        if (c.initial == e_WITH_TEXT) {
            initial[std::size_t(c.rows) / 2] = Datum::createStringRef("t", 1, nullptr);
        }
        Fixture            f(initial, c.keepMode);
        kemd::ManagedDatum old, cell, expected;
        auto sameKeyAs = [&](const Datum &was) {
            int value = 0;
            switch (was.type()) {
              case Datum::e_INTEGER:
                value = was.theInteger();
                break;
              case Datum::e_INTEGER64:
                value = int(was.theInteger64());
                break;
              case Datum::e_BOOLEAN:
                value = was.theBoolean() ? 1 : 0;
                break;
              default:
                return Datum::createStringRef("t", 1, nullptr);
            }
            switch (next(4)) {
              case 0:
                return Datum::createInteger64(value, nullptr);
              case 1:
                if (value == 0 || value == 1) {
                    return Datum::createBoolean(value == 1);
                }
                [[fallthrough]];
              default:
                return Datum::createInteger(value);
            }
        };
        int  againWrites = 0;
        for (int step = 0; step < 600; ++step) {
            const std::string where = "seed " + std::to_string(c.seed)
                                      + " step " + std::to_string(step);
            // Rows come and go only in the second half: the rows' keys as
            // the build found them are written to first.
            const int rows    = f.base->numRows();
            const int kind    = next(20);
            const bool reshape = step >= 300;
            if (reshape && (kind == 0 || rows == 0)) {
                const int at = next(rows + 1);
                f.base->insertRows(tukt::IndexRange{at, 1});
                f.base->setValue(at, 0, Datum::createInteger(next(c.keys)));
            }
            else if (reshape && kind == 1 && rows > 1) {
                f.base->removeRows(tukt::IndexRange{next(rows), 1});
            }
            else {
                const int row = next(rows);
                f.base->getValue(&old, row, 0);
                const Datum written =
                    kind < 11 ? sameKeyAs(old.datum())
                    : kind == 11 ? Datum::createStringRef("t", 1, nullptr)
                                 : Datum::createInteger(next(c.keys));
                const bool again =
                    !tukt::DatumOrderingVisitor::keyLess(written, old.datum())
                    && !tukt::DatumOrderingVisitor::keyLess(old.datum(), written);
                int shownAt = -1;
                for (int i = 0; i < f.view.numRows(); ++i) {
                    if (f.view.baseRow(i) == row) {
                        shownAt = i;
                    }
                }
                // Now and then the row's value in the same transaction: one
                // range of both cells.
                const bool withValue = next(4) == 0;
                f.observer.clear();
                const std::int64_t reads = f.base->statistics()->valuePtrCount;
                f.base->beginTransaction();
                f.base->setValue(row, 0, written);
                if (withValue) {
                    f.base->setValue(row, 1, Datum::createInteger(next(100)));
                }
                f.base->endTransaction();
                EXPECT_EQ(reads + 1, f.base->statistics()->valuePtrCount) << where;
                if (again) {
                    ++againWrites;
                    const std::string event =
                        shownAt < 0 ? "{ version 0 }"
                                    : "{ version 0 cellUpdates [("
                                          + std::to_string(shownAt) + ", 1, 0, "
                                          + (withValue ? "2" : "1") + ")] }";
                    ASSERT_EQ(Lines{event}, f.observer.events()) << where;
                }
            }
            Rebuilt rebuilt(*f.base, c.keepMode, {"k"});
            ASSERT_EQ(rebuilt.view.numRows(), f.view.numRows()) << where;
            for (int r = 0; r < f.view.numRows(); ++r) {
                ASSERT_EQ(rebuilt.view.baseRow(r), f.view.baseRow(r)) << where;
                for (int col = 0; col < f.view.numColumns(); ++col) {
                    rebuilt.view.getValue(&expected, r, col);
                    f.view.getValue(&cell, r, col);
                    ASSERT_TRUE(cell.datum() == expected.datum())
                        << where << " row " << r << " column " << col;
                }
            }
        }
        EXPECT_GT(againWrites, 200) << c.seed;
    }
}

// One-row writes of a single key column against the same writes seen
// through a key of that column and a column of one value: the groups,
// representatives and view rows are the same, and the second view takes
// every write through the handling of several key cells, so the two must
// report the same events.  Writes move rows between groups (most of them
// rows that show no group, into groups that keep showing another row),
// make and drain groups, write a key again, and now and then write an
// INTEGER64 or a text key (the groups are then found by the map) or insert
// or delete a row (a pass over every row).  After every step both views
// show the rows of a view built afresh, and a shadow replaying the first
// view's events equals it.  Both keep modes.
TEST(UniqueTableTransformerTest, OneRowKeyWritesReportWhatAKeyOfTwoColumnsReports)
{
    struct Case {
        int      keepMode;
        int      rows;
        int      keys;
        unsigned seed;
    } cases[] = {{0, 60, 8, 41}, {1, 60, 8, 42}, {0, 300, 30, 43}, {1, 300, 30, 44},
                 {0, 12, 3, 45}, {1, 12, 3, 46}};
    const std::vector<std::string> oneKey = {"k"};
    const std::vector<std::string> twoKeys = {"k", "c"};
    for (const Case &c : cases) {
        unsigned seed = c.seed;
        auto     next = [&](int bound) {
            seed = seed * 1103515245u + 12345u;
            return int((seed >> 8) % unsigned(bound));
        };
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo infos[] = {
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("c", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 3);
        table->appendRows(c.rows);
        for (int r = 0; r < c.rows; ++r) {
            table->setValue(r, 0, Datum::createInteger(next(c.keys)));
            table->setValue(r, 1, Datum::createInteger(r));
            table->setValue(r, 2, Datum::createInteger(0));
        }
        BasicTable *base = table.get();
        // The second view observes the first's base through a copy kept
        // equal by the same writes.
        Rebuilt                twin(*base, c.keepMode, twoKeys);
        UniqueTableTransformer view(c.keepMode, oneKey, nullptr,
                                    kyrma::ManagedPtr<tukp::Table>(std::move(table)));
        TestTableObserver     observer, twinObserver;
        tukx::TestTableShadow shadow(&view);
        view.appendObserver(&observer);
        view.appendObserver(&shadow);
        twin.view.appendObserver(&twinObserver);
        auto shownOf = [](const UniqueTableTransformer &v) {
            std::vector<int> rows;
            for (int i = 0; i < v.numRows(); ++i) {
                rows.push_back(v.baseRow(i));
            }
            return rows;
        };
        kemd::ManagedDatum cell;
        int                hiddenMoves = 0;
        // Writes whose group's view row moves, and writes whose group goes:
        // the events a shown row leaving its group makes.
        int viewRowMoves = 0, groupsDropped = 0;
        for (int step = 0; step < 1200; ++step) {
            const std::string where = "seed " + std::to_string(c.seed) + " step "
                                      + std::to_string(step);
            const int              rows   = base->numRows();
            const std::vector<int> before = shownOf(view);
            const int              row    = next(rows);
            const std::size_t      events = observer.events().size();
            const std::size_t twinEvents  = twinObserver.events().size();
            base->getValue(&cell, row, 0);
            const Datum old = cell.datum();
            Datum       written = Datum::createNull();
            bool        write   = true;  // a key cell (else a row inserted or deleted)
            switch (next(40)) {
              case 0:
                written = Datum::createInteger64(next(c.keys + 2), nullptr);
                break;
              case 1:
                written = key("t");
                break;
              case 2: {
                const int at = next(rows + 1);
                base->insertRows(tukt::IndexRange{at, 1});
                twin.copy->insertRows(tukt::IndexRange{at, 1});
                written = Datum::createInteger(next(c.keys + 2));
                for (BasicTable *t : {base, twin.copy}) {
                    t->setValue(at, 0, written);
                    t->setValue(at, 2, Datum::createInteger(0));
                }
                write = false;
              } break;
              case 3:
                if (rows > 2) {
                    base->removeRows(tukt::IndexRange{row, 1});
                    twin.copy->removeRows(tukt::IndexRange{row, 1});
                    write = false;
                    break;
                }
                [[fallthrough]];
              default:
                // Mostly keys of the first groups: rows gather in a few.
                written = Datum::createInteger(next(4) ? next(c.keys / 2 + 1)
                                                       : next(c.keys + 2));
            }
            if (write) {
                if (step % 7 == 0) {
                    written = old;  // the key written again
                }
                base->setValue(row, 0, written);
                twin.copy->setValue(row, 0, written);
            }
            // A write's event (an inserted row's cells of the second key
            // column make other events there).
            if (write) {
                ASSERT_EQ(events + 1, observer.events().size()) << where;
                ASSERT_EQ(twinEvents + 1, twinObserver.events().size()) << where;
                ASSERT_EQ(twinObserver.events().back(), observer.events().back())
                    << where;
                const std::string &event = observer.events().back();
                viewRowMoves += event.find("rowMoves") != std::string::npos;
                groupsDropped += event.find("rowDeletes") != std::string::npos;
            }
            const std::vector<int> after = shownOf(view);
            if (write && !(written == old)
                && std::find(before.begin(), before.end(), row) == before.end()
                && after == before) {
                ++hiddenMoves;
                ASSERT_EQ("{ version 0 }", observer.events().back()) << where;
            }
            // A view built afresh after every step of a small table, every
            // eighth of a larger one (the two views are compared at every
            // step).
            if (c.rows <= 60 || step % 8 == 0) {
                Rebuilt rebuilt(*base, c.keepMode, oneKey);
                ASSERT_EQ(shownOf(rebuilt.view), after) << where;
            }
            ASSERT_EQ(after, shownOf(twin.view)) << where;
            ASSERT_EQ("", shadow.failure()) << where;
        }
        EXPECT_GT(hiddenMoves, 150) << c.seed;
        EXPECT_GT(viewRowMoves, 50) << c.seed;
        EXPECT_GT(groupsDropped, 0) << c.seed;
        twin.view.removeObserver(&twinObserver);
        view.removeObserver(&shadow);
        view.removeObserver(&observer);
    }
}

// Changes the rows of `base` from inside the next delivery of the view it
// observes, once armed: a row inserted at `insertAt` or removed at
// `removeAt` while the view is still handling the write (or the empty
// event) it took.
class RowChangingObserver : public TestTableObserver {
  public:
    BasicTable *base     = nullptr;
    int         insertAt = -1;
    int         removeAt = -1;

    void processEvent(const tukp::Table *table, const tukt::TableEvent &event) override
    {
        TestTableObserver::processEvent(table, event);
        if (insertAt >= 0) {
            const int at = insertAt;
            insertAt     = -1;  // once: the insert's own event comes here too
            base->insertRows(tukt::IndexRange{at, 1});
        }
        else if (removeAt >= 0) {
            const int at = removeAt;
            removeAt     = -1;
            base->removeRows(tukt::IndexRange{at, 1});
        }
    }
};

// A view whose keys name a column its base lacks passes the base through
// and takes its writes of other cells (and, over a filter, the empty events
// of rows the filter leaves out) without events; an observer of the view
// now and then inserts or removes a base row from inside such a delivery.
// When the missing column comes, the view groups the rows its base has
// then, and its event starts from the row count the base's last event left
// (a count kept from before the delivery's own row change would be stale).
// The column goes and comes again between random writes, row inserts and
// removes.  After every step a shadow replaying the view's events equals
// it and a unique view shows the rows of one built afresh.
TEST(UniqueTableTransformerTest, TakenWritesLeaveTheRowCountABaseEventSet)
{
    struct Case {
        bool     filtered;  // the view over a filter of "w" < 5, else the table
        int      keepMode;
        unsigned seed;
    } cases[] = {{false, 0, 71}, {false, 1, 72}, {true, 0, 73}, {true, 1, 74}};
    const std::vector<std::string> names = {"k", "n"};
    const tukp::ColumnInfo         missing("n", tukp::ColumnType::e_UNKNOWN);
    for (const Case &c : cases) {
        std::mt19937                  random(c.seed);
        kyrma::ManagedPtr<BasicTable> table =
            kyrma::ManagedPtrUtil::make<BasicTable>(nullptr, nullptr);
        const tukp::ColumnInfo infos[] = {
            tukp::ColumnInfo("k", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("v", tukp::ColumnType::e_UNKNOWN),
            tukp::ColumnInfo("w", tukp::ColumnType::e_UNKNOWN)};
        table->insertCols(0, infos, 3);
        table->appendRows(24);
        for (int r = 0; r < 24; ++r) {
            table->setValue(r, 0, Datum::createInteger(int(random() % 5)));
            table->setValue(r, 1, Datum::createInteger(r));
            table->setValue(r, 2, Datum::createInteger(int(random() % 10)));
        }
        BasicTable                    *base = table.get();
        kyrma::ManagedPtr<tukp::Table> viewBase(std::move(table));
        if (c.filtered) {
            auto filter = kyrma::ManagedPtrUtil::make<tukx::FilterTableTransformer>(
                nullptr, nullptr, std::move(viewBase));
            tukp::ColumnOrValue constant;
            constant.setValue(Datum::createInteger(5));
            const tukx::FilterTableTransformer::CriterionPtr criteria[] = {
                std::make_shared<tukf::SimpleFilterCriterion>(
                    tukf::SimpleFilterCriterion::e_LESS_THAN,
                    tukp::ColumnOrValue(tukp::ColumnId("w")), constant, true)};
            filter->setFilterCriterion(
                tukt::Span<tukx::FilterTableTransformer::CriterionPtr>(criteria, 1));
            viewBase = kyrma::ManagedPtr<tukp::Table>(std::move(filter));
        }
        const tukp::Table     *below = viewBase.get();
        UniqueTableTransformer view(c.keepMode, names, nullptr, std::move(viewBase));
        tukx::TestTableShadow  shadow(&view);
        RowChangingObserver    changer;
        changer.base = base;
        view.appendObserver(&shadow);
        view.appendObserver(&changer);
        int comings = 0;  // the column come right after a row change inside a delivery
        for (int step = 0; step < 1000; ++step) {
            const std::string where = "seed " + std::to_string(c.seed) + " step "
                                      + std::to_string(step);
            const int      rows = base->numRows();
            const int      row  = int(random() % unsigned(rows));
            const unsigned pick = random() % 12;
            auto           toggle = [&] {
                if (view.isUnique()) {
                    base->removeCols(tukt::IndexRange{base->columnIndex("n"), 1});
                }
                else {
                    base->insertCols(int(random() % 4u), &missing, 1);
                }
            };
            if (pick < 7 || pick == 11) {
                // A write of "v" (or, now and then, of "k"), taken while the
                // view passes its base through; a row changed inside its
                // delivery at times, the column coming at once after it.
                const bool armed = !view.isUnique() && random() % 2 == 0;
                if (armed && (rows < 12 || random() % 2 == 0)) {
                    changer.insertAt = int(random() % unsigned(rows + 1));
                }
                else if (armed) {
                    changer.removeAt = int(random() % unsigned(rows));
                }
                const char *column = random() % 6 == 0 ? "k" : "v";
                base->setValue(row, base->columnIndex(column),
                               Datum::createInteger(int(random() % 5)));
                changer.insertAt = -1;  // disarmed, whatever the delivery did
                changer.removeAt = -1;
                if (armed && base->numRows() != rows && (pick == 11 || random() % 2 == 0)) {
                    toggle();
                    ++comings;
                }
            }
            else if (pick == 7) {
                base->insertRows(tukt::IndexRange{int(random() % unsigned(rows + 1)), 1});
            }
            else if (pick == 8 && rows > 12) {
                base->removeRows(tukt::IndexRange{row, 1});
            }
            else if (pick == 9) {
                base->setValue(row, base->columnIndex("w"),
                               Datum::createInteger(int(random() % 10)));
            }
            else {
                toggle();
            }
            ASSERT_EQ("", shadow.failure()) << where;
            if (view.isUnique()) {
                Rebuilt          rebuilt(*below, c.keepMode, names);
                std::vector<int> fresh, shown;
                for (int i = 0; i < rebuilt.view.numRows(); ++i) {
                    fresh.push_back(rebuilt.view.baseRow(i));
                }
                for (int i = 0; i < view.numRows(); ++i) {
                    shown.push_back(view.baseRow(i));
                }
                ASSERT_EQ(fresh, shown) << where;
            }
        }
        EXPECT_LT(25, comings) << c.seed;
        view.removeObserver(&changer);
        view.removeObserver(&shadow);
    }
}

}  // namespace
}  // namespace tukx_uniquetabletransformer_t

namespace tukx_uniquetabletransformer_t {
namespace {

// An allocator that fails the `k`-th allocation (counting from 0) and,
// with `failFrom`, every one after it; it counts blocks in use through a
// test allocator.
class FailingAllocator : public kyrma::Allocator {
  public:
    void failAt(int k) { d_countdown = k; d_persistent = false; }
    void failFrom(int k) { d_countdown = k; d_persistent = true; }
    void succeed() { d_countdown = -1; }

    void *allocate(size_type size) override
    {
        if (d_countdown == 0) {
            d_countdown = d_persistent ? 0 : -1;
            throw std::bad_alloc();
        }
        if (d_countdown > 0) {
            --d_countdown;
        }
        return d_counted.allocate(size);
    }

    void deallocate(void *address) override { d_counted.deallocate(address); }

    std::int64_t numBlocksInUse() const { return d_counted.numBlocksInUse(); }
    std::int64_t numMismatches() const { return d_counted.numMismatches(); }

  private:
    kyrma::TestAllocator d_counted;
    int                  d_countdown  = -1;
    bool                 d_persistent = false;
};

// A key text too long to sit in a datum's word (the view clones it into
// a group's key), kept alive for the table's writes of it.
Datum longText(int k)
{
    static std::list<std::string> texts;
    texts.push_back("key number " + std::to_string(k));
    texts.back().resize(300, '.');
    return Datum::createStringRef(texts.back(), nullptr);
}

// The base rows `view` shows, in view order.
std::vector<int> shownRows(const UniqueTableTransformer &view)
{
    std::vector<int> rows;
    for (int i = 0; i < view.numRows(); ++i) {
        rows.push_back(view.baseRow(i));
    }
    return rows;
}

// An allocation failure at any point of the view's handling of a base
// event reaches the writer, and leaves the view in step with its base and
// its observers in step with the view: failing once, the view is rebuilt at
// once and shows what a view built afresh shows; with memory still short,
// it shows no row until the next base event rebuilds it.  Later events,
// the removal of every row and the view's end then free each block once.
// Each edit runs on a fresh view (keys of long texts or of integers, both
// keep modes, over the table or over a buffer of it, whose takes of cells
// call the view's in line) whose allocator fails at the k-th allocation,
// for every k up to the first that lets the event through.
TEST(UniqueTableTransformerTest, AFailureMidwayThroughABaseEventResynchronizes)
{
    struct Edit {
        const char                       *name;
        std::function<void(BasicTable *)> apply;
        int                               failures = 0;  // over every run
    };
    Edit edits[] = {
        {"a shown row's key to an old group", [](BasicTable *b) { b->setValue(0, 0, longText(3)); }},
        {"a hidden row's key to an old group", [](BasicTable *b) { b->setValue(10, 0, longText(3)); }},
        {"a key of a new group", [](BasicTable *b) { b->setValue(0, 0, longText(77)); }},
        {"an integer key of a new group", [](BasicTable *b) { b->setValue(0, 0, Datum::createInteger(500)); }},
        {"an integer key of an old group", [](BasicTable *b) { b->setValue(1, 0, Datum::createInteger(3)); }},
        {"key writes in a transaction", [](BasicTable *b) {
             b->beginTransaction();
             for (int r = 0; r < b->numRows(); r += 3) {
                 b->setValue(r, 0, longText(100 + r));
             }
             for (int r = 1; r < b->numRows(); r += 3) {
                 b->setValue(r, 0, longText(r % 4));
             }
             b->endTransaction();
         }},
        {"rows inserted", [](BasicTable *b) {
             b->beginTransaction();
             b->insertRows(tukt::IndexRange{5, 30});
             for (int r = 5; r < 35; ++r) {
                 b->setValue(r, 0, longText(200 + r % 7));
             }
             b->endTransaction();
         }},
        {"rows removed", [](BasicTable *b) { b->removeRows(tukt::IndexRange{0, 20}); }},
        {"rows moved", [](BasicTable *b) { b->moveRows(tukt::IndexMove{0, 30, 10}); }},
        {"a column inserted and keys written", [](BasicTable *b) {
             b->beginTransaction();
             const tukp::ColumnInfo info("x", tukp::ColumnType::e_UNKNOWN);
             b->insertCols(0, &info, 1);
             for (int r = 0; r < b->numRows(); r += 2) {
                 b->setValue(r, 1, longText(300 + r));
             }
             b->endTransaction();
         }},
        {"the key column replaced", [](BasicTable *b) {
             b->beginTransaction();
             b->removeCols(tukt::IndexRange{0, 1});
             const tukp::ColumnInfo info("k", tukp::ColumnType::e_UNKNOWN);
             b->insertCols(1, &info, 1);
             for (int r = 0; r < b->numRows(); ++r) {
                 b->setValue(r, 1, longText(r % 9));
             }
             b->endTransaction();
         }},
    };
    const std::vector<std::string> names = {"k"};
    int                            dropped = 0;  // cases left showing no row
    for (const bool persistent : {false, true}) {
      for (const bool integers : {false, true}) {
        for (int variant = 0; variant < 3; ++variant) {
          const int  keepMode = variant == 1 ? 1 : 0;
          const bool buffered = variant == 2;
          for (Edit &edit : edits) {
            for (int k = 0;; ++k) {
                const std::string what = std::string(edit.name) + (persistent ? ", from " : ", at ")
                                         + std::to_string(k) + (integers ? ", integers" : ", texts")
                                         + ", mode " + std::to_string(keepMode)
                                         + (buffered ? ", buffered" : "");
                ASSERT_LT(k, 5000) << what << ": never got through";
                FailingAllocator allocator;
                bool             threw = false;
                {
                    std::vector<Datum> keys;
                    for (int i = 0; i < 60; ++i) {
                        keys.push_back(integers ? Datum::createInteger(i % 6) : longText(i % 6));
                    }
                    BasicTable                    *base;
                    kyrma::ManagedPtr<tukp::Table> table = Fixture::make(&base, keys);
                    std::unique_ptr<tukx::BufferTableTransformer> buffer;
                    if (buffered) {
                        buffer = std::make_unique<tukx::BufferTableTransformer>(nullptr,
                                                                                std::move(table));
                        buffer->setSmartUpdates(true);
                        table = kyrma::ManagedPtr<tukp::Table>(buffer.get(), nullptr, nullptr);
                    }
                    UniqueTableTransformer view(keepMode, names, &allocator, std::move(table));
                    tukx::TestTableShadow  shadow(&view);
                    view.appendObserver(&shadow);
                    if (persistent) {
                        allocator.failFrom(k);
                    }
                    else {
                        allocator.failAt(k);
                    }
                    try {
                        edit.apply(base);
                    }
                    catch (const std::bad_alloc &) {
                        threw = true;
                    }
                    allocator.succeed();
                    ASSERT_EQ("", shadow.failure()) << what;
                    const bool shown = !threw || !persistent;
                    if (!shown && view.isUnique() && view.numRows() == 0) {
                        ++dropped;
                    }
                    else {
                        ASSERT_EQ(shownRows(Rebuilt(*base, keepMode, names).view), shownRows(view))
                            << what;
                    }
                    // Later events find the view in step: a write of no key
                    // first (taken from the base without its event while
                    // the view is in step).
                    base->setValue(base->numRows() - 1, base->columnIndex("v"),
                                   Datum::createInteger(-1));
                    ASSERT_EQ(shownRows(Rebuilt(*base, keepMode, names).view), shownRows(view))
                        << what;
                    const int column = base->columnIndex("k");
                    if (column >= 0) {
                        for (int r = 0; r < base->numRows(); r += 5) {
                            base->setValue(r, column, longText(r % 5 + 1));
                        }
                        base->setValue(2, column, Datum::createInteger(2));
                    }
                    base->insertRows(tukt::IndexRange{0, 3});
                    ASSERT_EQ(shownRows(Rebuilt(*base, keepMode, names).view), shownRows(view))
                        << what;
                    base->removeRows(tukt::IndexRange{0, base->numRows()});
                    ASSERT_EQ("", shadow.failure()) << what;
                    EXPECT_EQ(0, view.numRows()) << what;
                    view.removeObserver(&shadow);
                }
                ASSERT_EQ(0, allocator.numBlocksInUse()) << what;
                ASSERT_EQ(0, allocator.numMismatches()) << what;
                if (!threw) {
                    break;
                }
                ++edit.failures;
            }
          }
        }
      }
    }
    // Writes moving a row to an old group of a text key allocate nothing,
    // but those of integer keys (the index of groups by their integers).
    for (const Edit &edit : edits) {
        EXPECT_LT(0, edit.failures) << edit.name << ": never reached the allocator";
    }
    EXPECT_LT(0, dropped) << "no case left the view without rows";
}

}  // namespace
}  // namespace tukx_uniquetabletransformer_t

namespace tukx_uniquetabletransformer_t {
namespace {

// A view made over a base it does not own, whose making fails for want of
// memory (its first grouping's at any request), leaves the base without
// it as an observer and frees what it took: the base's later events reach
// no dead view.
TEST(UniqueTableTransformerTest, AViewWhoseMakingFailsLeavesItsBaseUnobserved)
{
    for (const bool integers : {false, true}) {
        int failures = 0;
        for (int k = 0;; ++k) {
            const std::string what = std::to_string(k) + (integers ? ", integers" : ", texts");
            ASSERT_LT(k, 5000) << what << ": never made";
            FailingAllocator allocator;
            std::vector<Datum> keys;
            for (int i = 0; i < 60; ++i) {
                keys.push_back(integers ? Datum::createInteger(i % 6) : longText(i % 6));
            }
            BasicTable                    *base;
            kyrma::ManagedPtr<tukp::Table> owner = Fixture::make(&base, keys);
            allocator.failAt(k);
            bool made = false;
            try {
                UniqueTableTransformer view(0, {"k"}, &allocator,
                                            kyrma::ManagedPtr<tukp::Table>(base, nullptr, nullptr));
                made = true;
                EXPECT_EQ(6, view.numRows()) << what;
            }
            catch (const std::bad_alloc &) {
            }
            base->setValue(0, 0, Datum::createInteger(7));
            base->removeRows(tukt::IndexRange{0, 5});
            EXPECT_EQ(0, allocator.numBlocksInUse()) << what;
            if (made) {
                break;
            }
            ++failures;
        }
        EXPECT_LT(0, failures) << "the making never reached the allocator";
    }
}

}  // namespace
}  // namespace tukx_uniquetabletransformer_t
