#include "ui/style_sheet.h"

#include <QFile>

#include "ui/window_log.h"

QString load_style_sheet(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(zentarUi, "Cannot read the style sheet %s: %s", qUtf8Printable(path),
                  qUtf8Printable(file.errorString()));
        return QString();
    }
    const QByteArray bytes = file.readAll();
    // A stray NUL would end the sheet for Qt's parser anyway; cut it there.
    return QString::fromUtf8(bytes.constData(), qstrnlen(bytes.constData(), uint(bytes.size())));
}
