// Scene preparation, the stepped build job and the one-call build from files.

#include "tessellation/build_from_paths.hpp"
#include "tessellation/build_job.hpp"
#include "tessellation/scene_preparation.hpp"

#include "pass_test_scene.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <thread>

namespace quarvel::tessellation {
namespace {

using test::configFrom;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
namespace sem = ir::semantic;

using Stage = BuildJob::Stage;

// world (box) holding two identical tube placements "a" and "b" (separate but equal shapes, volumes and
// materials), with "c" below "a".
sem::Scene detectorScene() {
    // The volumes bring three shapes, one box and two equal tubes. The tests below rely on these
    // counts: deduplication leaves two shapes, and dropping both tube placements leaves only the
    // box.
    test::PassScene s;
    const auto air = s.material("Air");
    const auto steelA = s.material("Steel", sem::Rgb{0.5f, 0.5f, 0.5f});
    const auto steelB = s.material("Steel", sem::Rgb{0.5f, 0.5f, 0.5f});
    const auto world = s.volume("World", s.shape(sem::Box{100, 100, 100}), air);
    const auto tubeA = s.volume("TubeA", s.shape(sem::Tube{1, 2, 3}), steelA);
    const auto tubeB = s.volume("TubeB", s.shape(sem::Tube{1, 2, 3}), steelB);
    const auto root = s.node("world", world);
    const auto a = s.node("a", tubeA, root, test::at(10, 0, 0));
    s.node("b", tubeB, root, test::at(-10, 0, 0));
    // "c" reuses TubeA's volume, so TubeA stays in use when "a" is dropped and "c" is hoisted,
    // while nothing but "b" places TubeB.
    s.node("c", tubeA, a, test::at(0, 10, 0));
    return s.scene();
}

// A root with `count` box children.
sem::Scene wideScene(int count) {
    test::PassScene s;
    const auto m = s.material("Iron");
    const auto lv = s.volume("Box", s.shape(sem::Box{1, 1, 1}), m);
    // The root shares its children's volume, so the scene has count + 1 nodes but a single shape
    // and material: wideScene(400) gives 401 nodes. The progress and wedge totals below include
    // that extra node.
    const auto root = s.node("world", lv);
    for (int i = 0; i < count; ++i) s.node("box" + std::to_string(i), lv, root, test::at(3.0 * i, 0, 0));
    return s.scene();
}

// Sorted: erasing moves records within the node map.
std::vector<std::string> nodeNames(const sem::Scene& scene) {
    std::vector<std::string> names;
    for (const auto& [id, node] : scene.nodes) names.push_back(node.name);
    std::sort(names.begin(), names.end());
    return names;
}

// ---- preparation ----

TEST(ScenePreparationTest, SelectionAndDeduplicationRunOnlyWhenConfigured) {
    struct Case {
        const char* toml;
        std::vector<std::string> nodes;
        // Shapes left after preparation. With both tubes still placed, the three shapes become two
        // if deduplication is on and stay three if it is off.
        std::size_t shapes;
        // The complete list of expected codes, so an empty list demands that preparation reports
        // nothing. A drop by a node's own rule gives no record; the single QV0400 stands for "c",
        // forced out with "a". When "c" is hoisted instead, no record appears.
        std::vector<std::string> codes;
    };
    const Case cases[] = {
        // defaults: no selection, deduplication on (the two tubes, volumes and steels merge)
        {"", {"a", "b", "c", "world"}, 2, {}},
        {"deduplicate_shapes = false", {"a", "b", "c", "world"}, 3, {}},
        // "c" is kept by no rule of its own but goes with its parent, and "b"'s volume, shape and
        // material go with "b"
        {"deduplicate_shapes = false\nselection_rules = [{ drop_if = 'name ~= \"a\"' }, { drop_if = 'name ~= \"b\"' }]",
         {"world"}, 1, {"QV0400"}},
        {"hoist_orphans = true\nselection_rules = [{ drop_if = 'name ~= \"a\"' }]", {"b", "c", "world"}, 2, {}},
    };
    for (const auto& c : cases) {
        const PreparedScene prepared = prepareSceneForTessellation(configFrom(c.toml), detectorScene(), {});
        EXPECT_EQ(nodeNames(prepared.scene), c.nodes) << c.toml;
        EXPECT_EQ(prepared.scene.shapes.size(), c.shapes) << c.toml;
        EXPECT_EQ(test::codes(prepared.diagnostics), c.codes) << c.toml;
        // The expected flag is read from the TOML text itself: any "false" in it counts as
        // deduplication switched off. A new row that sets some other key to false would break this
        // check.
        EXPECT_EQ(prepared.config.deduplicateShapes, std::string_view(c.toml).find("false") == std::string_view::npos);
    }
}

TEST(ScenePreparationTest, ValidationErrorsAndADroppedRootThrow) {
    // EXPECT_THROW would check only the type; catching by hand gives access to the code, the
    // context and the observed records.
    try {
        (void)prepareSceneForTessellation(configFrom("[[rules]]\nmaterial = 'undefined'"), detectorScene(), {});
        FAIL() << "no Error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0002");
        EXPECT_EQ(e.context(), "prepareSceneForTessellation");
        // Must be an ASSERT, because the next line indexes the first record.
        ASSERT_EQ(e.observed().size(), 1u);
        EXPECT_EQ(e.observed()[0].code, "QV0002");
    }
    try {
        (void)prepareSceneForTessellation(configFrom("selection_rules = [{ drop_if = 'name ~= \"world\"' }]"),
                                          detectorScene(), {});
        FAIL() << "no Error";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), "QV0401");
        // "a" and "b" go with the root and "c" goes with "a", which makes three. The records reach
        // the caller only through the Error, since no PreparedScene is returned.
        EXPECT_EQ(e.observed().size(), 3u) << "one forced drop per node below the root";
    }
}

