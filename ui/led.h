/*
 * Declares a lamp whose look follows state pushed into it through slots. Five flags are exposed as
 * Qt properties so that style sheet selectors can match them by property name; the module number,
 * diagnostic and frequency are plain fields with setters only.
 */
#pragma once

#include <QRadioButton>
#include <QString>
#include <cstdint>

#include "device/config_options.h"

// A module's status lamp. The style sheet colours it by the properties below;
// the tool tip describes the module once it is present.
class Led : public QRadioButton {
    Q_OBJECT
    Q_PROPERTY(bool error READ error WRITE set_error DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(
        bool control READ control WRITE set_control DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool unitPresent READ unitPresent WRITE set_unit_present
                   DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool changeViewing READ changeViewing WRITE set_change_viewing
                   DESIGNABLE true SCRIPTABLE true STORED true)
    Q_PROPERTY(bool newControl READ newControl WRITE set_new_control
                   DESIGNABLE true SCRIPTABLE true STORED true)

public:
    explicit Led(QWidget* parent);

    bool error() const { return error_; }
    bool control() const { return control_; }
    bool unitPresent() const { return unit_present_; }
    bool changeViewing() const { return change_viewing_; }
    bool newControl() const { return new_control_; }

signals:
    void ToolTipUpdated(QString text);

public slots:
    void set_error(bool error);
    void set_control(bool control);
    void set_unit_present(bool unit_present);
    void set_change_viewing(bool change_viewing);
    void set_new_control(bool new_control);
    void set_demod_number(uint8_t demod_number);
    void set_diagnostic(ConfigOptions::Diagnostic diagnostic);
    void set_frequency(ConfigOptions::Frequency frequency);
    // Hides QAbstractButton::click(), which is not virtual: a call through a QAbstractButton
    // pointer runs the base version, not this one.
    void click();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Takes the field itself by reference, so one helper can serve the different flags.
    void set_flag(bool& member, bool value);
    void update_style();
    void update_tooltip();

    bool error_ = false;
    bool control_ = false;
    bool unit_present_ = false;
    bool change_viewing_ = false;
    bool new_control_ = false;
    // Zero is also a real module's number, as MainWindow::BindModule counts from 0, so this field
    // cannot tell an unset lamp from module 0.
    uint8_t demod_number_ = 0;
    ConfigOptions::Diagnostic diagnostic_{0, false};
    ConfigOptions::Frequency frequency_{0, 0.0};
};
