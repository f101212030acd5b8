/*
 * Shows one message at a time in an eliding label beside a close button. The label's full text is
 * the only record of the message, so dismissing it empties the label and hides the button.
 */
#include "ui/status_message.h"

#include <QHBoxLayout>
#include <QSizePolicy>
#include <QStyle>
#include <QTime>
#include <QToolButton>

#include "ui/eliding_label.h"

StatusMessage::StatusMessage(QWidget* parent)
    : QWidget(parent), label_(new ElidingLabel(this)), close_(new QToolButton(this)) {
    label_->setObjectName(QStringLiteral("StatusMessageLabel"));
    close_->setObjectName(QStringLiteral("StatusMessageClose"));
    close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    close_->setToolTip(tr("Убрать сообщение"));
    close_->setAutoRaise(true);
    // The icon follows the height of the label's font, so the button scales with the text.
    const int side = label_->fontMetrics().height();
    close_->setIconSize(QSize(side, side));
    // The hidden button still takes up its place in the layout, so the label keeps its width and
    // the row its height.
    QSizePolicy keep = close_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    close_->setSizePolicy(keep);
    close_->hide();
    connect(close_, &QToolButton::clicked, this, &StatusMessage::dismiss);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(label_, 1);
    layout->addWidget(close_);
}

void StatusMessage::show_message(const QString& text) {
    // Both arguments go in with one call, so a "%1" inside the message itself is left as it is.
    label_->set_full_text(QStringLiteral("%1  %2").arg(
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")), text));
    close_->show();
}

void StatusMessage::dismiss() {
    label_->set_full_text(QString());
    close_->hide();
}

QString StatusMessage::text() const {
    return label_->full_text();
}
