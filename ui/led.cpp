#include "ui/led.h"

#include <QMouseEvent>
#include <QStyle>
#include <cmath>

Led::Led(QWidget* parent) : QRadioButton(parent) {}

void Led::set_error(bool error) {
    set_flag(error_, error);
}

void Led::set_control(bool control) {
    set_flag(control_, control);
}

void Led::set_unit_present(bool unit_present) {
    set_flag(unit_present_, unit_present);
}

void Led::set_change_viewing(bool change_viewing) {
    set_flag(change_viewing_, change_viewing);
}

void Led::set_new_control(bool new_control) {
    set_flag(new_control_, new_control);
}

void Led::set_demod_number(uint8_t demod_number) {
    if (demod_number == demod_number_) {
        return;
    }
    demod_number_ = demod_number;
    update_tooltip();
}

void Led::set_diagnostic(ConfigOptions::Diagnostic diagnostic) {
    if (diagnostic.value() == diagnostic_.value()) {
        return;
    }
    diagnostic_ = diagnostic;
    update_tooltip();
}

void Led::set_frequency(ConfigOptions::Frequency frequency) {
    if (std::fabs(frequency.value() - frequency_.value()) <= 0.001) {
        return;
    }
    frequency_ = frequency;
    update_tooltip();
}

void Led::click() {
    if (unit_present_) {
        emit clicked(false);
    }
}

void Led::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractButton::mousePressEvent(event);
        return;
    }
    // The lamp is never pressed or checked: a click only asks for the module to
    // become the control module.
    if (unit_present_) {
        emit clicked(false);
    }
    event->accept();
}

void Led::set_flag(bool& member, bool value) {
    if (member == value) {
        return;
    }
    member = value;
    update_style();
}

void Led::update_style() {
    // Property selectors of the style sheet are only evaluated on polish. The
    // new colour is painted on the next pass of the event loop: a repaint here
    // would paint the group box behind the lamp once for every lamp that
    // changed, inside the levels handler and so ahead of the next request.
    style()->unpolish(this);
    style()->polish(this);
    update();
    update_tooltip();
}

void Led::update_tooltip() {
    if (!unit_present_) {
        setToolTip(QString());
        emit ToolTipUpdated(QString());
        return;
    }
    // Whole sentences, so that each translates as one.
    QString text =
        (control_ ? tr("Модуль %1 (Подключен, контрольный)") : tr("Модуль %1 (Подключен)"))
            .arg(int(demod_number_));
    text += QLatin1Char('\n') +
            tr("Частота: %1 (%2 МГц)")
                .arg(frequency_.channel_name(), QString::number(frequency_.value(), 'f', 2));
    text += QLatin1Char('\n');
    if (!diagnostic_.value()) {
        text += tr("Диагностика: Выкл");
    } else if (error_) {
        text += tr("Диагностика: Вкл (Ошибка)");
    } else {
        text += tr("Диагностика: Вкл (Норма)");
    }
    if (!control_) {
        text += QStringLiteral("\n\n") +
                (new_control_ ? tr("(Этот модуль выбран как новый контрольный)")
                              : tr("(Щелкните для переключения контрольного модуля)"));
    }
    setToolTip(text);
    emit ToolTipUpdated(text);
}
