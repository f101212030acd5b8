/*
 * Registers history::Alarm with Qt's meta-type system, which queued signal connections need.
 */
#include "history/alarm_book.h"

AlarmBook::AlarmBook(QObject* parent) : QObject(parent) {
    qRegisterMetaType<history::Alarm>();
}
