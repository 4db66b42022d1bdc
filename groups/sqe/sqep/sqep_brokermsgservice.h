#ifndef INCLUDED_SQEP_BROKERMSGSERVICE
#define INCLUDED_SQEP_BROKERMSGSERVICE

// The message-bus messages that open services and subscribe to topics:
// the request to open a service and its response with the service's
// identity and description (tags, schema, publish rates), the topic
// subscription and unsubscription requests and their per-subscription
// results.  Sequences of sqep_brokermsgtype.h: fields by id, defaults,
// `reset`, allocator-keeping copies, the codec walk and `print`.  In every
// request `requestId` is the number under which the broker session tracks
// it; the response carries the same number.
//
// Thread safety: values; one thread at a time per object.
//
//   sqep_brokermsg::UnsubscribeRequest r;
//   r.requestId() = 7;  r.subscriptions() = {1, 2};
//   std::cout << r;  // [ requestId = 7 subscriptions = [ 1 2 ] ]

#include <sqep_brokermsgenum.h>
#include <sqep_brokermsgerrorinfo.h>
#include <sqep_brokermsgtype.h>

#include <kofber_memberinfo.h>

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace sqep_brokermsg {

// Which service: by name, numeric id and version (-1: not given).
class ServiceIdentity : public Sequence<ServiceIdentity> {
  public:
    enum {
        e_ATTRIBUTE_ID_NAME  = 0,
        e_ATTRIBUTE_ID_ID    = 1,
        e_ATTRIBUTE_ID_MAJOR = 2,
        e_ATTRIBUTE_ID_MINOR = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ServiceIdentity)

    std::pmr::string &name() { return d_name; }
    int &id() { return d_id; }
    int &major() { return d_major; }
    int &minor() { return d_minor; }

    const std::pmr::string &name() const { return d_name; }
    int id() const { return d_id; }
    int major() const { return d_major; }
    int minor() const { return d_minor; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_name, s.d_id, s.d_major, s.d_minor);
    }

  private:
    std::pmr::string d_name{allocator()};
    int              d_id = -1;
    int              d_major = -1;
    int              d_minor = -1;
};

// The body of SERVICEOPEN_REQ: the service to open and what the client means
// to do with it.
class ServiceOpenRequest : public Sequence<ServiceOpenRequest> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID       = 0,
        e_ATTRIBUTE_ID_SERVICE          = 1,
        e_ATTRIBUTE_ID_PUBLISH_INTENT   = 2,
        e_ATTRIBUTE_ID_SUBSCRIBE_INTENT = 3,
        e_ATTRIBUTE_ID_ELECTOR_INTENT   = 4
    };
    static constexpr int            k_NUM_ATTRIBUTES = 5;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ServiceOpenRequest)

    int &requestId() { return d_requestId; }
    ServiceIdentity &service() { return d_service; }
    bool &publishIntent() { return d_publishIntent; }
    bool &subscribeIntent() { return d_subscribeIntent; }
    bool &electorIntent() { return d_electorIntent; }

    int requestId() const { return d_requestId; }
    const ServiceIdentity &service() const { return d_service; }
    bool publishIntent() const { return d_publishIntent; }
    bool subscribeIntent() const { return d_subscribeIntent; }
    bool electorIntent() const { return d_electorIntent; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_service, s.d_publishIntent,
                        s.d_subscribeIntent, s.d_electorIntent);
    }

  private:
    int             d_requestId = 0;
    ServiceIdentity d_service{allocator()};
    bool            d_publishIntent = false;
    bool            d_subscribeIntent = false;
    bool            d_electorIntent = false;
};

// The name, id and version of an open service.
class ServiceHeader : public Sequence<ServiceHeader> {
  public:
    enum {
        e_ATTRIBUTE_ID_NAME          = 0,
        e_ATTRIBUTE_ID_ID            = 1,
        e_ATTRIBUTE_ID_MAJOR_VERSION = 2,
        e_ATTRIBUTE_ID_MINOR_VERSION = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ServiceHeader)

    std::pmr::string &name() { return d_name; }
    int &id() { return d_id; }
    int &majorVersion() { return d_majorVersion; }
    int &minorVersion() { return d_minorVersion; }

    const std::pmr::string &name() const { return d_name; }
    int id() const { return d_id; }
    int majorVersion() const { return d_majorVersion; }
    int minorVersion() const { return d_minorVersion; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_name, s.d_id, s.d_majorVersion, s.d_minorVersion);
    }

  private:
    std::pmr::string d_name{allocator()};
    int              d_id = 0;
    int              d_majorVersion = 0;
    int              d_minorVersion = 0;
};

// One tag that the data messages of a service may carry, with its type.
class TagDescription : public Sequence<TagDescription> {
  public:
    enum {
        e_ATTRIBUTE_ID_NAME = 0,
        e_ATTRIBUTE_ID_ID   = 1,
        e_ATTRIBUTE_ID_TYPE = 2
    };
    static constexpr int            k_NUM_ATTRIBUTES = 3;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(TagDescription)

    std::pmr::string &name() { return d_name; }
    int &id() { return d_id; }
    TagType::Value &type() { return d_type; }

