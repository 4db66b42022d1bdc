/*
 * Gives scripts a writable table over a newly made, empty stored table. The constructor passes
 * ownership of that table to the base class and keeps only a raw typed pointer to it, so the
 * pointer has to be dropped whenever the base releases the table.
 */
#include <mejx_basictable.h>

#include <mejx_viewframe.h>

#include <tukb_basictable.h>

#include <tukp_mutabletable.h>

#include <zukt_blueprint.h>

#include <kyrma_managedptr.h>

namespace mejx {

BasicTable::BasicTable(zukp::Engine     *engine,
                       mejgc::Context   *context,
                       mejgc::Model     *model,
                       std::string_view  name,
                       kyrma::Allocator *basicAllocator)
: MutableTablePartialImp(engine, context, model, name, k_TYPE_NAME,
                         basicAllocator)
, d_basic_p(nullptr)
{
    initRecording();
    ViewConstructionFrame frame(*this, k_TYPE_NAME);
    kyrma::Allocator *allocator = this->allocator();
    kyrma::ManagedPtr<tukb::BasicTable> table =
        kyrma::ManagedPtrUtil::make<tukb::BasicTable>(allocator, allocator);
    // Taken before the move below, which leaves `table` empty.
    d_basic_p = table.get();
    setTable(kyrma::ManagedPtr<tukp::MutableTable>(std::move(table)));
}

BasicTable::~BasicTable() = default;

void BasicTable::blueprint(zukt::Blueprint *blueprint)
{
    registerScriptMethods(blueprint);
    blueprint->setName(k_TYPE_NAME);
}

void BasicTable::releaseTable()
{
    // Cleared first, so basicTable() gives null once the base lets go.
    d_basic_p = nullptr;
    MutableTablePartialImp::releaseTable();
}

}  // namespace mejx