TEST(ScenePreparationTest, EnabledWedgeCutsTheScene) {
    const WedgeOptions wedge{0, 90, 1, true};
    // The volume name serves as the sign that the cut has run, as detectorScene has no volume
    // called this. If the wedge pass used another name, the first expectation would fail, but the
    // second would pass without proving anything.
    const auto hasWedgeVolume = [](const sem::Scene& scene) {
        for (const auto& [id, volume] : scene.logVols) {
            if (volume.name == "__wedge_empty") return true;
        }
        return false;
    };
    EXPECT_TRUE(hasWedgeVolume(prepareSceneForTessellation({}, detectorScene(), wedge).scene));
    // The copy differs only in the flag, so a different outcome can come from nothing else.
    WedgeOptions disabled = wedge;
    disabled.enabled = false;
    EXPECT_FALSE(hasWedgeVolume(prepareSceneForTessellation({}, detectorScene(), disabled).scene));
}

// ---- the job ----

std::unique_ptr<BuildJob> startedJob(config::QVConfig config, sem::Scene scene, const WedgeOptions& wedge = {}) {
    // Both inputs are taken by value and moved into shared_ptrs to const, so a caller can hand
    // over a temporary or pass a copy and keep its own scene for comparison. No step has run when
    // the job is returned.
    auto job = BuildJob::create();
    job->start(std::make_shared<const config::QVConfig>(std::move(config)),
               std::make_shared<const sem::Scene>(std::move(scene)), wedge);
    return job;
}