    const std::pmr::string &name() const { return d_name; }
    int id() const { return d_id; }
    TagType::Value type() const { return d_type; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_name, s.d_id, s.d_type);
    }

  private:
    std::pmr::string d_name{allocator()};
    int              d_id = 0;
    TagType::Value   d_type = TagType::e_BYTE;
};

// The tags of a service.
class TagsDescription : public Sequence<TagsDescription> {
  public:
    enum {
        e_ATTRIBUTE_ID_TAGS = 0
    };
    static constexpr int            k_NUM_ATTRIBUTES = 1;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(TagsDescription)

    std::pmr::vector<TagDescription> &tags() { return d_tags; }

    const std::pmr::vector<TagDescription> &tags() const { return d_tags; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_tags);
    }

  private:
    std::pmr::vector<TagDescription> d_tags{allocator()};
};

// The publish limits of a service (-1: not given).
class Rates : public Sequence<Rates> {
  public:
    enum {
        e_ATTRIBUTE_ID_MAX_MESSAGE_RATE = 0,
        e_ATTRIBUTE_ID_MAX_DATA_RATE    = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(Rates)

    std::int64_t &maxMessageRate() { return d_maxMessageRate; }
    std::int64_t &maxDataRate() { return d_maxDataRate; }

    std::int64_t maxMessageRate() const { return d_maxMessageRate; }
    std::int64_t maxDataRate() const { return d_maxDataRate; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_maxMessageRate, s.d_maxDataRate);
    }

  private:
    std::int64_t d_maxMessageRate = -1;
    std::int64_t d_maxDataRate = -1;
};

// What the broker knows of an open service.  Its schema text never prints:
// `print` shows it as a quoted "**skipped**".
class ServiceDescription : public Sequence<ServiceDescription> {
  public:
    enum {
        e_ATTRIBUTE_ID_SERVICE_HEADER   = 0,
        e_ATTRIBUTE_ID_TAGS_DESCRIPTION = 1,
        e_ATTRIBUTE_ID_SCHEMA           = 2,
        e_ATTRIBUTE_ID_RATES            = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];
    static constexpr int            k_SKIPPED_ATTRIBUTE_ID =
        e_ATTRIBUTE_ID_SCHEMA;

    SQEP_BROKERMSG_SEQUENCE(ServiceDescription)

    ServiceHeader &serviceHeader() { return d_serviceHeader; }
    TagsDescription &tagsDescription() { return d_tagsDescription; }
    std::pmr::string &schema() { return d_schema; }
    Rates &rates() { return d_rates; }

    const ServiceHeader &serviceHeader() const { return d_serviceHeader; }
    const TagsDescription &tagsDescription() const
    {
        return d_tagsDescription;
    }
    const std::pmr::string &schema() const { return d_schema; }
    const Rates &rates() const { return d_rates; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_serviceHeader, s.d_tagsDescription, s.d_schema,
                        s.d_rates);
    }

  private:
    ServiceHeader    d_serviceHeader{allocator()};
    TagsDescription  d_tagsDescription{allocator()};
    std::pmr::string d_schema{allocator()};
    Rates            d_rates{allocator()};
};

// The body of SERVICEOPEN_RSP: the result, the service opened and its
// description.
class ServiceOpenResponse : public Sequence<ServiceOpenResponse> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID = 0,
        e_ATTRIBUTE_ID_RESULT     = 1,
        e_ATTRIBUTE_ID_SERVICE    = 2,
        e_ATTRIBUTE_ID_METADATA   = 3
    };
    static constexpr int            k_NUM_ATTRIBUTES = 4;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(ServiceOpenResponse)

    int &requestId() { return d_requestId; }
    ErrorInfo &result() { return d_result; }
    ServiceIdentity &service() { return d_service; }
    ServiceDescription &metadata() { return d_metadata; }

    int requestId() const { return d_requestId; }
    const ErrorInfo &result() const { return d_result; }
    const ServiceIdentity &service() const { return d_service; }
    const ServiceDescription &metadata() const { return d_metadata; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_result, s.d_service, s.d_metadata);
    }

  private:
    int                d_requestId = 0;
    ErrorInfo          d_result{allocator()};
    ServiceIdentity    d_service{allocator()};
    ServiceDescription d_metadata{allocator()};
};

// One topic and the id that the client gave its subscription.  The URL
// form (`TopicSubscription`) and the list form (sqep_brokermsgschema.h's
// `TopicEntry`) differ only in the topic's type and in how `print` shows
// it (TOPIC_MODE, a `TypeUtil` formatting mode).
template <class TOPIC, int TOPIC_MODE>
class SubscriptionTopic
: public Sequence<SubscriptionTopic<TOPIC, TOPIC_MODE>> {
  public:
    enum {
        e_ATTRIBUTE_ID_TOPIC           = 0,
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(SubscriptionTopic)

    TOPIC &topic() { return d_topic; }
    int &subscriptionId() { return d_subscriptionId; }

    const TOPIC &topic() const { return d_topic; }
    int subscriptionId() const { return d_subscriptionId; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_topic, s.d_subscriptionId);
    }

  private:
    TOPIC d_topic{this->allocator()};
    int   d_subscriptionId = 0;
};

