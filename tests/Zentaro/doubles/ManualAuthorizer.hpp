// A notification authorizer whose answers the test gives by hand.
#pragma once

#include <utility>

#include "ZTFoundation/AsyncStream.hpp"
#include "Zentaro/shell/NotificationAuthorizer.hpp"

namespace zt::test {

class ManualAuthorizer final : public app::NotificationAuthorizer {
  public:
    ManualAuthorizer() {
        auto pair = AsyncStream<Answer>::make();
        answers_ = std::move(pair.stream);
        reply_ = pair.continuation;
    }
    // Counts the request before it waits, so a test can see that it was asked while the answer is
    // still open.
    asio::awaitable<Answer> requestAuthorization() override {
        ++asked;
        auto answer = co_await answers_.next();
        // A stream that ends without an answer gives this fixed one, so the caller still gets a
        // result.
        co_return answer.value_or(Answer{false, true});
    }
    void answer(Answer a) { reply_.yield(a); }

    int asked = 0;

  private:
    AsyncStream<Answer> answers_;
    AsyncStream<Answer>::Continuation reply_;
};

}  // namespace zt::test
