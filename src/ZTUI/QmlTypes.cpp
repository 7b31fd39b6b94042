#include "ZTUI/QmlTypes.hpp"

#include <QtQml/qqml.h>

#include "ZTUI/Tokens.hpp"

namespace zt::ui {

void registerQmlTypes() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    qmlRegisterSingletonType<Tokens>(qmlModule, 1, 0, "Tokens",
                                     [](QQmlEngine*, QJSEngine*) -> QObject* { return new Tokens; });
}

}  // namespace zt::ui