template <class TOPIC, int TOPIC_MODE>
const kofber::MemberInfo SubscriptionTopic<TOPIC, TOPIC_MODE>::
    k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "topic", TOPIC_MODE),
    TypeUtil::row(1, "subscriptionId", TypeUtil::k_MODE_DEC),
};

// A request on a list of subscriptions: the URL and list forms of
// subscribe and resubscribe (by `SubscriptionTopic`s) and unsubscribe (by
// subscription ids), which differ only in the element type and in how
// `print` shows an element (ELEMENT_MODE).
template <class ELEMENT, int ELEMENT_MODE>
class SubscriptionList
: public Sequence<SubscriptionList<ELEMENT, ELEMENT_MODE>> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID    = 0,
        e_ATTRIBUTE_ID_SUBSCRIPTIONS = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(SubscriptionList)

    int &requestId() { return d_requestId; }
    std::pmr::vector<ELEMENT> &subscriptions() { return d_subscriptions; }

    int requestId() const { return d_requestId; }
    const std::pmr::vector<ELEMENT> &subscriptions() const
    {
        return d_subscriptions;
    }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_subscriptions);
    }

  private:
    int                       d_requestId = 0;
    std::pmr::vector<ELEMENT> d_subscriptions{this->allocator()};
};

template <class ELEMENT, int ELEMENT_MODE>
const kofber::MemberInfo SubscriptionList<ELEMENT, ELEMENT_MODE>::
    k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES] = {
    TypeUtil::row(0, "requestId", TypeUtil::k_MODE_DEC),
    TypeUtil::row(1, "subscriptions", ELEMENT_MODE),
};

// A topic by its URL.
using TopicSubscription =
    SubscriptionTopic<std::pmr::string, TypeUtil::k_MODE_TEXT>;

// The body of URLSUBSCRIBE_REQ and URLRESUBSCRIBE_REQ.
using UrlSubscribeRequest =
    SubscriptionList<TopicSubscription, TypeUtil::k_MODE_DEFAULT>;

// The body of UNSUBSCRIBE_REQ: the ids of the subscriptions to end.
using UnsubscribeRequest = SubscriptionList<int, TypeUtil::k_MODE_DEC>;

// Instantiated in the .cpp.
extern template class SubscriptionTopic<std::pmr::string,
                                        TypeUtil::k_MODE_TEXT>;
extern template class SubscriptionList<TopicSubscription,
                                       TypeUtil::k_MODE_DEFAULT>;
extern template class SubscriptionList<int, TypeUtil::k_MODE_DEC>;

// The outcome for one subscription id of a request; a null `error` means
// success.
class SubscriptionResult : public Sequence<SubscriptionResult> {
  public:
    enum {
        e_ATTRIBUTE_ID_SUBSCRIPTION_ID = 0,
        e_ATTRIBUTE_ID_ERROR           = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(SubscriptionResult)

    int &subscriptionId() { return d_subscriptionId; }
    std::optional<ErrorInfo> &error() { return d_error; }

    int subscriptionId() const { return d_subscriptionId; }
    const std::optional<ErrorInfo> &error() const { return d_error; }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_subscriptionId, s.d_error);
    }

  private:
    int                      d_subscriptionId = 0;
    std::optional<ErrorInfo> d_error;
};

// The per-subscription results of a (re)subscribe or an unsubscribe request.
// `SubscribeResponse` and `UnsubscribeResponse` are two distinct types with
// these fields, told apart by the packet type that carries them.
template <int PACKET_TYPE>
class SubscriptionResults : public Sequence<SubscriptionResults<PACKET_TYPE>> {
  public:
    enum {
        e_ATTRIBUTE_ID_REQUEST_ID = 0,
        e_ATTRIBUTE_ID_RESULTS    = 1
    };
    static constexpr int            k_NUM_ATTRIBUTES = 2;
    static const kofber::MemberInfo k_ATTRIBUTE_INFO[k_NUM_ATTRIBUTES];

    SQEP_BROKERMSG_SEQUENCE(SubscriptionResults)

    int &requestId() { return d_requestId; }
    std::pmr::vector<SubscriptionResult> &results() { return d_results; }

    int requestId() const { return d_requestId; }
    const std::pmr::vector<SubscriptionResult> &results() const
    {
        return d_results;
    }

    // The fields in id order.
    template <class SELF>
    static auto tie(SELF &s)
    {
        return std::tie(s.d_requestId, s.d_results);
    }

  private:
    int                                  d_requestId = 0;
    std::pmr::vector<SubscriptionResult> d_results{this->allocator()};
};

// The body of SUBSCRIBE_RSP (6) and of RESUBSCRIBE_RSP.
using SubscribeResponse = SubscriptionResults<6>;

// The body of UNSUBSCRIBE_RSP (10).
using UnsubscribeResponse = SubscriptionResults<10>;

// Instantiated, with their tables, in the .cpp.
extern template class SubscriptionResults<6>;
extern template class SubscriptionResults<10>;

}  // namespace sqep_brokermsg

#endif
