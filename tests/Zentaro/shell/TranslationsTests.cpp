// The translator the application installs at start: plural forms in every locale (the
// English file carries them when a language has no file of its own), under the
// contexts the code and the views use.
#include "Zentaro/shell/Translations.hpp"

#include <gtest/gtest.h>
#include <map>
#include <set>

#include <QCoreApplication>
#include <QFile>
#include <QQuickView>
#include <QTest>
#include <QXmlStreamReader>

#include "Zentaro/desktop/DesktopQtRig.hpp"
#include "Zentaro/live/CameraLayout.hpp"

// The tray panel draws its quit icon from an SVG.
#include "Zentaro/QtIconLeaks.hpp"

namespace zt::app {
namespace {

// Installs the locale's translator for the test's length.
struct Installed {
    std::unique_ptr<QTranslator> translator;
    explicit Installed(const QLocale& locale) : translator(translatorFor(locale)) {
        if (translator) QCoreApplication::installTranslator(translator.get());
    }
    ~Installed() {
        if (translator) QCoreApplication::removeTranslator(translator.get());
    }
};

TEST(TranslationsTest, PluralsReadRightInEveryLocale) {
    struct Case {
        const char* context;
        const char* source;
        int count;
        const char* text;
    };
    const Case cases[] = {
        {"TrayPanel", "%n cameras", 0, "0 cameras"},
        {"TrayPanel", "%n cameras", 1, "1 camera"},
        {"TrayPanel", "%n cameras", 2, "2 cameras"},
        {"SettingsContent", "%n cameras", 1, "1 camera"},
        {"SettingsContent", "%n cameras", 12, "12 cameras"},
        {"CameraNotifications", "%n new events", 1, "1 new event"},
        {"CameraNotifications", "%n new events", 3, "3 new events"},
    };
    for (const char* locale : {"en_US", "en_GB", "de_DE", "ja_JP"}) {
        Installed installed{QLocale(QString::fromLatin1(locale))};
        ASSERT_NE(installed.translator, nullptr) << locale;
        for (const Case& c : cases)
            EXPECT_EQ(QCoreApplication::translate(c.context, c.source, nullptr, c.count).toStdString(),
                      c.text)
                << locale << " " << c.context << " " << c.count;
    }
}

// The source texts of each context in the translation source.
std::map<QString, std::set<QString>> translationSource() {
    QFile file(QStringLiteral(ZT_SOURCE_DIR "/resources/translations/zentaro_en.ts"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    std::map<QString, std::set<QString>> out;
    QXmlStreamReader xml(&file);
    QString context;
    while (xml.readNextStartElement() || !xml.atEnd()) {
        if (!xml.isStartElement()) continue;
        if (xml.name() == u"name")
            context = xml.readElementText();
        else if (xml.name() == u"source")
            out[context].insert(xml.readElementText());
    }
    return out;
}

// Texts the code picks from a table at run time are there under the context it asks.
TEST(TranslationsTest, TableTextsAreInTheTranslationSource) {
    const auto source = translationSource();
    ASSERT_TRUE(source.contains(QStringLiteral("CameraLayout")));
    for (CameraLayout layout : allCameraLayouts) {
        const QString text = QString::fromUtf8(label(layout).data(), qsizetype(label(layout).size()));
        EXPECT_TRUE(source.at(QStringLiteral("CameraLayout")).contains(text)) << text.toStdString();
    }
}

TEST(TranslationsTest, TheTrayPanelCountsOneCamera) {
    Installed installed{QLocale(QStringLiteral("en_US"))};
    test::DesktopQtRig rig;
    rig.model->setCameras({{UUID::random(), "Porch"}});
    TrayMenu& tray = rig.makeTray();
    tray.showPanel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tray.panel()));
    EXPECT_EQ(test::findItem(tray.panel(), "trayHeader")->property("text").toString().toStdString(),
              "1 camera");
    tray.hidePanel();
}

}  // namespace
}  // namespace zt::app
