#include "ui/eliding_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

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
    return QSize(fontMetrics().horizontalAdvance(full_text_) + margins.left() + margins.right() +
                     2 * margin(),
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
