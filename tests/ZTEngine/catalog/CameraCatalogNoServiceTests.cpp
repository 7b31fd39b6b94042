// The camera catalog on a session bus without a Secret Service (and one that
// cannot start one), and with no bus at all: every operation fails with keychain.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ZTEngine/catalog/CameraCatalog.hpp"
#include "ZTEngine/discovery/DiagnosticProblem.hpp"
#include "ZTFoundation/ThreadPool.hpp"
#include "support/CoroutineLoop.hpp"

namespace zt {
namespace {

void expectEveryOperationFails() {
    test::CoroutineLoop loop;
    ThreadPool pool{1};  // joined before the loop its handlers resume on goes away
    auto catalog = CameraCatalog::create("app.zentaro.camera", pool.executor());
    auto id = UUID::random();
    auto expectKeychain = [&](asio::awaitable<void> op, const char* what) {
        try {
            loop.run(std::move(op));
            ADD_FAILURE() << what << ": no failure";
        } catch (const DiagnosticProblemError& e) {
            EXPECT_EQ(e.problem(), DiagnosticProblem::keychain) << what;
        }
    };
    auto list = [](std::shared_ptr<CameraCatalog> c) -> asio::awaitable<void> {
        (void)co_await c->cameras();
    };
    auto read = [](std::shared_ptr<CameraCatalog> c, UUID id) -> asio::awaitable<void> {
        (void)co_await c->storedCamera(id);
    };
    expectKeychain(list(catalog), "list");
    expectKeychain(read(catalog, id), "read");
    expectKeychain(catalog->add({id, "Cam"}, {"rtsp://10.0.0.1/", {}, {}, {}}), "add");
    expectKeychain(catalog->remove(id), "remove");
}

TEST(CameraCatalogNoServiceTest, BusWithoutSecretServiceFailsWithKeychain) {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    expectEveryOperationFails();
}

TEST(CameraCatalogNoServiceTest, NoBusAtAllFailsWithKeychain) {
    // Before any thread of this process exists.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    expectEveryOperationFails();
}

}  // namespace
}  // namespace zt
