/*
 * Exposes a single script method that parses a formula text and writes its syntax tree into the
 * caller's result. The text copy, the runtime and the tree are local to each call, so calls share
 * no parsing state.
 */
#include <mejxa_tarnexadapter.h>

#include <ryhqiv_formulaparser.h>
#include <ryhqiv_syntax.h>

#include <ryhzx_runtime.h>

#include <zukt_blueprint.h>

#include <kemd_manageddatum.h>

#include <kemma_localsequentialallocator.h>

#include <memory_resource>
#include <string>

namespace mejxa {

TarnexAdapter::TarnexAdapter(zukp::Engine *engine, kyrma::Allocator *basicAllocator)
: AdaptedObject(engine, nullptr, basicAllocator)
{
}

TarnexAdapter::~TarnexAdapter() = default;

void TarnexAdapter::blueprint(zukt::Blueprint *blueprint)
{
    blueprint->setName(k_CLASS_NAME);
    blueprint->addMethod("parse", bindMethod(&TarnexAdapter::parse));
}

const kemd::Datum &TarnexAdapter::parse(kemd::ManagedDatum *result, std::string_view text)
{
    // The parser wants a NUL-terminated text that outlives the tree.
    kemma::LocalSequentialAllocator<1024> arena(allocator());
    const std::pmr::string formula(text, &arena);
    ryhzx::Runtime         runtime(allocator());
    {
        // The inner block ends the tree and the error list while the runtime and the text they
        // were built from still exist.
        ryhqiv::syntax::Expression  root(allocator());
        ryhqiv::syntax::ParseErrors errors;
        ryhqiv::syntax::parse(&root, &errors, formula.c_str(), &runtime, allocator());
        ryhqiv::syntax::toDatum(root, result);
    }
    return result->datum();
}

}  // namespace mejxa
