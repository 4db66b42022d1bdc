/*
 * Carries one allocator down through the nested configuration values, so that a copy made with an
 * allocator takes its names and lists from there and not from the original's. An application
 * configuration passes the pointer to its module configuration, whose lists in turn pass their
 * memory resource to each definition they hold.
 */
#include <gaxt_moduleconfiguration.h>

#include <kyrma_defaultallocator.h>

namespace gaxt {
namespace {

kyrma::Allocator *moduleOrDefault(kyrma::Allocator *allocator)
{
    // A pmr string or vector must not be given a null resource, so null is replaced before it
    // reaches one.
    return kyrma::DefaultAllocator::orDefault(allocator);
}

// The `kyrma::Allocator` behind a polymorphic allocator, or the default.
kyrma::Allocator *allocatorOf(const std::pmr::polymorphic_allocator<> &a)
{
    // The cast yields null for a resource of another kind, such as
    // `std::pmr::new_delete_resource()`; the constructors that use this then fall back through
    // `moduleOrDefault`.
    return dynamic_cast<kyrma::Allocator *>(a.resource());
}

}  // close unnamed namespace

ModuleDefinition::ModuleDefinition(kyrma::Allocator *allocator)
: d_name(moduleOrDefault(allocator))
{
}

ModuleDefinition::ModuleDefinition(std::string_view      name,
                                   const DefineFunction &define,
                                   kyrma::Allocator     *allocator)
: d_name(name, moduleOrDefault(allocator))
, d_define(define)
{
}

ModuleDefinition::ModuleDefinition(const allocator_type &allocator)
: ModuleDefinition(allocatorOf(allocator))
{
}

// The pmr lists build their elements through this constructor; a plain copy would take the name's
// memory from the default resource.
ModuleDefinition::ModuleDefinition(const ModuleDefinition &original,
                                   const allocator_type   &allocator)
: d_name(original.d_name, moduleOrDefault(allocatorOf(allocator)))
, d_define(original.d_define)
{
}

ModuleConfiguration::ModuleConfiguration(kyrma::Allocator *allocator)
: d_options(allocator)
, d_scoped(moduleOrDefault(allocator))
, d_shared(moduleOrDefault(allocator))
, d_system(moduleOrDefault(allocator))
{
}

ModuleConfiguration::ModuleConfiguration(const ModuleConfiguration &original,
                                         kyrma::Allocator          *allocator)
: d_options(original.d_options, allocator)
, d_scoped(original.d_scoped, moduleOrDefault(allocator))
, d_shared(original.d_shared, moduleOrDefault(allocator))
, d_system(original.d_system, moduleOrDefault(allocator))
{
}

ApplicationConfiguration::ApplicationConfiguration(kyrma::Allocator *allocator)
: d_system(allocator)
, d_modules(allocator)
, d_descriptor(allocator)
{
}

ApplicationConfiguration::ApplicationConfiguration(
                                    const ApplicationConfiguration &original,
                                    kyrma::Allocator               *allocator)
: d_system(original.d_system, allocator)
, d_modules(original.d_modules, allocator)
, d_descriptor(original.d_descriptor, allocator)
{
}

}  // namespace gaxt
