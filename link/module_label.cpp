/*
 * Writes a module's number as its label: 12 gives 12/C.
 */
#include "link/module_label.h"

QString module_label(int module) {
    if (module < 10) {
        return QString::number(module);
    }
    return QStringLiteral("%1/%2").arg(module).arg(QChar(QLatin1Char('A' + (module - 10))));
}
