#pragma once

#include <QString>
#include <QTextStream>
#include <vector>

#include "bench/statistics.h"

// A number as the table shows it; "n/a" for NaN.
QString number(double value, int decimals = 1);
// "low..high (over)" of a spread, or "n/a" when it holds nothing.
QString range(const Spread& s, int decimals, const QString& over);

// One row of the table: what was measured, against what, and whether that was
// reached. A run that failed has not reached its goal.
struct Row {
    QString name;
    QString value;
    QString spread;
    QString goal;
    QString verdict;

    Row(const QString& name, const QString& value, const QString& spread, const QString& goal,
        bool met);
    static Row failed(const QString& name, const QString& reason, const QString& goal);
};

// The rows in aligned columns: row, median, spread, goal, verdict.
void print_table(QTextStream& out, const std::vector<Row>& rows);
