// The kinds of objects scene analysis finds. One definition for the whole program: the
// event index stores them, so they live with it.
#pragma once

#include "ZTStore/SceneKind.hpp"
