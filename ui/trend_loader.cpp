/*
 * Reads link and module samples, merges them by time and feeds them either to a trend builder or
 * to a CSV writer. A shared atomic generation number is checked before and during a reading, so
 * another thread can cancel it without waiting for this one. After a complete reading the
 * builder's state at a checkpoint is kept, and the next matching request continues from there.
 */
#include "ui/trend_loader.h"

#include <QSaveFile>
#include <algorithm>
#include <utility>

using history::LinkSample;
using history::ModuleSample;
using history::Timestamp;

TrendLoader::TrendLoader(const history::HistoryReader* source,
                         std::shared_ptr<const std::atomic<quint64>> latest)
    : source_(source), latest_(std::move(latest)) {}

const history::HistoryReader* TrendLoader::reader() {
    // The reader is made on first use so that it belongs to the calling thread. The flag is set
    // beforehand, so a null result is not tried again, and after release() this returns null.
    if (!opened_) {
        opened_ = true;
        reader_ = source_ ? source_->reader_for_this_thread() : nullptr;
    }
    return reader_.get();
}

void TrendLoader::release() {
    followed_.reset();
    reader_.reset();
}

void TrendLoader::load(const trend::Request& request) {
    if (request.generation != latest_->load()) {
        return;
    }
    const history::HistoryReader* history = reader();
    if (!history) {
        // The view still gets an answer for its generation, built from no samples.
        emit loaded(request.generation,
                    trend::TrendBuilder(request.modules, request.column_ms).finish(request.to));
        return;
    }
    // Following: the last reading goes on from where nothing could still
    // come late, as long as it began not too long before this one.
    const bool go_on = followed_ && followed_->modules == request.modules &&
                       followed_->column_ms == request.column_ms &&
                       followed_->from <= request.from && followed_->checkpoint <= request.to &&
                       request.from - followed_->from <= (request.to - request.from) / 2;
    // Going on also requires that the start has not moved too far: for a span of 60000, a start up
    // to 30000 past the followed one continues, and a later one reads afresh. This bounds how much
    // data from before the plot the builder carries along.
    trend::TrendBuilder builder =
        go_on ? followed_->builder : trend::TrendBuilder(request.modules, request.column_ms);
    const Timestamp from = go_on ? followed_->checkpoint : request.from;
    // A first reading from 0 to 60000 puts the checkpoint at 55000, and the next one starts there.
    // A span shorter than Settle leaves it at the start of the reading, so it never moves back.
    const Timestamp checkpoint = std::max(from, request.to - Settle);
    builder.set_end(request.to);

    const QVector<LinkSample> links = history->link_samples(from, request.to);
    int l = 0;
    const auto links_until = [&](Timestamp until) {
        for (; l < links.size() && links[l].at <= until; ++l) {
            builder.link(links[l]);
        }
    };
    std::optional<trend::TrendBuilder> settled;
    // Copies the builder once it holds the links up to the checkpoint and before it takes a later
    // module sample. Rows read again next time are therefore not counted twice from after the
    // checkpoint.
    const auto settle = [&] {
        links_until(checkpoint);
        settled = builder;
    };
    const bool complete = history->visit_module_samples(
        request.modules, from, request.to,
        [&](const ModuleSample& sample) {
            if (!settled && sample.at > checkpoint) {
                settle();
            }
            // Links at the same time as the sample go in before it.
            links_until(sample.at);
            builder.module(sample);
            return true;
        },
        [&] { return latest_->load() != request.generation; });
    if (!complete) {
        // A cancelled reading emits nothing and leaves the followed state as it was, so a later
        // request can still go on from it.
        return;
    }
    if (!settled) {
        // No module sample came after the checkpoint, so the copy is still to be made.
        settle();
    }
    // Adds the links later than the last module sample.
    links_until(request.to);
    followed_ = Followed{request.modules, request.column_ms, go_on ? followed_->from : request.from,
                         checkpoint, std::move(*settled)};
    emit loaded(request.generation, builder.finish(request.to));
}

void TrendLoader::export_csv(const QString& path, const QVector<int>& modules, Timestamp from,
                             Timestamp to, const QTimeZone& zone) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        emit exported(path, file.errorString());
        return;
    }
    trend::CsvWriter writer(&file, zone);
    if (const history::HistoryReader* history = reader()) {
        const QVector<LinkSample> links = history->link_samples(from, to);
        int l = 0;
        const bool complete = history->visit_module_samples(
            modules, from, to,
            [&](const ModuleSample& sample) {
                for (; l < links.size() && links[l].at <= sample.at; ++l) {
                    writer.link(links[l]);
                }
                writer.module(sample);
                return true;
            },
            [this] { return latest_->load() == Closing; });
        if (!complete) {
            // Leaves any existing file at the path untouched, and no signal is sent.
            file.cancelWriting();
            return;
        }
        for (; l < links.size(); ++l) {
            writer.link(links[l]);
        }
    }
    // The writer has to finish before the commit, which puts the file in place.
    if (!writer.finish() || !file.commit()) {
        emit exported(path, file.errorString());
        return;
    }
    emit exported(path, QString());
}
