// The views' translations: one .qm per language, built from resources/translations/
// into the resources under :/i18n.
#pragma once

#include <memory>

#include <QLocale>
#include <QTranslator>

namespace zt::app {

// The translator for `locale`'s languages; the English one when none of them has its own
// (English carries the plural forms: "1 camera", "2 cameras"). Null when the resources
// hold no translation at all.
std::unique_ptr<QTranslator> translatorFor(const QLocale& locale);

}  // namespace zt::app
