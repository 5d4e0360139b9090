// Builds the built-in scene with the default configuration and catches the library's Error across the
// library boundary; prints what the install test checks.
#include <quarvel/quarvel.hpp>

#include <iostream>

int main() {
    const quarvel::SemanticScene::ReadOptions synthetic{"synthetic"};
    const auto [scene, readDiagnostics] = quarvel::SemanticScene::read("any", synthetic);
    const auto [render, diagnostics] = quarvel::build(scene, quarvel::SceneConfig());
    std::cout << "version " << quarvel::version() << ", " << render.meshCount() << " mesh, "
              << render.triangleCount() << " triangles\n";
    try {
        (void)quarvel::SemanticScene::read("missing.json");
    } catch (const quarvel::Error& e) {
        std::cout << "caught " << e.code() << "\n";
    }
}
