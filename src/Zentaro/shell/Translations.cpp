/*
 * Loads the first catalogue found for the locale's languages, else the English one; the caller
 * owns the result, which is null if neither loads.
 */
#include "Zentaro/shell/Translations.hpp"

#include <QString>

namespace zt::app {

std::unique_ptr<QTranslator> translatorFor(const QLocale& locale) {
    const QString folder = QStringLiteral(":/i18n");
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QStringLiteral("zentaro"), QStringLiteral("_"), folder)) return translator;
    if (translator->load(QStringLiteral("zentaro_en"), folder)) return translator;
    return nullptr;
}

}  // namespace zt::app
