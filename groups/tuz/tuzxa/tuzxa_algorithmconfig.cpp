/*
 * Builds a stage configuration, empty or copied, so that both strings and the parameter bag share
 * one allocator.
 */
#include <tuzxa_algorithmconfig.h>

#include <kyrma_allocator.h>
#include <kyrma_defaultallocator.h>

namespace tuzxa {

AlgorithmConfig::AlgorithmConfig(kyrma::Allocator *basicAllocator)
: d_name(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_parameters(kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

// The allocator of `original` is not inherited: when none is passed, the copy lands on the default
// one.
AlgorithmConfig::AlgorithmConfig(const AlgorithmConfig &original,
                                 kyrma::Allocator      *basicAllocator)
: d_name(original.d_name, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_factory(original.d_factory, kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_parameters(original.d_parameters, kyrma::DefaultAllocator::orDefault(basicAllocator))
{}

AlgorithmConfig::~AlgorithmConfig() = default;

}  // namespace tuzxa
