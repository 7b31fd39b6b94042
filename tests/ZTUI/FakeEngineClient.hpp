// Where the benches find the engine double of the view tests.
#pragma once

#include "support/engine/FakeEngineClient.hpp"
