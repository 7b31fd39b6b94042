// Offscreen unless with-xvfb set ZT_TEST_DISPLAY (then the X display and real shaders).
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("ZT_TEST_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A private runtime folder: no stray notices, no sockets shared with a real session.
    std::string runtime = "/tmp/zt-qt-test-XXXXXX";
    if (::mkdtemp(runtime.data()) != nullptr) {
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    }
    ::testing::InitGoogleTest(&argc, argv);
    int status = 0;
    {
        QApplication app(argc, argv);
        status = RUN_ALL_TESTS();
    }
    std::string cleanup = "rm -rf '" + runtime + "'";
    (void)std::system(cleanup.c_str());
    return status;
}
