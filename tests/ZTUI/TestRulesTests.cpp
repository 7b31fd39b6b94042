// The view tests' own rules: a QML warning and a broken item-model contract each fail
// the test that caused them, whatever that test checks.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <QQmlComponent>
#include <QStringListModel>

#include "support/qt/QtTestSupport.hpp"

namespace zt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::ScopedFakeTestPartResultReporter;
using ::testing::TestPartResultArray;

// Catches the failures the call reports instead of failing this test.
template <class F>
void catchFailures(TestPartResultArray& results, F&& call) {
    // The reporter diverts failures until it goes out of scope, so the objects under test have to
    // be made and destroyed inside the call for failures from their destructors to be caught.
    // Failures raised on other threads are not diverted.
    ScopedFakeTestPartResultReporter reporter(ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                              &results);
    call();
}

// Three of the snippets go wrong in different ways: a missing name, a value of the wrong type, and
// a handler that throws because the root item has no parent. The clean one shows that the rule
// doesn't fail every test.
TEST(QmlWarningRuleTest, ABindingThatFailsAtRunTimeFailsTheTest) {
    struct Case {
        const char* name;
        QByteArray qml;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {"clean", "import QtQuick\nItem { width: 10 }\n", nullptr},
        {"reads undefined", "import QtQuick\nItem { width: missing.width }\n", "missing"},
        {"wrong type", "import QtQuick\nItem { property string s: \"wide\"; property Item target: s }\n",
         "Unable to assign"},
        {"handler throws", "import QtQuick\nItem { Component.onCompleted: parent.x = 1 }\n", "TypeError"},
    };
    for (const Case& c : cases) {
        TestPartResultArray results;
        catchFailures(results, [&] {
            CheckedQmlEngine engine;
            QQmlComponent component(&engine);
            component.setData(c.qml, QUrl(QStringLiteral("file:///rule.qml")));
            std::unique_ptr<QObject> made(component.create());
            // This failure would be caught as well, but as a fatal one. The check below for a
            // nonfatal first result keeps a component that didn't load from passing as a reported
            // warning.
            ASSERT_NE(made, nullptr) << component.errorString().toStdString();
        });
        if (c.warning == nullptr) {
            EXPECT_EQ(results.size(), 0) << c.name;
        } else {
            // Stops here when nothing was caught, since reading result 0 of an empty array aborts
            // the program. More than one failure is fine.
            ASSERT_GE(results.size(), 1) << c.name;
            EXPECT_THAT(results.GetTestPartResult(0).message(), HasSubstr(c.warning)) << c.name;
            EXPECT_TRUE(results.GetTestPartResult(0).nonfatally_failed()) << c.name;
        }
    }
}

// A model that says it removed a row it still reports.
class LyingModel : public QStringListModel {
  public:
    using QStringListModel::QStringListModel;
    // Announces the removal of row 0 but leaves the strings alone, so with one row the signals
    // imply 0 while rowCount() still says 1. The begin and end calls are protected, which is why
    // this needs a subclass.
    void removeWithoutChange() {
        beginRemoveRows({}, 0, 0);
        endRemoveRows();
    }
};

TEST(ModelRuleTest, AModelThatBreaksTheContractFailsTheTest) {
    LyingModel model(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    TestPartResultArray clean;
    catchFailures(clean, [&] {
        CheckedModel checked(&model);
        // Going from two rows to one is allowed here because setStringList announces a model
        // reset.
        model.setStringList({QStringLiteral("c")});
    });
    EXPECT_EQ(clean.size(), 0);
    TestPartResultArray broken;
    catchFailures(broken, [&] {
        CheckedModel checked(&model);
        model.removeWithoutChange();
    });
    ASSERT_GE(broken.size(), 1);
    EXPECT_THAT(broken.GetTestPartResult(0).message(), HasSubstr("item model"));
}

}  // namespace
}  // namespace zt::test
