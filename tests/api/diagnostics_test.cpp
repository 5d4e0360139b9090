/*
 * Checks how diagnostics are gathered in a list and turned into a thrown Error. throwIfErrors
 * throws only when the list has a record of severity Error or Fatal; the Error is built from those
 * records but carries the complete list. Other tests cover joining lists, copying an Error,
 * converting it back to a Diagnostic, and the version string.
 */
#include <quarvel/diagnostics.hpp>

#include <gtest/gtest.h>

#include <optional>

namespace quarvel {
namespace {

using S = Diagnostic::Severity;

// The fields code, message and context describe the expected Error and are not looked at when
// throws is false.
struct ThrowCase {
    const char* name;
    std::vector<Diagnostic> records;
    const char* contextArg;
    bool throws;
    const char* code;
    const char* message;
    const char* context;
};

class ThrowIfErrorsTest : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(ThrowIfErrorsTest, BuildsOneErrorFromTheList) {
    const ThrowCase& c = GetParam();
    DiagnosticList list;
    for (const auto& d : c.records) list.add(d);
    // Stays empty when nothing is thrown, and keeps a copy of the Error so that the checks can run
    // outside the handler.
    std::optional<Error> caught;
    try {
        throwIfErrors(list, c.contextArg);
    } catch (const Error& e) {
        caught = e;
    }
    // This has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_EQ(caught.has_value(), c.throws);
    EXPECT_EQ(list.hasErrors(), c.throws);
    if (!c.throws) return;
    EXPECT_EQ(caught->code(), c.code);
    EXPECT_STREQ(caught->what(), c.message);
    EXPECT_EQ(caught->context(), c.context);
    // Every record is kept, whatever its severity, in order.
    ASSERT_EQ(caught->observed().size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        EXPECT_EQ(caught->observed()[i].code, c.records[i].code);
        EXPECT_EQ(caught->observed()[i].severity, c.records[i].severity);
    }
}

// With several errors the first supplies the code, and its own context rules[0] wins over the
// argument; the Info record is left out of the joined message. A single error gives its bare
// message, and its empty context is replaced by the argument, here main.toml.
INSTANTIATE_TEST_SUITE_P(
    Table, ThrowIfErrorsTest,
    ::testing::Values(
        ThrowCase{"Empty", {}, "cfg", false, "", "", ""},
        ThrowCase{"NoErrors",
                  {{S::Debug, "QV0510", "d", ""}, {S::Info, "QV0200", "i", ""}, {S::Warning, "QV0005", "w", "x"}},
                  "cfg", false, "", "", ""},
        ThrowCase{"OneErrorEmptyContextWarningsKept",
                  {{S::Warning, "QV0005", "unknown key", "root"}, {S::Error, "QV0002", "no such material", ""}},
                  "main.toml", true, "QV0002", "no such material", "main.toml"},
        ThrowCase{"SeveralErrorsFirstContextWins",
                  {{S::Error, "QV0001", "bad rule", "rules[0]"},
                   {S::Info, "QV0200", "merged", ""},
                   {S::Error, "QV0003", "segments", "rules[1]"},
                   {S::Error, "QV0002", "material", ""}},
                  "arg", true, "QV0001", "QV0001: bad rule; QV0003: segments; QV0002: material", "rules[0]"},
        ThrowCase{"FatalCounts", {{S::Fatal, "QV0100", "gone", ""}}, "in", true, "QV0100", "gone", "in"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiagnosticListTest, AppendersKeepOrderAndSeverity) {
    DiagnosticList a;
    a.debug("QV0510", "m0");
    a.info("QV0200", "m1", "c1");
    a.warn("QV0005", "m2");
    DiagnosticList b;
    b.error("QV0001", "m3", "c3");
    // A default Diagnostic has severity Info and an empty code, which accounts for the last entry
    // expected below.
    b.add(Diagnostic{});
    a.append(b);
    ASSERT_EQ(a.size(), 5u);
    const std::vector<S> expected{S::Debug, S::Info, S::Warning, S::Error, S::Info};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(a.items()[i].severity, expected[i]);
    EXPECT_EQ(a.items()[1].context, "c1");
    EXPECT_EQ(a.items()[4].code, "");
    EXPECT_TRUE(a.hasErrors());
    // Appending leaves the source list as it was.
    EXPECT_EQ(b.size(), 2u);

    // Appending a list to itself doubles it, in order.
    b.append(b);
    // Index 2 repeats index 0 and index 3 repeats index 1. The source grows while it is being
    // read, so a plain loop over its iterators would break here.
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b.items()[2].code, "QV0001");
    EXPECT_EQ(b.items()[3].code, "");
}

TEST(ErrorTest, CopiesShareTheObservedList) {
    DiagnosticList list;
    list.warn("QV0005", "w");
    const Error original("QV0600", "cannot write", "out.glb", list);
    const Error copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
    // Equal data pointers mean that copying an Error does not duplicate its records.
    EXPECT_EQ(copy.observed().data(), original.observed().data());
    ASSERT_EQ(copy.observed().size(), 1u);
    const Diagnostic d = copy.diagnostic();
    // The severity is Fatal even though the only observed record is a warning.
    EXPECT_EQ(d.severity, S::Fatal);
    EXPECT_EQ(d.code, "QV0600");
    EXPECT_EQ(d.message, "cannot write");
    EXPECT_EQ(d.context, "out.glb");
}

TEST(ErrorTest, EmptyListIsNotKept) {
    // An empty list and no list at all look the same to callers, who can use observed() without
    // checking first.
    EXPECT_TRUE(Error("QV0100", "m", "c", DiagnosticList{}).observed().empty());
    EXPECT_TRUE(Error("QV0100", "m", "c").observed().empty());
    EXPECT_EQ(Error("QV0800", "m", "").diagnostic().severity, S::Fatal);
}

TEST(VersionTest, IsOneTwoZero) { EXPECT_EQ(version(), "1.2.0"); }

}  // namespace
}  // namespace quarvel
