/*
 * Builds the pools on the caller's allocator and gives the table part their address, so its
 * bookkeeping never reaches that allocator directly.
 */
#include <tukpi_mutabletablepartialimp.h>

#include <kyrma_defaultallocator.h>

namespace tukpi {

// Null is resolved here for the cells, since `cellAllocator` returns this pointer as it stands.
MutableTablePartialImp_AllocBase::MutableTablePartialImp_AllocBase(
    kyrma::Allocator *basicAllocator)
: d_pools(k_NUM_POOLS, basicAllocator)
, d_cellAllocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
{
}

MutableTablePartialImp_AllocBase::~MutableTablePartialImp_AllocBase() = default;

MutableTablePartialImp::MutableTablePartialImp(kyrma::Allocator *basicAllocator)
: MutableTablePartialImp_AllocBase(basicAllocator)
, TablePartialImp<tukp::MutableTable>(&d_pools)
{
}

MutableTablePartialImp::~MutableTablePartialImp() = default;

}  // namespace tukpi
