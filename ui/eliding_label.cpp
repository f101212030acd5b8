#include "ui/eliding_label.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <cmath>

ElidingLabel::ElidingLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
}

void ElidingLabel::set_full_text(const QString& text) {
    if (text == full_text_) {
        return;
    }
    full_text_ = text;
    setToolTip(text);
    updateGeometry();
    elide();
}

QSize ElidingLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // The whole-pixel advance is rounded and may fall short of what eliding
    // measures, which then cuts a text that was given all it asked for.
    const int text =
        static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(full_text_)));
    return QSize(text + margins.left() + margins.right() + 2 * margin(),
                 QLabel::sizeHint().height());
}

QSize ElidingLabel::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("……")),
                 QLabel::minimumSizeHint().height());
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::elide() {
    setText(fontMetrics().elidedText(full_text_, Qt::ElideRight, contentsRect().width()));
}
