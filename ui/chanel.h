#pragma once

#include <QComboBox>
#include <QSize>
#include <QString>

// A module's television channel, chosen from the channel table's names.
class Chanel : public QComboBox {
    Q_OBJECT

public:
    explicit Chanel(QWidget* parent);

    // Wide enough for every name the selector can show, the table's name for
    // an unknown frequency included, at whatever font size.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

public slots:
    void setText(QString text);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int width_for_names() const;
};