TEST(BuildJobTest, StepsThroughTheStagesToTheResult) {
    auto job = BuildJob::create();
    // An idle job reports false and stays idle, so a loop that steps until true would never end on
    // a job that was not started.
    EXPECT_FALSE(job->step(kUnlimitedBudget));
    EXPECT_EQ(job->stage(), Stage::Idle);

    job = startedJob({}, detectorScene());
    EXPECT_EQ(job->stage(), Stage::Started);
    // Even an unlimited budget does not run the job in one call. The first step only reaches
    // Prepare, the second prepares the scene and runs the whole pass, and the third finishes.
    EXPECT_FALSE(job->step(kUnlimitedBudget));
    EXPECT_EQ(job->stage(), Stage::Prepare);
    EXPECT_FALSE(job->step(kUnlimitedBudget)) << "the step that completes the pass does not finish it";
    EXPECT_EQ(job->stage(), Stage::Finish);
    // Progress counts nodes, not meshes: world, "a", "b" and "c" make four, although only two
    // meshes result.
    EXPECT_EQ(job->tessellationTotal(), 4u);
    EXPECT_EQ(job->tessellationDone(), 4u);
    EXPECT_TRUE(job->step(kUnlimitedBudget));
    EXPECT_EQ(job->stage(), Stage::Done);
    // Stepping a finished job is harmless: it reports true again and the result can still be
    // taken.
    EXPECT_TRUE(job->step(kUnlimitedBudget));

    const BuildJobResult result = job->takeResult();
    // Taking the result resets the job and its counters, so progress has to be read before this
    // call.
    EXPECT_EQ(job->stage(), Stage::Idle);
    EXPECT_EQ(job->tessellationTotal(), 0u);
    ASSERT_TRUE(result.scene);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.scene->nodes.size(), 4u);
    EXPECT_EQ(result.scene->meshAssets.size(), 2u) << "the merged tubes share one mesh";
    ASSERT_FALSE(result.diagnostics.items().empty());
    EXPECT_EQ(result.diagnostics.items().back().code, "QV0510");
}

TEST(BuildJobTest, BudgetedStepsGiveTheResultOfOneUnlimitedRun) {
    const sem::Scene scene = wideScene(400);
    auto job = startedJob({}, scene);
    std::vector<std::uint64_t> progress;
    while (!job->step(0)) {
        // The stage is sampled after each step, so the last slice is missing from the list: 3 *
        // 128 = 384 nodes are recorded, and the step that handles the remaining 17 of 401 has
        // already left Tessellate.
        if (job->stage() == Stage::Tessellate) progress.push_back(job->tessellationDone());
    }
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{128, 256, 384})) << "128 nodes per zero-budget step";
    const BuildJobResult sliced = job->takeResult();
    // The reference run skips preparation. The two remain comparable because the scene has one
    // shape and one material, which leaves the default deduplication nothing to merge.
    const TessellationResult whole = runTessellationPass({}, scene);
    ASSERT_TRUE(sliced.scene);
    EXPECT_EQ(sliced.scene->nodes.size(), whole.scene.nodes.size());
    EXPECT_EQ(sliced.scene->meshAssets.size(), whole.scene.meshAssets.size());
    EXPECT_EQ(test::describe(sliced.diagnostics), test::describe(whole.diagnostics));
}

TEST(BuildJobTest, PreparationErrorIsCapturedWithoutAScene) {
    auto job = startedJob(configFrom("[[rules]]\nmaterial = 'undefined'"), detectorScene());
    EXPECT_FALSE(job->step(kUnlimitedBudget));
    // The failing step returns true and goes straight to Done. An Error from preparation does not
    // leave step(); it is stored in the result.
    EXPECT_TRUE(job->step(kUnlimitedBudget));
    EXPECT_EQ(job->stage(), Stage::Done);
    const BuildJobResult result = job->takeResult();
    EXPECT_FALSE(result.scene);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), "QV0002");
    EXPECT_EQ(result.diagnostics.size(), 0u) << "the records travel inside the Error";
    EXPECT_EQ(result.error->observed().size(), 1u);
}

