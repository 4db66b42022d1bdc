#include <gaxm_globalsutil.h>

#include <gaxt_module.h>

#include <mefma_taggedallocatorutil.h>
#include <moxu_objectcontainer.h>

#include <kyrma_managedptr.h>

#include <string>

namespace gaxm {

gaxt::Module *GlobalsUtil::createChildModule(gaxt::Module    *parent,
                                             std::string_view name)
{
    moxu::ObjectContainer &container = parent->container();
    const std::string      tag(name);
    kyrma::Allocator      *allocator =
        mefma::TaggedAllocatorUtil::allocatorFor(container.allocator(),
                                                 tag.c_str());
    kyrma::ManagedPtr<gaxt::Module> made =
        kyrma::ManagedPtrUtil::make<gaxt::Module>(allocator, parent->engine(),
                                                  allocator);
    gaxt::Module *child = made.get();
    moxu::ObjectContainerObjectProxy<gaxt::Module> &proxy =
                      container.addObject<gaxt::Module>(name, std::move(made));
    proxy.setStartFunction([child] { return child->start(); });
    proxy.setStopFunction([child] { child->stop(); });
    parent->disposablesRegistry().add(child);
    parent->addObjectValue(name, child->scriptObject());
    return child;
}

}  // namespace gaxm
