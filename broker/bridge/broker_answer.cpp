/*
 * Pairs a broker reply with the failure object derived from it at construction; the text and
 * object readers return that object when there is one, else they use the reply line.
 */
#include "broker/bridge/broker_answer.h"

#include "broker/bridge/transport_failure.h"

namespace tarvikapp {

// reply_ is declared before failure_, so the move is done when failure_object reads the member;
// swapping the declarations would break this.
BrokerAnswer::BrokerAnswer(const BrokerRequest& request, BrokerReply reply)
    : reply_(std::move(reply)), failure_(failure_object(request, reply_)) {}

bool BrokerAnswer::empty() const {
    switch (reply_.outcome) {
        case BrokerReply::Outcome::Replied:
            return reply_.text.empty();
        case BrokerReply::Outcome::Unreachable:
            return true;
        case BrokerReply::Outcome::TimedOut:
        case BrokerReply::Outcome::TooLarge:
            break;
    }
    return false;
}

std::string BrokerAnswer::text() const {
    return transport_failed() ? dump(failure_) : reply_.text;
}

JsonValue BrokerAnswer::object() const {
    if (transport_failed()) return failure_;
    JsonValue parsed = parse_json(reply_.text);
    return parsed.is_object() ? parsed : JsonValue();
}

BrokerAnswer ask_broker(const BrokerCallable& broker, const BrokerRequest& request) {
    return BrokerAnswer(request, broker(request));
}

}  // namespace tarvikapp
