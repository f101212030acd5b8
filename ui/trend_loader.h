#pragma once

#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVector>
#include <atomic>
#include <memory>
#include <optional>

#include "history/history_types.h"
#include "ui/trend_series.h"

namespace trend {

// One reading of the history for the plot.
struct Request {
    // Counted up by the view; a reading whose number is no longer the
    // latest is dropped, or stopped where it is.
    quint64 generation = 0;
    QVector<int> modules;
    // What is read; the lines end at `to`, which is never later than now.
    history::Timestamp from = 0;
    history::Timestamp to = 0;
    // The time one pixel column of the plot stands for.
    double column_ms = 1;
};

}  // namespace trend

Q_DECLARE_METATYPE(trend::Trend)

// Reads the history for the trend view on a thread of its own, through a
// reader (and so a database connection) of that thread, and thins it to
// the plot's columns as it goes, so neither a long span nor a busy history
// holds up the window and the polling behind it. Following new data reads
// only what came since the last reading.
class TrendLoader : public QObject {
    Q_OBJECT

public:
    // Rows stamped before the last reading may still be committed this much
    // later (the history commits about once a second): a following reading
    // reads them again.
    static constexpr history::Timestamp Settle = 5000;
    // The generation that stops everything, reading and writing, for good.
    static constexpr quint64 Closing = ~quint64(0);

    TrendLoader(const history::HistoryReader* source,
                std::shared_ptr<const std::atomic<quint64>> latest);

    // On the loader's thread.
    void load(const trend::Request& request);
    // Every change of the modules from `from` to `to`, as a CSV file.
    void export_csv(const QString& path, const QVector<int>& modules, history::Timestamp from,
                    history::Timestamp to, const QTimeZone& zone);
    // Lets go of the reader, on the loader's thread, before it ends.
    void release();

signals:
    void loaded(quint64 generation, const trend::Trend& trend);
    void exported(const QString& path, const QString& error);

private:
    // What the last reading built, up to where no row can come late.
    struct Followed {
        QVector<int> modules;
        double column_ms = 0;
        history::Timestamp from = 0;
        history::Timestamp checkpoint = 0;
        trend::TrendBuilder builder;
    };

    const history::HistoryReader* reader();

    const history::HistoryReader* source_;
    std::shared_ptr<const std::atomic<quint64>> latest_;
    std::shared_ptr<const history::HistoryReader> reader_;
    bool opened_ = false;
    std::optional<Followed> followed_;
};
