#include <larrp_spawner.h>

#include <ephb_simplerequester.h>
#include <laze_hudmessageutil.h>

#include <hudt_message.h>

#include <kemd_datum.h>
#include <kemd_datummapbuilder.h>
#include <kemd_manageddatum.h>
#include <kemma_localsequentialallocator.h>
#include <kivl_log.h>
#include <kivl_logstream.h>
#include <kyrma_defaultallocator.h>

#include <cmath>
#include <cstdint>
#include <functional>

namespace larrp {
namespace {

KIVL_LOG_SET_CATEGORY("larrp.spa");

const char k_URL[]               = "local://hv2startup";
const char k_PARAM_FAILED[]      = "Error getting startup param from ostrel";
const char k_NO_STARTUP_PARAM[]  = "Received no startup response from ostrel.";
const char k_SPAWN_FAILED[]      = "Error from ostrel spawning";
const char k_BAD_SPAWN_MESSAGE[] = "Received bad message from ostrel.";

// The process id a launch response's "processId" gives: a double
// truncated toward zero, an integer's low 32 bits; false for anything
// else.  A double beyond the int range (or not finite) has no process id
// to give and counts as a bad message.
bool processIdOf(int *result, const kemd::Datum &value)
{
    switch (value.type()) {
      case kemd::Datum::e_INTEGER:
        *result = value.theInteger();
        return true;
      case kemd::Datum::e_INTEGER64:
        *result = static_cast<int>(static_cast<std::uint32_t>(value.theInteger64()));
        return true;
      case kemd::Datum::e_DOUBLE: {
        const double number = std::trunc(value.theDouble());
        if (!(number >= -2147483648.0 && number <= 2147483647.0)) {
            return false;
        }
        *result = static_cast<int>(number);
        return true;
      }
      default:
        return false;
    }
}

// Sends the command `builder` holds (its datums in `arena`) to the
// launcher; `onAnswer` hears whether it went, and the answer when it is a
// map (else null).
void postCommand(ephb::SimpleRequester                                *requester,
                 kemd::DatumMapBuilder                                *builder,
                 kyrma::Allocator                                     *arena,
                 const std::function<void(bool, const kemd::Datum *)> &onAnswer)
{
    kemd::ManagedDatum document(arena);
    document.adopt(builder->commit());

    requester->request(
        k_URL, document.datum(), laze::HudMessageUtil::e_JSON,
        [onAnswer](bool success, const hudt::Message &response, bool) {
            if (!success) {
                onAnswer(false, nullptr);
                return;
            }
            kemma::LocalSequentialAllocator<1024> scratch;
            kemd::ManagedDatum                    answer(&scratch);
            const bool isMap = laze::HudMessageUtil::loadPayload(&answer, response) &&
                               answer.datum().type() == kemd::Datum::e_MAP;
            onAnswer(true, isMap ? &answer.datum() : nullptr);
        });
}

}  // namespace

Spawner::Spawner(kuwb::BlobBufferFactory *factory,
                 hudp::Interface         *networkInterface,
                 kyrma::Allocator        *basicAllocator)
: d_factory_p(factory)
, d_allocator_p(kyrma::DefaultAllocator::orDefault(basicAllocator))
, d_requester(std::allocate_shared<ephb::SimpleRequester>(
      std::pmr::polymorphic_allocator<ephb::SimpleRequester>(d_allocator_p),
      networkInterface, factory, d_allocator_p))
{
}

Spawner::~Spawner() = default;

void Spawner::getStartupParam(const StartupParamCallback &callback)
{
    kemma::LocalSequentialAllocator<256> arena(d_allocator_p);
    kemd::DatumMapBuilder                builder(1, &arena);
    builder.pushBack("command", kemd::Datum::copyString("getStartupParam", &arena));
    postCommand(d_requester.get(), &builder, &arena,
                [callback](bool sent, const kemd::Datum *answer) {
                    if (!sent) {
                        KIVL_LOG_ERROR << k_PARAM_FAILED;
                        callback(false, k_PARAM_FAILED);
                        return;
                    }
                    const kemd::Datum *param =
                        answer ? answer->theMap().find("startupParam") : nullptr;
                    if (param && param->type() == kemd::Datum::e_STRING) {
                        callback(true, std::string(param->theString()));
                        return;
                    }
                    KIVL_LOG_ERROR << k_NO_STARTUP_PARAM;
                    callback(false, k_NO_STARTUP_PARAM);
                });
}

int Spawner::spawn(const std::string              &executable,
                   const std::vector<std::string> &arguments,
                   const SpawnCallback            &callback)
{
    std::string parameters;
    for (const std::string &argument : arguments) {
        parameters += argument;
        parameters += ' ';
    }
    KIVL_LOG_DEBUG << "Starting '" << executable << "' with parameters: " << parameters;

    kemma::LocalSequentialAllocator<512> arena(d_allocator_p);
    kemd::DatumMapBuilder                builder(3, &arena);
    builder.pushBack("sorvelExeName", kemd::Datum::copyString(executable, &arena));
    builder.pushBack("command", kemd::Datum::copyString("launchquintar", &arena));
    builder.pushBack("startupParam", kemd::Datum::copyString(parameters, &arena));
    postCommand(d_requester.get(), &builder, &arena,
                [callback](bool sent, const kemd::Datum *answer) {
                    if (!sent) {
                        KIVL_LOG_ERROR << k_SPAWN_FAILED;
                        callback(-1);
                        return;
                    }
                    int                processId = -1;
                    const kemd::Datum *value =
                        answer ? answer->theMap().find("processId") : nullptr;
                    if (value && processIdOf(&processId, *value)) {
                        callback(processId);
                        return;
                    }
                    KIVL_LOG_ERROR << k_BAD_SPAWN_MESSAGE;
                    callback(-1);
                });
    return 0;
}

}  // namespace larrp
