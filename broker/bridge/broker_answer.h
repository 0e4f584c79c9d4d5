// One forwarded call's reply as the tools read it. A transport failure
// reads as a failure object in the Broker's own vocabulary, so the tools
// shape it like a failure the Broker reported itself.
#pragma once

#include <string>

#include "broker/bridge/broker_call.h"
#include "core/json_value.h"

namespace tarvikapp {

class BrokerAnswer {
public:
    BrokerAnswer(const BrokerRequest& request, BrokerReply reply);

    // Nothing to read: the Broker was unreachable or its reply line was empty.
    bool empty() const;
    // A timeout or a reply too large: the failure object stands for it.
    bool transport_failed() const { return failure_.is_object(); }
    // The reply line as received, or the failure object written out.
    std::string text() const;
    // The reply when it is one JSON object (null otherwise), or the failure
    // object.
    JsonValue object() const;

private:
    BrokerReply reply_;
    JsonValue failure_;
};

// Sends `request` and reads what came back.
BrokerAnswer ask_broker(const BrokerCallable& broker, const BrokerRequest& request);

}  // namespace tarvikapp
