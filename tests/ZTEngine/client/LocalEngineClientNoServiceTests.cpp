// The engine facade on a session bus without a Secret Service: every keyring step
// fails as the keychain problem, nothing else changes, and a failed load is tried
// again at the next request.
#include <gtest/gtest.h>

#include "ZTEngine/client/EngineTestSupport.hpp"

// GCC 12 misreads the frame allocation of Asio coroutines at -O1 and above.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zt {
namespace {

using namespace zt::test;

TEST_F(EngineTest, WithoutTheKeyringEveryCatalogStepFailsAsTheKeychainAndChangesNothing) {
    // Each call loads again; each fails.
    EXPECT_EQ(problemOf([&] { (void)list(); }), P::keychain);
    EXPECT_EQ(problemOf([&] { (void)list(); }), P::keychain);

    EXPECT_EQ(problemOf([&] { add(CameraCandidate::manual("rtsp://127.0.0.1:9/stream")); }), P::keychain);
    EXPECT_FALSE(onMain([&] { return engine->isEnrolling(); }));

    const UUID id = UUID::random();
    await(engine->setRecording(true, id));
    EXPECT_EQ(problemOf([&] { await(engine->removeCamera(id)); }), P::keychain);
    EXPECT_TRUE(onMain([&] { return engine->isRecording(id); }));
    EXPECT_TRUE(onMain([&] { return analysis->removed.empty(); }));
    EXPECT_EQ(onMain([&] { return engine->streamCount(); }), 0u);
}

}  // namespace
}  // namespace zt
