/*
 * Hands out pooled handles, each joining a statistics sub-context to a threshold. createHandle
 * draws two records with different owners: the user data goes into the sub-context's
 * configuration, the handle goes to the caller. check then reads the level back through the
 * context, so handle and user data meet only there. handleFor just forwards the descriptor's name.
 */
#include <moqr_modellimiter.h>

#include <moqit_modeldescriptor.h>

#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <string>

namespace moqr {

KIVL_LOG_SET_CATEGORY("MOQ.R");

ModelLimiter_LimitsSource::~ModelLimiter_LimitsSource() = default;

void ModelLimiter_UserData::snapshot() {}

void ModelLimiter_Handle::check(bool *over, std::int64_t length) const
{
    if (!context) {
        return;
    }
    // Index 0 exists only if the context was configured with a value. The bytes are counted before
    // the level is looked at, so they are recorded even when no limit data is attached.
    if (context->numValues() > 0) {
        context->adjustValue(0, length);
    }
    auto *limits = dynamic_cast<ModelLimiter_UserData *>(context->userData());
    if (limits) {
        *over = limits->level() >= threshold;
    }
}

void ModelLimiter_Handle::reset()
{
    context.reset();
    threshold = 0;
}

ModelLimiter::ModelLimiter(ModelLimiter_LimitsSource *limitsSource,
                           std::int32_t               threshold,
                           moxst::StatContext        *parent,
                           kyrma::Allocator          *allocator)
: d_limitsSource_p(limitsSource)
, d_threshold(threshold)
, d_userDataPool(std::make_shared<UserDataPool>(-1, allocator))
, d_handlePool(std::make_shared<HandlePool>(-1, allocator))
, d_parent_p(parent)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(allocator))
{
}

ModelLimiter::~ModelLimiter() = default;

std::shared_ptr<ModelLimiter_Handle> ModelLimiter::createHandle(const moxu::Symbol &name)
{
    if (!d_limitsSource_p) {
        return {};
    }
    if (!d_parent_p) {
        KIVL_LOG_STREAM(kivl_Severity::e_ERROR)
            << "Model limiter has no statistics context; model " << name.str()
            << " is not checked against the configured limits";
        return {};
    }
    // `str` waits until the name's interned text is published.
    const std::string modelName(name.str());
    std::int32_t      first = 0, second = 0, third = 0;
    d_limitsSource_p->lookup(modelName, &first, &second, &third);

    // The deleter holds its own reference to the pool, so the pool stays until the last record is
    // back.
    std::shared_ptr<ModelLimiter_UserData> userData(
        d_userDataPool->getObject(),
        [pool = d_userDataPool](ModelLimiter_UserData *p) { pool->releaseObject(p); });

    moxst::StatContextConfiguration configuration(modelName, d_allocator_p);
    // Being the first value configured, this is the index 0 that check adjusts.
    configuration.value("bytes", moxst::StatValue::e_CONTINUOUS, 1);
    // The only reference moves into the configuration, so the user data's lifetime follows the
    // statistics side and not the handle.
    configuration.userData(kyrma::ManagedPtr<moxst::StatContextUserData>(
        kyrma::ManagedPtrUtil::share(std::move(userData), d_allocator_p)));

    std::shared_ptr<ModelLimiter_Handle> handle(
        d_handlePool->getObject(),
        [pool = d_handlePool](ModelLimiter_Handle *p) { pool->releaseObject(p); });
    handle->context   = d_parent_p->addSubcontext(configuration);
    handle->threshold = d_threshold;
    return handle;
}

std::shared_ptr<ModelLimiter_Handle>
ModelLimiter::handleFor(const moqit::ModelDescriptor &descriptor)
{
    return createHandle(descriptor.name);
}

int ModelLimiter::numUserDataInUse() const
{
    // Objects in the pool less the idle ones: with 3 objects and 2 available, 1 is in use.
    return d_userDataPool->numObjects() - d_userDataPool->numAvailableObjects();
}

int ModelLimiter::numHandlesInUse() const
{
    return d_handlePool->numObjects() - d_handlePool->numAvailableObjects();
}

}  // namespace moqr
