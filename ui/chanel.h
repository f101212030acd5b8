#pragma once

#include <QComboBox>
#include <QString>

// A module's television channel, chosen from the channel table's names.
class Chanel : public QComboBox {
    Q_OBJECT

public:
    explicit Chanel(QWidget* parent);

public slots:
    void setText(QString text);

protected:
    void wheelEvent(QWheelEvent* event) override;
};