TEST(BuildJobTest, WedgeStageRunsBeforeTessellation) {
    // The boxes lie along +x, outside the wedge; only the world box around the axis is cut.
    const WedgeOptions wedge{100, 170, 1, true};
    auto job = startedJob({}, wideScene(300), wedge);
    job->step(0);
    bool sawWedge = false;
    while (!job->step(0)) sawWedge = sawWedge || job->stage() == Stage::WedgeCut;
    // A stage is visible only between steps, so the scene must be large enough that a zero-budget
    // step leaves the cut unfinished.
    EXPECT_TRUE(sawWedge);
    // 300 boxes and the root. The counters are read before takeResult, which resets the job.
    EXPECT_EQ(job->wedgeTotal(), 301u);
    EXPECT_EQ(job->wedgeDone(), 301u);
    const BuildJobResult sliced = job->takeResult();

    PreparedScene prepared = prepareSceneForTessellation({}, wideScene(300), wedge);
    const TessellationResult whole = runTessellationPass(prepared.config, prepared.scene);
    ASSERT_TRUE(sliced.scene);
    EXPECT_EQ(sliced.scene->nodes.size(), whole.scene.nodes.size());
    EXPECT_EQ(sliced.scene->meshAssets.size(), whole.scene.meshAssets.size());
    EXPECT_EQ(whole.scene.meshAssets.size(), 2u) << "the cut world and the shared box";
}

TEST(BuildJobTest, StartDiscardsARunInProgress) {
    auto job = startedJob({}, wideScene(400));
    job->step(0);
    job->step(0);
    // Without this check the test could pass on a run that had not begun tessellating, or had
    // already ended.
    ASSERT_EQ(job->stage(), Stage::Tessellate);
    job->start(std::make_shared<const config::QVConfig>(), std::make_shared<const sem::Scene>(detectorScene()), {});
    EXPECT_EQ(job->stage(), Stage::Started);
    while (!job->step(kUnlimitedBudget)) {
    }
    const BuildJobResult result = job->takeResult();
    ASSERT_TRUE(result.scene);
    // Four nodes belong to the second scene; the discarded one would have given 401.
    EXPECT_EQ(result.scene->nodes.size(), 4u);
}

TEST(BuildJobTest, FailedPreparationStepCanBeRepeated) {
    // A shape id at the top of the id range leaves the wedge no ids for its cut volumes: the wedge
    // pass refuses to begin. The job keeps its inputs, so the step can run again (and fail the same way)
    // instead of reading released inputs.
    sem::Scene scene = detectorScene();
    const std::uint64_t topId = std::numeric_limits<std::uint64_t>::max() - 1;
    scene.shapes.insert_or_assign(topId, sem::Shape{topId, sem::Box{5, 5, 5}});
    // at() throws if the scene builder ever stops giving out volume id 1, where operator[] would
    // quietly add a new record.
    scene.logVols.at(1).shapeId = topId;
    auto job = startedJob({}, std::move(scene), WedgeOptions{0, 90, 1, true});
    job->step(kUnlimitedBudget);
    // The second attempt is the real check: it shows that the first failure left both the stage
    // and the inputs as they were.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Unlike an Error from preparation, this exception passes through step() to the caller,
        // and the job does not move to Done.
        EXPECT_THROW(job->step(kUnlimitedBudget), std::overflow_error);
        EXPECT_EQ(job->stage(), Stage::Prepare);
    }
    EXPECT_THROW(job->start(nullptr, std::make_shared<const sem::Scene>(), {}), std::invalid_argument);
}

TEST(BuildJobTest, ProgressCanBeReadWhileAnotherThreadSteps) {
    // Beginning a pass replaces the job's pass object while the reader may be looking at the old one.
    auto job = startedJob({}, wideScene(2000));
    std::atomic<bool> finished{false};
    // Plain integers are enough here: only the reader thread writes them, and the main thread
    // looks at them after join(), which orders the accesses.
    std::uint64_t regressions = 0;
    std::uint64_t overruns = 0;
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!finished.load()) {
            const std::uint64_t total = job->tessellationTotal();
            const std::uint64_t done = job->tessellationDone();
            // The count may only grow during a single run. A takeResult() or a second start()
            // while the reader is active would reset it and be counted as a regression.
            if (done < last) ++regressions;
            if (total != 0 && done > 2001) ++overruns;
            last = done;
            (void)job->stage();
        }
    });
    // A zero budget splits the pass into many steps, giving the reader time to overlap with it:
    // 2001 nodes are 15 slices of 128 and a last one of 81.
    while (!job->step(0)) {
    }
    // Has to come before join(), since the reader loops until it sees the flag.
    finished.store(true);
    reader.join();
    EXPECT_EQ(regressions, 0u);
    EXPECT_EQ(overruns, 0u);
    EXPECT_EQ(job->tessellationDone(), 2001u);
}

