/*
 * Ties a named context node to an expression environment and to the holder an RTD service returns
 * for it. The node id runs through all of it: it fixes the guid at construction, goes to the
 * service with the environment, and later finds the dependents whose statistics are gathered.
 * Results go into the caller's managed datum, built with that datum's own allocator. The holder is
 * dropped before the environment, both in releaseResources and in the destructor.
 */
#include <mejns_model.h>

#include <mejpi_tableadapters.h>

#include <mejgc_contextnode.h>
#include <mejgc_table.h>
#include <mejp_disposable.h>
#include <mejp_rtdservice.h>

#include <tukp_instrumentorarguments.h>
#include <tukpi_nullinstrumentor.h>

#include <tucp_argumentwriter.h>

#include <mefu_scopehook.h>

#include <zukt_blueprint.h>

#include <kemd_datummapowningkeysbuilder.h>

namespace mejns {

Model::Model(zukp::Engine                                 *engine,
             mejgc::Context                               *context,
             mejp::RtdService                             *rtdService,
             const mejt::SubscriptionIdentity             *identity,
             const mejt::ModelOptions                     &options,
             std::string_view                              name,
             kyrma::Allocator                             *basicAllocator,
             const std::shared_ptr<tuzz::LumoEnvironment> &environment)
: ObjectPartialImp(engine, context, basicAllocator)
, d_options(options)
, d_guid(makeGuid(nodeId()))
, d_instrumentor(tukpi::NullInstrumentorUtil::makeShared())
{
    initRecording();
    mejpi::CallFrame frame = recordCall("Model",
                                        nyqt::FunctionType::e_CONSTRUCTOR);
    // Null when the call's arguments are not being recorded; the name is then simply not written.
    if (tukp::InstrumentorArguments *arguments = frame.arguments()) {
        arguments->writer()->writeString("name", name);
    }
    // Kept even without a service; the holder stays empty then.
    d_environment = environment;
    if (rtdService && environment) {
        d_environmentHolder =
                  rtdService->createEnvironment(environment, identity, nodeId());
    }
    setName(name);
}

Model::~Model()
{
    // Also runs after releaseResources, where resetting the emptied pointers again does nothing.
    d_instrumentor.reset();
    d_environmentHolder.reset();
    d_environment.reset();
}

void Model::registerScriptMethods(zukt::Blueprint *blueprint)
{
    typedef mejpi::TableAdapters A;
    typedef ObjectPartialImp     Base;

    blueprint->setName("Model");
    A::registerObjectMembers<Base>(blueprint);
    blueprint->addAccessorProperty("guid", A::bindGetter(&Model::getGuid));
}

Model::Guid Model::makeGuid(int nodeId)
{
    // Zeroed first, because the loop fills only bytes 10 to 15.
    Guid guid{};
    // Sign-extended to 48 bits, most significant byte first.
    const std::int64_t value = nodeId;
    for (int i = 0; i < 6; ++i) {
        // Shifted as unsigned, so a negative id needs no signed shift. For 0x12345678, i = 0 puts
        // 0x78 in byte 15 and i = 3 puts 0x12 in byte 12; i = 4 and 5 take the sign bits, 0x00
        // here and 0xff for -1.
        guid[15 - i] = std::uint8_t((std::uint64_t(value) >> (8 * i)) & 0xff);
    }
    return guid;
}

std::string Model::formatGuid(const Guid &guid)
{
    static const char k_DIGITS[] = "0123456789abcdef";
    std::string       text;
    // 32 hex digits and 4 hyphens.
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(k_DIGITS[guid[i] >> 4]);
        text.push_back(k_DIGITS[guid[i] & 0xf]);
    }
    return text;
}

const kemd::Datum &Model::getGuid(kemd::ManagedDatum *result) const
{
    mejpi::CallFrame frame = recordCall("getGuid");
    // The formatted text is a temporary, so the datum needs its own copy. The returned reference
    // points into *result and lasts only as long as that value.
    result->adopt(kemd::Datum::copyString(formatGuid(d_guid),
                                          result->allocator()));
    return result->datum();
}

void Model::getStatistics(kemd::ManagedDatum *result)
{
    kyrma::Allocator *allocator = result->allocator();

    kemd::DatumMapOwningKeysBuilder own(8, 96, allocator);
    appendStatistics(&own);

    kemd::DatumMapOwningKeysBuilder tables(8, 128, allocator);
    // Without a context or a node the loop is skipped and "tables" ends up null.
    const mejgc::ContextNode *node =
                          context() ? context()->findNode(nodeId()) : nullptr;
    if (node) {
        kyrma::ManagedPtr<mejgc::ContextNodeConstIterator> it =
                                                             node->dependents();
        while (it->hasNext()) {
            mejgc::Object *object = it->next()->object();
            auto *table  = dynamic_cast<mejgc::Table *>(object);
            auto *client = dynamic_cast<mejp::StatisticsClient *>(object);
            // The table supplies the key and the client the value, so a dependent needs both, and
            // a name that is not empty.
            if (!table || !client || table->name().empty()) {
                continue;
            }
            kemd::ManagedDatum statistics(allocator);
            client->getStatistics(&statistics);
            if (statistics.datum().type() == kemd::Datum::e_NIL) {
                continue;
            }
            // Released to the builder, as the local datum ends with this iteration.
            tables.pushBack(table->name(), statistics.release());
        }
    }

    kemd::DatumMapOwningKeysBuilder map(2, 16, allocator);
    map.pushBack("model", own.commit());
    if (tables.size() > 0) {
        map.pushBack("tables", tables.commit());
    }
    else {
        map.pushBack("tables", kemd::Datum::createNull());
    }
    result->adopt(map.commit());
}

std::string_view Model::setInstrumentor(
                      const std::shared_ptr<tukp::Instrumentor> &instrumentor)
{
    // Null is replaced, so instrumentor() has an object to return throughout the model's life.
    d_instrumentor = instrumentor ? instrumentor
                                  : tukpi::NullInstrumentorUtil::makeShared();
    return name();
}

void Model::clearInstrumentor()
{
    d_instrumentor = tukpi::NullInstrumentorUtil::makeShared();
}

void Model::releaseResources()
{
    // Leaves a null instrumentor, not an empty pointer. Name, options and guid stay readable
    // afterwards, while environment() returns null.
    clearInstrumentor();
    d_environmentHolder.reset();
    d_environment.reset();
}

}  // namespace mejns
