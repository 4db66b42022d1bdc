// Aggregation view configurations built from the input (objects, arrays,
// strings from the configuration's own vocabulary, numbers, bools) through
// the view's parser over a small base table.  The outcome must be a built
// view or one exception (a configuration text at "<root>" or a reader
// type error), and a failed construction must give back every block it
// took from the view's allocator.

#include <mejx_aggregationview.h>
#include <mejx_basictable.h>

#include <mejpi_testcontext.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_columntype.h>
#include <tukp_table.h>

#include <zuku_datumutil.h>
#include <zukp_scriptobject.h>
#include <zukp_testscriptobject.h>
#include <zukt_conversionexception.h>

#include <meft_objectpath.h>

#include <kemd_datum.h>
#include <kyrma_testallocator.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "support/fuzz_input.h"

namespace fuzz_mejx_aggregationconfig {
namespace {

const char *const k_WORDS[] = {
    "rootSelector", "subgroupOrder", "groupTemplates", "columns", "groupByColumn",
    "groupBy", "groupTemplateId", "index", "name", "defaultTemplate",
    "specialTemplates", "id", "value", "expandByDefault",
    "numHeaderRowsOnCollapse", "headers", "footers", "subgroupSelector",
    "columnOverrides", "column", "sum", "average", "min", "max", "stddev",
    "count", "median", "count_all", "first", "last", "depth", "count_unique",
    "count_unique_all", "node_collapsed", "node_id", "group_id", "expr",
    "constant", "equivalence", "failValue", "weighted_average", "data",
    "weight", "g", "x", "T1", "__nodeDepth", "x + 1", "g == 'A'"};
const int k_NUM_WORDS = int(sizeof k_WORDS / sizeof *k_WORDS);

struct Builder {
    FuzzInput                                            *d_in;
    std::vector<std::unique_ptr<zukp::TestScriptObject>>  d_objects;

    std::string word() { return k_WORDS[d_in->takeInRange(0, k_NUM_WORDS - 1)]; }

    // A value; objects and arrays nest at most `depth` levels.
    kemd::Datum value(int depth, std::string *text)
    {
        const int kind = d_in->takeInRange(0, depth > 0 ? 6 : 3);
        switch (kind) {
          case 0: return kemd::Datum::createInteger(d_in->takeInRange(-2, 4));
          case 1:
            *text = word();
            return kemd::Datum::createStringRef(text->data(), int(text->size()), nullptr);
          case 2: return kemd::Datum::createBoolean(d_in->takeBool());
          case 3: return zuku::DatumUtil::undefined();
          case 4:
          case 5: return object(depth - 1, zukp::ScriptObject::e_OBJECT);
          default: return object(depth - 1, zukp::ScriptObject::e_ARRAY);
        }
    }

    kemd::Datum object(int depth, int kind)
    {
        d_objects.push_back(std::make_unique<zukp::TestScriptObject>(kind));
        zukp::TestScriptObject *made  = d_objects.back().get();
        const int               count = d_in->takeInRange(0, 4);
        for (int i = 0; i < count && d_in->remaining() > 0; ++i) {
            std::string text;
            if (kind == zukp::ScriptObject::e_ARRAY) {
                made->pushElement(value(depth, &text));
            }
            else {
                const std::string key = word();
                made->putField(key, value(depth, &text));
            }
        }
        return zuku::DatumUtil::createScriptObject(made);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput          in(data, size);
    mejpi::TestContext context;
    mejx::BasicTable   base(nullptr, &context, nullptr, "b");
    base.registerWithContext();
    zukp::TestScriptObject baseObject;
    baseObject.setHostedObject(&base);
    tukb::BasicTable *stored = base.basicTable();
    const char *const names[] = {"g", "x"};
    for (int c = 0; c < 2; ++c) {
        tukp::ColumnInfo info(names[c], tukp::ColumnType::e_INT);
        stored->insertCols(c, &info, 1);
    }
    const int rows = in.takeInRange(0, 5);
    for (int r = 0; r < rows; ++r) {
        stored->appendRows(1);
        stored->setValue(r, 0, kemd::Datum::createInteger(r % 2));
        stored->setValue(r, 1, kemd::Datum::createInteger(r));
    }
    Builder builder{&in, {}};
    builder.object(4, zukp::ScriptObject::e_OBJECT);
    zukp::TestScriptObject *configuration = builder.d_objects.front().get();

    kyrma::TestAllocator allocator;
    bool                 built = false;
    try {
        mejx::AggregationView view(nullptr, &context, nullptr, "a", &base,
                                   configuration, nullptr, &allocator);
        view.registerWithContext();
        built = true;
        FUZZ_CHECK(view.transformer() != nullptr);
        FUZZ_CHECK(view.table()->numRows() >= 0);
        view.setNodeExpanded(0, in.takeBool(), in.takeBool());
        view.toggleNodeExpanded(in.takeInRange(0, 4), in.takeBool());
        view.dispose();
    }
    catch (const zukt::ConversionException &exception) {
        FUZZ_CHECK(!built);
        FUZZ_CHECK(exception.path() != nullptr);
        // Configuration texts and most reader errors carry code 1; typed
        // reads of strings carry UNEXPECTED_TYPE (5); a property read of
        // an array where an object belongs is refused by the object (3).
        if (exception.code() != 1 && exception.code() != 3
            && exception.code() != 5) {
            std::fprintf(stderr, "code %d: %.*s\n", exception.code(),
                         int(exception.message().size()), exception.message().data());
        }
        FUZZ_CHECK(exception.code() == 1 || exception.code() == 3
                   || exception.code() == 5);
        FUZZ_CHECK(!exception.message().empty());
    }
    // Built or not, nothing stays behind in the view's allocator.
    FUZZ_CHECK(allocator.numBlocksInUse() == 0);
    return 0;
}

}  // namespace fuzz_mejx_aggregationconfig
