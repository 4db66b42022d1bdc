// A record template definition built from the input (cells, nested
// properties, switch cells with alternatives, literals, expressions taken
// from the input, column bindings by index and by name, logical-row flags
// and counts, secondary marks), compiled by the basic factory, bound to a
// small table, rendered from scratch, updated after a cell write and
// walked by iterators.  Nothing may crash, and the cells an iterator
// yields as changed are a subset of those a full iteration yields.

#include <fuzz_input.h>

#include <tujg_basicrecordtemplatefactory.h>
#include <tujg_cellfilter.h>
#include <tujg_columnset.h>
#include <tujg_recordtemplatecellsink.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>
#include <tukp_columninfo.h>

#include <ryhqiv_neighborhood.h>

#include <kemd_datum.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace fuzz_template_definition {
namespace {

using kemd::Datum;
typedef tujg::RecordTemplatePropertyDefinition Prop;
typedef tujg::RecordTemplateCellDefinition     CellDef;
typedef std::variant<std::monostate, int, std::string> Extra;

const char *const k_TEXTS[] = {"A + 1", "B * 2", "Price", "Qty & Name",
                               "__logicalRowNumber", "1/0", "IF(A > 1, 1, 2)",
                               "Missing + 1", "\"x\""};

std::string takeText(FuzzInput &in)
{
    if (in.takeByte() % 2) {
        return k_TEXTS[in.takeInRange(0, int(sizeof k_TEXTS / sizeof *k_TEXTS) - 1)];
    }
    std::string text = in.takeUntil('\x01');
    return text.substr(0, 64);
}

Prop::List takeProperties(FuzzInput &in, int depth);

Prop takeProperty(FuzzInput &in, int depth)
{
    static const int k_NAMES[] = {1, 2, 79, 80, 110, 120, 147, 5};
    const int        name      = k_NAMES[in.takeInRange(0, 7)];
    Prop             result;
    switch (in.takeInRange(0, 6)) {
      case 0: result = Prop::literal(name, Datum::createInteger(in.takeInRange(-3, 9))); break;
      case 1: result = Prop::literal(name, Datum::createBoolean(in.takeByte() % 2)); break;
      case 2: result = Prop::literal(name, Datum::createDouble(in.takeDouble())); break;
      case 3:
        result = depth < 3 ? Prop::nested(name, takeProperties(in, depth + 1))
                           : Prop::literal(name, Datum::createNull());
        break;
      case 4: {
        const int extra = in.takeInRange(0, 2);
        Extra extraValue;
        if (extra == 1) {
            extraValue = in.takeInRange(-2, 6);
        }
        else if (extra == 2) {
            extraValue = takeText(in);
        }
        const std::string text = in.takeByte() % 4 ? takeText(in) : std::string();
        result                 = Prop::expression(name, text, extraValue);
      } break;
      case 5: result = Prop::column(name, in.takeInRange(-2, 6)); break;
      default:
        result = Prop::column(name, std::string(in.takeByte() % 2 ? "Qty" : "Nope"));
        break;
    }
    result.secondary = in.takeByte() % 5 == 0;
    if (in.takeByte() % 3 == 0) {
        result.writeBackColumn = in.takeInRange(-1, 4);
    }
    return result;
}

Prop::List takeProperties(FuzzInput &in, int depth)
{
    Prop::List list;
    const int  count = in.takeInRange(0, 4);
    for (int i = 0; i < count && in.remaining(); ++i) {
        list.push_back(takeProperty(in, depth));
    }
    return list;
}

CellDef takeCell(FuzzInput &in, int depth)
{
    const int type = in.takeInRange(0, 6);
    if (depth < 2 && in.takeByte() % 4 == 0) {
        std::vector<CellDef::Alternative> alternatives;
        const int                         count = in.takeInRange(0, 3);
        for (int a = 0; a < count && in.remaining(); ++a) {
            CellDef::Alternative alternative;
            const int            cells = in.takeInRange(0, 3);
            for (int c = 0; c < cells && in.remaining(); ++c) {
                alternative.push_back(takeCell(in, depth + 1));
            }
            alternatives.push_back(alternative);
        }
        return CellDef::switchCell(type, takeText(in), alternatives);
    }
    return CellDef::plain(type, takeProperties(in, 0));
}

class NullSink : public tujg::RecordTemplateCellSink {
  public:
    void initCell(int, int, int, tujt::PropertyBag *) override {}
    void setCellProperties(int, int, tujt::PropertyBag *) override {}
};

typedef std::set<std::tuple<int, int, int>> CellSet;

CellSet walk(tujg::RecordTemplateIterator *it)
{
    CellSet cells;
    while (it->next()) {
        const auto &cell = it->cell();
        FUZZ_CHECK(cell.properties() != nullptr);
        cells.emplace(cell.row(), cell.column(), cell.typeIndex());
    }
    return cells;
}

std::shared_ptr<tuzz::LumoEnvironment> &environment()
{
    static std::shared_ptr<tuzz::LumoEnvironment> env =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzInput in(data, size);
    auto     &env  = environment();
    const int rows = in.takeInRange(0, 3);
    tujg::BasicRecordTemplateFactory factory(rows, env->neighborhood().rootNamespaceId(),
                                             nullptr, env);
    const int cells = in.takeInRange(0, 6);
    for (int i = 0; i < cells && in.remaining(); ++i) {
        factory.addCell(in.takeInRange(-1, rows), takeCell(in, 0));
    }

    tukb::BasicTable       table;
    const tukp::ColumnInfo columns[] = {
        tukp::ColumnInfo("Price", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("Qty", tukp::ColumnType::e_UNKNOWN),
        tukp::ColumnInfo("Name", tukp::ColumnType::e_UNKNOWN)};
    table.insertCols(0, columns, 3);
    table.appendRows(3);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            table.setValue(r, c, Datum::createInteger(in.takeInRange(-2, 5)));
        }
    }

