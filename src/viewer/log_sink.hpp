#pragma once

// Where project stores report what they did: an application attaches a sink; until it does, lines
// wait in a small buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::viewer {

// Implemented by the embedding application. Each call delivers one line; neither may throw.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void info(std::string_view text) noexcept = 0;
    virtual void error(std::string_view text) noexcept = 0;
};

struct LogLine {
    std::int32_t level = 0;  // 0 info, 1 error
    std::string text;
};

class LogSinkHolder {
public:
    // Lines kept while no sink is attached; later ones are dropped.
    static constexpr std::size_t kMaxBufferedLines = 64;

    LogSinkHolder() = default;
    LogSinkHolder(const LogSinkHolder&) = delete;
    LogSinkHolder& operator=(const LogSinkHolder&) = delete;
    virtual ~LogSinkHolder() = default;

    // Attaches (or, with null, detaches) the sink. Attaching replays the buffered lines in order and
    // empties the buffer. The sink is not owned: the caller keeps it alive while it is attached.
    virtual void setLogSink(LogSink* sink);

protected:
    void logInfo(std::string_view text);
    void logError(std::string_view text);

private:
    void log(std::int32_t level, std::string_view text);

    LogSink* sink_ = nullptr;
    std::vector<LogLine> buffer_;
};

}  // namespace quarvel::viewer
