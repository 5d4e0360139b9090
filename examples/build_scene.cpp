// Builds a render scene from a detector description the way an application drives libquarvel: read a
// configuration and a semantic scene, build, report every diagnostic, write the result.
//
//   quarvel_build_example SCENE CONFIG OUTPUT
//   quarvel_build_example --help
//
// The output format follows OUTPUT's extension (.glb, .gltf, .obj, .qvr). Exits with 1 when the library
// throws (the diagnostics gathered before the failure are printed first), or when reading the scene or
// building reported an error (the output is still written, with what could be built, and the errors are
// named); 2 on wrong usage. --help prints the usage on standard output and exits with 0.

#include <quarvel/quarvel.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::string_view severityName(quarvel::Diagnostic::Severity severity) {
    switch (severity) {
    case quarvel::Diagnostic::Severity::Debug: return "debug";
    case quarvel::Diagnostic::Severity::Info: return "info";
    case quarvel::Diagnostic::Severity::Warning: return "warning";
    case quarvel::Diagnostic::Severity::Error: return "error";
    case quarvel::Diagnostic::Severity::Fatal: return "fatal";
    }
    return "unknown";
}

void print(const quarvel::Diagnostic& d) {
    std::cout << severityName(d.severity) << ' ' << d.code << ": " << d.message;
    if (!d.context.empty()) std::cout << " [" << d.context << ']';
    std::cout << '\n';
}

// Shown at once, also when the output goes to a pipe: the configuration's advice comes before a build
// that may take long.
void print(const quarvel::DiagnosticList& list) {
    for (const quarvel::Diagnostic& d : list.items()) print(d);
    std::cout.flush();
}

// The errors of one step: how many, and their codes, each once in the order met ("QV0500, QV0503").
struct ErrorSummary {
    std::size_t count = 0;
    std::string codes;

    explicit ErrorSummary(const quarvel::DiagnosticList& list) {
        for (const quarvel::Diagnostic& d : list.items()) {
            if (!d.isError()) continue;
            ++count;
            if (codes.find(d.code) == std::string::npos) codes += (codes.empty() ? "" : ", ") + d.code;
        }
    }
};

// True when `e` only gathers the errors it observed (a configuration with several mistakes): their
// messages, or the one message, as the library joins them.
bool gathersObservedErrors(const quarvel::Error& e) {
    std::string first;
    std::string joined;
    std::size_t count = 0;
    for (const quarvel::Diagnostic& d : e.observed()) {
        if (!d.isError()) continue;
        if (++count == 1) first = d.message;
        joined += (joined.empty() ? "" : "; ") + d.code + ": " + d.message;
    }
    return count != 0 && e.what() == (count == 1 ? first : joined);
}

// Says which step reported errors; false when it reported none.
bool reportErrors(std::string_view step, const ErrorSummary& errors) {
    if (errors.count == 0) return false;
    std::cerr << "error: " << step << " reported " << errors.count << (errors.count == 1 ? " error" : " errors")
              << " (" << errors.codes << ")\n";
    return true;
}

void printUsage(std::ostream& out, const char* program) {
    out << "usage: " << program << " SCENE CONFIG OUTPUT\n"
        << "Reads the semantic scene SCENE (.json, .json.zst, .qvb, .qvb.zst) and the configuration CONFIG\n"
        << "(.toml or .lua), builds the render scene and writes it to OUTPUT, in the format its extension\n"
        << "names: .glb, .gltf, .obj, .qvr or .qvr.zst.\n";
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "quarvel_build_example";
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        printUsage(std::cout, program);
        return 0;
    }
    if (argc != 4) {
        printUsage(std::cerr, program);
        return 2;
    }
    const std::filesystem::path scenePath = argv[1];
    const std::filesystem::path configPath = argv[2];
    const std::filesystem::path outputPath = argv[3];
    try {
        const auto [config, configDiagnostics] = quarvel::Config::read(configPath);
        print(configDiagnostics);
        quarvel::RenderScene render;
        std::optional<ErrorSummary> readErrors;
        std::optional<ErrorSummary> buildErrors;
        {
            const auto [scene, sceneDiagnostics] = quarvel::SemanticScene::read(scenePath);
            print(sceneDiagnostics);
            readErrors.emplace(sceneDiagnostics);
            auto [built, buildDiagnostics] = quarvel::build(scene, config.scene());
            print(buildDiagnostics);
            buildErrors.emplace(buildDiagnostics);
            render = std::move(built);
        }  // nothing needs the semantic scene any more: its memory is given back before the output is written

        if (outputPath.has_parent_path()) std::filesystem::create_directories(outputPath.parent_path());
        render.write(outputPath, config.output());
        std::cout << "wrote " << outputPath.string() << ": " << render.nodeCount() << " nodes, "
                  << render.meshCount() << " meshes, " << render.materialCount() << " materials, "
                  << render.triangleCount() << " triangles\n";
        // Both steps are named when both failed.
        const bool readFailed = reportErrors("reading the scene", *readErrors);
        if (!reportErrors("the build", *buildErrors) && !readFailed) return 0;
        std::cerr << "error: " << outputPath.string() << " holds only what could be built\n";
    } catch (const quarvel::Error& e) {
        // What was reported before the failure (a misspelt key's warning, say) often explains it. Each
        // message is said once with its own code, and where it names no place, with the failure's (the
        // file); an error that only gathers the errors before it is not said again.
        for (quarvel::Diagnostic d : e.observed()) {
            if (d.context.empty()) d.context = e.context();
            print(d);
        }
        if (!gathersObservedErrors(e)) {
            std::cerr << "error " << e.code() << ": " << e.what();
            if (!e.context().empty()) std::cerr << " [" << e.context() << ']';
            std::cerr << '\n';
        }
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << '\n';
    }
    return 1;
}
