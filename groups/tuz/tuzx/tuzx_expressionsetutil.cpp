/*
 * Makes record expression sets on a chosen allocator and prepares what callers give them: texts
 * checked for NUL bytes, column names copied out of a table, and an accessor over a datum. The
 * functions keep no state between calls and do not call one another.
 */
#include <tuzx_expressionsetutil.h>

#include <tuzz_lumoenvironment.h>

#include <tukp_columninfo.h>
#include <tukp_table.h>

#include <mefma_taggedallocatorutil.h>

#include <kivl_log.h>

#include <kemd_datum.h>
#include <kemd_manageddatum.h>
#include <kyrma_defaultallocator.h>
#include <kyrma_sharedptrutil.h>

#include <memory_resource>

namespace tuzx {
namespace {

KIVL_LOG_SET_CATEGORY("tuzx");

}  // namespace

std::shared_ptr<tuzr::RecordExpressionSet>
ExpressionSetUtil::makeSet(int                                           namespaceId,
                           const std::shared_ptr<tuzz::LumoEnvironment> &environment,
                           kyrma::Allocator                             *allocator,
                           const char                                   *tag)
{
    kyrma::Allocator *a = mefma::TaggedAllocatorUtil::allocatorFor(
        kyrma::DefaultAllocator::orDefault(allocator), tag);
    // The set and its reference counts share one block taken from `a`, and `a` also releases it,
    // so the allocator must outlive the last shared or weak pointer to the set.
    return std::allocate_shared<tuzr::RecordExpressionSet>(
        std::pmr::polymorphic_allocator<tuzr::RecordExpressionSet>(a),
        namespaceId, kyrma::SharedPtrUtil::toManaged(environment, a), nullptr,
        a);
}

bool ExpressionSetUtil::isWhole(std::string_view text)
{
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) {
        return true;
    }
    // The precision ends the output at the NUL and keeps the read inside the view: for "ab", NUL,
    // "c" it is 2 and "ab" is logged.
    KIVL_LOGF_ERROR("Expression contains a NUL byte at position %zu and is not used: "
                    "'%.*s'",
                    nul, int(nul), text.data());
    return false;
}

std::vector<std::string> ExpressionSetUtil::columnNames(const tukp::Table &table)
{
    const int                numColumns = table.numColumns();
    std::vector<std::string> names;
    // A negative count is taken as 0 here, since the cast would make it a huge size.
    names.reserve(std::size_t(numColumns < 0 ? 0 : numColumns));
    for (int i = 0; i < numColumns; ++i) {
        const std::pmr::string &name = table.columnInfo(i).name;
        names.emplace_back(name.data(), name.size());
    }
    return names;
}

tuzr::RecordExpressionSet::RecordAccessor
ExpressionSetUtil::datumAccessor(const kemd::Datum *bound)
{
    return [bound](kemd::ManagedDatum *result, const tuzr::RecordExpressionRecord *) {
        // The copy is made before the old value goes: `assign` clones
        // first, then releases what the holder held.
        result->assign(*bound);
    };
}

}  // namespace tuzx
