#ifndef INCLUDED_BENCHSUPPORT_SQLITETABLE
#define INCLUDED_BENCHSUPPORT_SQLITETABLE

// An in-memory SQLite database of one table "t" with an INTEGER and a REAL
// column, filled in one transaction: the anchor of the data-layer
// benchmarks that set a live view beside the same query.  Header only, for
// the benchmarks that link SQLite themselves.
//
//   benchsupport::SqliteTable table("c", ints, "d", reals);
//   sqlite3_stmt *select = table.prepare("SELECT rowid FROM t WHERE c = 5");
//   benchsupport::SqliteTable::rowids(select, &out);

#include <sqlite3.h>

#include <cstddef>
#include <string>
#include <vector>

namespace benchsupport {

class SqliteTable {
  public:
    // The table t(`intColumn` INTEGER, `realColumn` REAL), one row per
    // element of `ints` and `reals` (of equal size).
    SqliteTable(const char                *intColumn,
                const std::vector<int>    &ints,
                const char                *realColumn,
                const std::vector<double> &reals)
    {
        sqlite3_open(":memory:", &d_db);
        const std::string i(intColumn), r(realColumn);
        sqlite3_exec(d_db,
                     ("CREATE TABLE t(" + i + " INTEGER, " + r + " REAL)").c_str(),
                     nullptr, nullptr, nullptr);
        sqlite3_exec(d_db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *insert = prepare(
            ("INSERT INTO t(" + i + ", " + r + ") VALUES(?, ?)").c_str());
        for (std::size_t k = 0; k < ints.size(); ++k) {
            sqlite3_bind_int(insert, 1, ints[k]);
            sqlite3_bind_double(insert, 2, reals[k]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(d_db, "COMMIT", nullptr, nullptr, nullptr);
    }

    SqliteTable(const SqliteTable &)            = delete;
    SqliteTable &operator=(const SqliteTable &) = delete;

    ~SqliteTable() { sqlite3_close(d_db); }

    // A statement over the table; the caller finalises it.
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(d_db, sql, -1, &statement, nullptr);
        return statement;
    }

    // Steps `statement` (its parameters bound) to its end, keeping each
    // row's first column in `*out` in order, and resets it.
    static void rowids(sqlite3_stmt *statement, std::vector<long long> *out)
    {
        out->clear();
        while (sqlite3_step(statement) == SQLITE_ROW) {
            out->push_back(sqlite3_column_int64(statement, 0));
        }
        sqlite3_reset(statement);
    }

  private:
    sqlite3 *d_db = nullptr;
};

}  // namespace benchsupport

#endif
