// Formula texts from scripts compiled against three columns and evaluated
// over two records: no input may crash, read outside its text (the error
// log included) or compute a value twice for one record.

#include <tuzr_recordexpressionsetjatimpl.h>
#include <tuzr_tableviewexpressionrecord.h>

#include <tuzz_lumoenvironment.h>

#include <tukb_basictable.h>

#include <ryhqiv_clockvariables.h>
#include <kemt_datetime.h>

#include <jatx_parsetree.h>

#include <kemd_datum.h>
#include <kyrma_defaultallocator.h>

#include "support/fuzz_input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_record_expression {
namespace {

tuzz::LumoEnvironment *environment()
{
    static tuzz::LumoEnvironment *instance = [] {
        auto *e = new tuzz::LumoEnvironment(tuzz::LumoEnvironment::Config());
        e->neighborhood().currentTimeVariable()->setClock(
            [] { return kemt::Datetime(2026, 1, 2, 3, 4, 5); });
        return e;
    }();
    return instance;
}

tukb::BasicTable &table()
{
    static tukb::BasicTable *instance = [] {
        auto *t = new tukb::BasicTable();
        t->insertCols(tukt::IndexRange{0, 3});
        t->appendRows(2);
        t->setValue(0, 0, kemd::Datum::createDouble(2.5));
        t->setValue(0, 1, kemd::Datum::createInteger(-3));
        t->setValue(0, 2, kemd::Datum::createDouble(0));
        t->setValue(1, 0, kemd::Datum::createDouble(1e300));
        t->setValue(1, 1, kemd::Datum::createInteger(0));
        return t;
    }();
    return *instance;
}

// The environment stays with the harness: the set gets a pointer that
// does not free it.
kyrma::ManagedPtr<tuzz::LumoEnvironment> borrowedEnvironment()
{
    return kyrma::ManagedPtr<tuzz::LumoEnvironment>(
        environment(), nullptr, [](void *, void *) {});
}

}  // close unnamed namespace
}  // namespace fuzz_record_expression

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace fuzz_record_expression;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> texts;
    std::size_t from = 0;
    while (texts.size() < 4 && from <= input.size()) {
        std::size_t end = input.find('\n', from);
        if (end == std::string::npos) {
            end = input.size();
        }
        texts.push_back(input.substr(from, end - from));
        from = end + 1;
    }

    tuzr::RecordExpressionSetJatImpl set(
        environment()->neighborhood().rootNamespaceId(), borrowedEnvironment());
    std::vector<tuzr::RecordExpressionSetJatImpl::Handle *> handles;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string name = "E" + std::to_string(i);
        handles.push_back(set.addExpression(texts[i].c_str(),
                                            i % 2 ? name.c_str() : nullptr));
    }
    set.setColumns({"X", "y", "Z"});

    for (int row = 0; row < 2; ++row) {
        tuzr::TableViewExpressionRecord record(&table(), row);
        set.setRecord(&record);
        for (auto *handle : handles) {
            const kemd::Datum *first = &handle->value();
            FUZZ_CHECK(first == &handle->value());  // computed once per record
            for (int column : handle->columns()) {
                FUZZ_CHECK(column >= 0 && column < 3);
            }
        }
    }

    // Errors at any position stay within the text when logged.
    if (!texts.empty() && !texts[0].empty()) {
        jatx::ParseErrors errors;
        errors.emplace_back(std::int32_t(texts[0].size() * 3), "late");
        errors.emplace_back(-5, "early");
        tuzr::RecordExpressionSetJatImpl::logExpressionErrors(texts[0], errors);
    }
    return 0;
}
