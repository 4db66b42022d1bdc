#include <gaxm_moduledefinerutil.h>

#include <gaxa_chaosutil.h>
#include <gaxt_module.h>

#include <mefma_taggedallocatorutil.h>
#include <zukp_scriptobject.h>

#include <kyrma_managedptr.h>

namespace gaxm {

int ModuleDefinerUtil::defineChaos(gaxt::Module *module)
{
    kyrma::ManagedPtr<zukp::ScriptObject> object = gaxa::ChaosUtil::create(
        module->engine(),
        mefma::TaggedAllocatorUtil::allocatorFor(module->allocator(), "chaos"));
    return module->addObjectValue("chaos", object.get());
}

}  // namespace gaxm