    auto t = factory.createTemplate();
    t->setTable(&table);
    const int row = in.takeInRange(-1, 3);
    std::shared_ptr<tujg::RecordTemplate::ValueCache>     values;
    std::shared_ptr<tujg::RecordTemplate::SelectionCache> selection;
    NullSink                                              sink;
    int                                                   records = 0;
    t->updateSelections(&selection, row, 0);
    t->initRecord(&records, &sink, 0, row, &values, selection, 0, true, true);

    const int column = in.takeInRange(0, 2);
    if (row >= 0 && row < 3) {
        table.setValue(row, column, Datum::createInteger(in.takeInRange(-2, 5)));
    }
    const std::uint32_t mask[1] = {1u << (31 - column)};
    t->updateCells(&records, &sink, 0, row, mask, 1, &values, selection, 1, true,
                   in.takeByte() % 2);

    tujg::RecordTemplate::SlotStates states;
    tujg::ColumnSet                  known;
    for (int c = 0; c < 3; ++c) {
        known.insert(c);
    }
    tujg::CellFilter                 filter;
    CellSet                          changed;
    {
        auto it = t->createIterator(0, t->numRecords(), row, mask, 1, &values, selection,
                                    &states, known, 1, filter, "", true, nullptr);
        changed = walk(it.get());
    }
    auto    full = t->createIterator(0, t->numRecords(), row, mask, 1, &values, selection,
                                     &states, known, 1, filter, "", false, nullptr);
    CellSet all  = walk(full.get());
    for (const auto &cell : changed) {
        FUZZ_CHECK(all.count(cell) == 1);
    }
    t->applyEdits(row, 0, in.takeInRange(0, 9),
                  {std::make_shared<tujt::Property>(in.takeInRange(0, 5),
                                                    Datum::createInteger(3))});
    return 0;
}

}  // namespace fuzz_template_definition
