// The prefix criterion (tuks) under fuzzed rows entering, changing their
// path or key, and leaving, as the second sort view drives it.  After every
// step the order it gives (through a merge sort, ties by row number) must
// be the order worked out from the paths and keys alone
// (`tuks::TestSortDriver::prefixOrder`), and `collectAffectedRows` may be
// asked at any time without changing that.

#include <fuzz_input.h>

#include <tuks_prefixsortcriterion.h>
#include <tuks_testsortdriver.h>
#include <tuks_v2simplesortcriterion.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <kemd_datum.h>
#include <kyrma_managedptr.h>
#include <kyrma_testallocator.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_prefixcriterion {

namespace {

const int k_ROWS = 12;

std::string takePath(FuzzInput &in)
{
    static const char alphabet[] = {'a', 'b', '/', '\xC3'};
    std::string       text;
    const int         length = in.takeInRange(0, 5);
    for (int i = 0; i < length; ++i) {
        text += alphabet[in.takeInRange(0, 3)];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput            in(data, size);
    kyrma::TestAllocator allocator;
    tukb::BasicTable     table(&allocator);
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("path", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("key", tukp::ColumnType::e_UNKNOWN)};
    table.insertCols(0, columns, 2);
    const int                numRows = in.takeInRange(1, k_ROWS);
    std::vector<std::string> paths;
    std::vector<int>         keys;
    table.appendRows(numRows);
    for (int row = 0; row < numRows; ++row) {
        paths.push_back(takePath(in));
        keys.push_back(in.takeInRange(0, 3));
        const kemd::Datum cell = kemd::Datum::copyString(paths.back(), &allocator);
        table.setValue(row, 0, cell);
        kemd::Datum::destroy(cell, &allocator);
        table.setValue(row, 1, kemd::Datum::createInteger(keys.back()));
    }
    auto inner = kyrma::ManagedPtrUtil::make<tuks::v2::SimpleSortCriterion>(
        &allocator, &allocator);
    inner->setColumn("key");
    tuks::PrefixSortCriterion criterion(&allocator, std::move(inner));
    criterion.setColumn("path");
    {
        tuks::TestSortDriverV2 driver(&criterion, table, {}, &allocator);
        std::vector<bool>      live(std::size_t(numRows), true);
        const auto before = [&keys](int a, int b) {
            return keys[std::size_t(a)] != keys[std::size_t(b)]
                       ? keys[std::size_t(a)] < keys[std::size_t(b)]
                       : a < b;
        };
        for (int step = 0; step < 40 && in.remaining() > 0; ++step) {
            const int         row = in.takeInRange(0, numRows - 1);
            const std::size_t at  = std::size_t(row);
            switch (in.takeInRange(0, 4)) {
              case 0:
                if (live[at]) {
                    driver.removeRow(row);
                    live[at] = false;
                }
                break;
              case 1:
                keys[at] = in.takeInRange(0, 3);
                if (live[at]) {
                    driver.setValue(row, 1, kemd::Datum::createInteger(keys[at]));
                }
                break;
              case 2:
                driver.affectedRows();
                break;
              default: {
                paths[at] = takePath(in);
                if (live[at]) {
                    const kemd::Datum cell =
                        kemd::Datum::copyString(paths[at], &allocator);
                    driver.setValue(row, 0, cell);
                    kemd::Datum::destroy(cell, &allocator);
                }
              } break;
            }
            FUZZ_CHECK(driver.order()
                       == tuks::TestSortDriver::prefixOrder(paths, live, before));
        }
    }
    // Every row has left: only the root is left, empty.
    FUZZ_CHECK(criterion.root().d_children.empty());
    FUZZ_CHECK(criterion.root().d_rows.empty());
    return 0;
}

}  // namespace fuzz_prefixcriterion