// ---- from files ----

TEST(BuildSceneFromPathsTest, BuildsTheExampleWithTheDefaultConfiguration) {
    const auto example = std::filesystem::path(QUARVEL_SOURCE_DIR) / "examples" / "detector.json";
    // An empty config path selects the default configuration, whereas an empty input path is an
    // error.
    const BuildJobResult result = buildSceneFromPaths({}, example);
    ASSERT_TRUE(result.scene);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.scene->nodes.size(), 9u);
    EXPECT_THAT(test::codes(result.diagnostics), Contains("QV0507")) << "grey fallback materials, no rules";
    EXPECT_EQ(result.diagnostics.items().back().code, "QV0510");
}

TEST(BuildSceneFromPathsTest, DiagnosticsFollowTheRoad) {
    const test::TempDir dir;
    const auto example = std::filesystem::path(QUARVEL_SOURCE_DIR) / "examples" / "detector.json";
    // An unknown key warns while loading, the shadowing material rule while validating, the drop of the
    // tracker forces its two layers out while selecting.
    std::ofstream(dir / "c.toml") << "colour_scheme = 1\n"
                                     "selection_rules = [{ drop_if = 'name ~= \"Tracker_PV\"' }]\n"
                                     "[materials.steel]\n"
                                     "[[rules]]\nmaterial = 'steel'\n[[rules]]\nmaterial = 'steel'\n";
    const BuildJobResult result = buildSceneFromPaths(dir / "c.toml", example);
    ASSERT_TRUE(result.scene);
    const std::vector<std::string> codes = test::codes(result.diagnostics);
    // Guards the range of four codes below as well as back(): four come from loading, validation
    // and selection, and at least one from the pass. Codes between those are left open.
    ASSERT_GE(codes.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(codes.begin(), codes.begin() + 4),
                ElementsAre("QV0005", "QV0007", "QV0400", "QV0400"));
    EXPECT_EQ(codes.back(), "QV0510") << "the pass last";
    // The example has nine nodes, and the tracker with its two layers takes away three.
    EXPECT_EQ(result.scene->nodes.size(), 6u) << "the tracker and its two layers are gone";

    std::ofstream(dir / "bad.toml") << "[[rules]]\nmatch = 'name'\n";
    EXPECT_THROW(buildSceneFromPaths(dir / "bad.toml", example), Error) << "the loader throws on errors";
}

TEST(BuildSceneFromPathsTest, InputsThatCannotBeReadThrow) {
    struct Case {
        std::filesystem::path config;
        std::filesystem::path input;
        const char* code;
        const char* message;
    };
    const test::TempDir dir;
    // The rows also fix the order of the checks. Neither scene.step nor scene.json is ever
    // created, yet the first is refused for its type and the second is not reached because the
    // missing config file is reported first.
    const Case cases[] = {
        {{}, {}, "QV0101", "buildSceneFromPaths: input path is empty"},
        {{}, dir / "scene.step", "QV0101", "buildSceneFromPaths: no importer for '"},
        {dir / "missing.toml", dir / "scene.json", "QV0100", "could not read config file"},
        {{}, dir / "missing.json", "QV0100", ""},
    };
    for (const auto& c : cases) {
        try {
            (void)buildSceneFromPaths(c.config, c.input);
            // ADD_FAILURE records the problem and goes on to the next row, where FAIL would leave
            // the test.
            ADD_FAILURE() << c.input << ": no Error";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), c.code) << c.input;
            EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.input;
        }
    }
}

}  // namespace
}  // namespace quarvel::tessellation
