/*
 * Delivers each line at once to the attached sink, or else keeps its level and a copy of its text
 * until setLogSink replays it.
 */
#include "viewer/log_sink.hpp"

namespace quarvel::viewer {

void LogSinkHolder::setLogSink(LogSink* sink) {
    sink_ = sink;
    if (!sink_) return;
    for (const LogLine& line : buffer_) {
        if (line.level == 1) {
            sink_->error(line.text);
        } else {
            sink_->info(line.text);
        }
    }
    // Swapping with an empty vector also frees the storage, which clear() would keep.
    std::vector<LogLine>().swap(buffer_);
}

void LogSinkHolder::logInfo(std::string_view text) { log(0, text); }

void LogSinkHolder::logError(std::string_view text) { log(1, text); }

void LogSinkHolder::log(std::int32_t level, std::string_view text) {
    if (sink_) {
        if (level == 1) {
            sink_->error(text);
        } else {
            sink_->info(text);
        }
        return;
    }
    if (buffer_.size() < kMaxBufferedLines) buffer_.push_back(LogLine{level, std::string(text)});
}

}  // namespace quarvel::viewer
