// Where the benches find the engine double of the whole application.
#pragma once

#include "support/engine/FakeEngineClient.hpp"

namespace zt::test {

class FakeEngine final : public FakeEngineClient {
  public:
    FakeEngine() : FakeEngineClient(Unscripted::inert) {}
};

}  // namespace zt::test
