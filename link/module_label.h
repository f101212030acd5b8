#pragma once

#include <QString>

// A module's number as the window writes it under its level bar: 0 … 9, then
// 10/A … 15/F, the way the device's own panel counts past nine.
QString module_label(int module);
