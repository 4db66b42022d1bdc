#ifndef INCLUDED_TUZX_TESTSUPPORT_T
#define INCLUDED_TUZX_TESTSUPPORT_T

// What the tests of the expression filters and history plug-ins share: an
// expression environment, tables with named columns and rows of values,
// and a data row over a vector of values.

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>

#include <tukp_columninfo.h>
#include <tukp_datarow.h>
#include <tukp_rowref.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tuzx_testsupport {

// A fresh environment and its root namespace id.
struct Environment {
    std::shared_ptr<tuzz::LumoEnvironment> environment =
        std::make_shared<tuzz::LumoEnvironment>(tuzz::LumoEnvironment::Config());
    int namespaceId = environment->neighborhood().rootNamespaceId();
};

// A basic table with the given column names and rows (each row as many
// values as there are columns).
inline std::unique_ptr<tukb::BasicTable>
makeTable(const std::vector<std::string>              &names,
          const std::vector<std::vector<kemd::Datum>> &rows = {})
{
    auto                          table = std::make_unique<tukb::BasicTable>();
    std::vector<tukp::ColumnInfo> columns;
    for (const std::string &name : names) {
        columns.emplace_back(name, tukp::ColumnType::e_UNKNOWN);
    }
    table->insertCols(0, columns.data(), int(columns.size()));
    table->appendRows(int(rows.size()));
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            table->setValue(int(r), int(c), rows[r][c]);
        }
    }
    return table;
}

inline kemd::Datum num(double value) { return kemd::Datum::createDouble(value); }
inline kemd::Datum nil() { return kemd::Datum::createNull(); }

// `value` as JSON-like text: maps in stored order, integers plainly,
// doubles with "%g", errors as "#error(code)".
inline std::string describe(const kemd::Datum &value)
{
    char number[64];
    switch (value.type()) {
      case kemd::Datum::e_NIL:
        return "null";
      case kemd::Datum::e_INTEGER:
        return std::to_string(value.theInteger());
      case kemd::Datum::e_DOUBLE:
        std::snprintf(number, sizeof number, "%g", value.theDouble());
        return number;
      case kemd::Datum::e_BOOLEAN:
        return value.theBoolean() ? "true" : "false";
      case kemd::Datum::e_STRING:
        return "\"" + std::string(value.theString()) + "\"";
      case kemd::Datum::e_ERROR:
        return "#error(" + std::to_string(value.theError().code()) + ")";
      case kemd::Datum::e_ARRAY: {
        std::string text = "[";
        for (const kemd::Datum &element : value.theArray()) {
            text += (text.size() > 1 ? ", " : "") + describe(element);
        }
        return text + "]";
      }
      case kemd::Datum::e_MAP: {
        std::string text = "{";
        for (const kemd::DatumMapEntry &entry : value.theMap()) {
            text += (text.size() > 1 ? ", \"" : "\"") + std::string(entry.key())
                    + "\": " + describe(entry.value());
        }
        return text + "}";
      }
      default:
        return "?";
    }
}

// A data row over values it owns.
class VectorRow : public tukp::DataRow {
  public:
    explicit VectorRow(const std::vector<kemd::Datum> &values = {})
    {
        set(values);
    }
    void set(const std::vector<kemd::Datum> &values)
    {
        d_values.clear();
        for (const kemd::Datum &value : values) {
            d_values.emplace_back().assign(value);
        }
    }
    const kemd::Datum *value(kemd::ManagedDatum *, int column) const override
    {
        return &d_values[std::size_t(column)].datum();
    }
    int numColumns() const override { return int(d_values.size()); }

  private:
    std::vector<kemd::ManagedDatum> d_values;
};

}  // namespace tuzx_testsupport

#endif
