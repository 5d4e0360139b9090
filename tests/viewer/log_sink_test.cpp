/*
 * Exercises the holder through which stores log: with no sink attached it buffers lines, and
 * attaching one replays them in order and empties the buffer. Logger makes the two logging calls
 * public so that the tests can act as a store.
 */
#include "viewer/log_sink.hpp"
#include "viewer_test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvel::viewer::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exposes the logging members that stores use.
struct Logger : LogSinkHolder {
    using LogSinkHolder::logError;
    using LogSinkHolder::logInfo;
};

std::vector<std::string> numbered(const char* level, int from, int to) {
    std::vector<std::string> lines;
    for (int i = from; i < to; ++i) lines.push_back(std::string(level) + ": line " + std::to_string(i));
    return lines;
}

TEST(LogSinkHolder, BuffersAtMost64LinesAndReplaysThemInOrderOnAttach) {
    Logger logger;
    for (int i = 0; i < 70; ++i) logger.logInfo("line " + std::to_string(i));
    RecordingSink sink;
    logger.setLogSink(&sink);
    EXPECT_EQ(sink.lines, numbered("info", 0, 64));

    // The buffer was emptied: attaching again replays nothing, and new lines go straight through.
    RecordingSink second;
    logger.setLogSink(&second);
    EXPECT_THAT(second.lines, IsEmpty());
    logger.logError("direct");
    EXPECT_THAT(second.lines, ElementsAre("error: direct"));
}

TEST(LogSinkHolder, DetachingBuffersAgainAndKeepsLevelsInterleaved) {
    Logger logger;
    RecordingSink first;
    logger.setLogSink(&first);
    logger.logInfo("seen");
    // A null sink detaches the current one, and logging goes back to the buffer.
    logger.setLogSink(nullptr);
    logger.logError("e1");
    logger.logInfo("i1");
    logger.logError("e2");
    EXPECT_THAT(first.lines, ElementsAre("info: seen"));

    RecordingSink second;
    logger.setLogSink(&second);
    // Errors and infos share one queue; separate queues would lose the order in which they were
    // logged.
    EXPECT_THAT(second.lines, ElementsAre("error: e1", "info: i1", "error: e2"));
}

}  // namespace
}  // namespace quarvel::viewer::test
