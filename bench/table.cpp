/*
 * Turns measurements into text cells and prints them as a table. number() and range() format
 * values, Row adds the verdict, and print_table() goes over the rows twice: first to find each
 * column's width, then to write them padded.
 */
#include "bench/table.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

QString number(double value, int decimals) {
    return std::isnan(value) ? QStringLiteral("n/a") : QString::number(value, 'f', decimals);
}

QString range(const Spread& s, int decimals, const QString& over) {
    // The ends are NaN when there were no runs; one n/a replaces the whole cell instead of
    // n/a..n/a.
    if (s.count == 0) {
        return QStringLiteral("n/a");
    }
    return number(s.low, decimals) + QStringLiteral("..") + number(s.high, decimals) +
           QStringLiteral(" (") + over + QStringLiteral(")");
}

Row::Row(const QString& name, const QString& value, const QString& spread, const QString& goal,
         bool met)
    : name(name),
      value(value),
      spread(spread),
      goal(goal),
      verdict(met ? QStringLiteral("met") : QStringLiteral("MISSED")) {}

Row Row::failed(const QString& name, const QString& reason, const QString& goal) {
    // The reason takes the median's place and the verdict is MISSED.
    return Row(name, QStringLiteral("failed: ") + reason, QString(), goal, false);
}

void print_table(QTextStream& out, const std::vector<Row>& rows) {
    const QStringList header{QStringLiteral("row"), QStringLiteral("median"),
                             QStringLiteral("spread"), QStringLiteral("goal"),
                             QStringLiteral("verdict")};
    std::vector<int> width(5, 0);
    const auto measure = [&](const QStringList& cells) {
        for (int i = 0; i < 5; ++i) {
            width[size_t(i)] = std::max(width[size_t(i)], int(cells[i].size()));
        }
    };
    measure(header);
    for (const Row& r : rows) {
        measure({r.name, r.value, r.spread, r.goal, r.verdict});
    }
    const auto line = [&](const QStringList& cells) {
        QString text;
        for (int i = 0; i < 5; ++i) {
            // Two spaces part the columns; trimmed() then drops the padding after the last one.
            text += cells[i].leftJustified(width[size_t(i)] + 2);
        }
        out << text.trimmed() << "\n";
    };
    line(header);
    for (const Row& r : rows) {
        line({r.name, r.value, r.spread, r.goal, r.verdict});
    }
    out.flush();
}
