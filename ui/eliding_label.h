#pragma once

#include <QLabel>
#include <QString>

// A one-line label that asks for room for its whole text but makes do with
// less: what does not fit is cut with an ellipsis and the whole text is its
// tool tip. Long port paths and error texts must not widen the window.
class ElidingLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidingLabel(QWidget* parent = nullptr);

    void set_full_text(const QString& text);
    QString full_text() const { return full_text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString full_text_;
};
