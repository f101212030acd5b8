#pragma once

#include <QProgressBar>
#include <QString>
#include <cstdint>

class QPropertyAnimation;

// A module's signal level, levels 0 to 4, moving smoothly to each new level.
// The appearance is inverted, so the grey chunk hides the part of the coloured
// background above the level.
class Scale : public QProgressBar {
    Q_OBJECT

public:
    explicit Scale(QWidget* parent);

signals:
    void clicked();

public slots:
    void set_signal(uint8_t signal);
    void set_tooltip(QString text);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    uint8_t last_value_ = 0;
    int animation_duration_ = 500;
    QPropertyAnimation* animation_;
};
