/*
 * Lets tests of the history and alarm views run on data they set themselves. FakeHistoryReader
 * logs each query and then filters the public samples or links by it. FakeAlarmBook keeps its
 * alarms in a vector; raise, clear and acknowledge change an entry and emit the signal that a view
 * listens to, so the view reacts within the same call if it is connected directly.
 */
#pragma once

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QPair>
#include <QVector>

#include "history/alarm_book.h"
#include "history/history_types.h"

// Stand-ins for the history store, for the views that read it: they answer
// from plain vectors and remember what they were asked.

struct HistoryQuery {
    // Left empty in the log of link queries, which name no modules.
    QVector<int> modules;
    history::Timestamp from = 0;
    history::Timestamp to = 0;
};

// Any thread may read it; the samples and links are set before reading.
class FakeHistoryReader : public history::HistoryReader {
public:
    QVector<history::ModuleSample> module_samples(const QVector<int>& modules,
                                                  history::Timestamp from,
                                                  history::Timestamp to) const override {
        {
            // The lock covers only the log and is released before samples is read, so samples must
            // not change while another thread reads.
            QMutexLocker lock(&mutex_);
            module_queries_.append({modules, from, to});
        }
        QVector<history::ModuleSample> found;
        for (const history::ModuleSample& sample : samples) {
            // Both ends of the range are included: from 100 to 200 finds samples at 100 and at
            // 200. An empty list of modules finds nothing.
            if (modules.contains(sample.module) && sample.at >= from && sample.at <= to) {
                found.append(sample);
            }
        }
        return found;
    }

    QVector<history::LinkSample> link_samples(history::Timestamp from,
                                              history::Timestamp to) const override {
        {
            QMutexLocker lock(&mutex_);
            link_queries_.append({{}, from, to});
        }
        QVector<history::LinkSample> found;
        for (const history::LinkSample& link : links) {
            if (link.at >= from && link.at <= to) {
                found.append(link);
            }
        }
        return found;
    }

    HistoryQuery last_module_query() const {
        QMutexLocker lock(&mutex_);
        // Before the first query this gives an empty one from 0 to 0; module_query_count tells
        // that apart from a real query.
        return module_queries_.isEmpty() ? HistoryQuery() : module_queries_.last();
    }
    HistoryQuery last_link_query() const {
        QMutexLocker lock(&mutex_);
        return link_queries_.isEmpty() ? HistoryQuery() : link_queries_.last();
    }
    int module_query_count() const {
        QMutexLocker lock(&mutex_);
        return module_queries_.size();
    }
    // Empties samples and links as well, which are read without the lock, so no reader may be
    // running.
    void reset() {
        QMutexLocker lock(&mutex_);
        module_queries_.clear();
        link_queries_.clear();
        samples.clear();
        links.clear();
    }

    QVector<history::ModuleSample> samples;
    QVector<history::LinkSample> links;

private:
    // Mutable, like the logs, because the const reading methods lock it and record their queries.
    mutable QMutex mutex_;
    mutable QVector<HistoryQuery> module_queries_;
    mutable QVector<HistoryQuery> link_queries_;
};

// Alarms are raised and cleared by the test; acknowledging behaves as the
// real book promises: once only, never clearing.
class FakeAlarmBook : public AlarmBook {
public:
    QVector<history::Alarm> open_alarms() const override {
        QVector<history::Alarm> open;
        for (const history::Alarm& alarm : alarms) {
            // An alarm drops out only when it is both cleared and acknowledged.
            if (alarm.active() || !alarm.is_acknowledged()) {
                open.append(alarm);
            }
        }
        return open;
    }

    void acknowledge(qint64 id, const QString& comment) override {
        // Logged even when the id is unknown or already acknowledged, so a test sees every request
        // and not just those that had an effect.
        acknowledged.append({id, comment});
        for (history::Alarm& alarm : alarms) {
            if (alarm.id == id && !alarm.is_acknowledged()) {
                // Reckoned from the time of raising and not from the clock, so the result is the
                // same in every run.
                alarm.acknowledged = alarm.raised + 1000;
                alarm.comment = comment;
                emit changed(alarm);
            }
        }
    }

    // The reference points into alarms and may dangle after the next raise; callers that need the
    // alarm for longer should keep its id.
    history::Alarm& raise(int module) {
        history::Alarm alarm;
        // Ids count from 1 in the order of raising. clear turns them back into an index, so
        // entries must not be removed or reordered.
        alarm.id = alarms.size() + 1;
        alarm.module = module;
        alarm.raised = QDateTime(QDate(2026, 12, 15), QTime(3, 4, 5)).toMSecsSinceEpoch();
        alarms.append(alarm);
        emit raised(alarm);
        return alarms.last();
    }

    void clear(qint64 id) {
        // Id 1 is alarms[0]. The id has to come from raise, as it is not checked.
        history::Alarm& alarm = alarms[int(id - 1)];
        alarm.cleared = alarm.raised + 5000;
        emit changed(alarm);
    }

    QVector<QPair<qint64, QString>> acknowledged;
    QVector<history::Alarm> alarms;
};
