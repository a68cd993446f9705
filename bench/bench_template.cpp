// Whole commands in one process: the module's activation against the host's
// real services and headless panel, on generated meshes.
//
//   cmake -S . -B build-bench -DPLISK_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target bench_template && build-bench/bench/bench_template
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "cli/cli.h"
#include "services/services.h"
#include "shell/shell.h"
#include "toolkit/toolkit.h"

namespace {

using namespace tavo;

// An object of cells x cells quads on the unit square, one surface, one
// UV-mapped layer and one planar layer.
Scene gridScene(int cells) {
    Scene scene;
    int object = scene.addItem(ItemType::Object, "Grid");
    Mesh &mesh = scene.items[object].mesh;
    int side = cells + 1;
    // Points are stored row by row, so point (x, y) has index y * side + x; the polygon loop below
    // relies on this order.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            mesh.points.push_back({float(x) / cells, 0.0f, float(y) / cells});
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x) {
            // With 100 cells, side is 101, so cell (0, 1) starts at a = 101 and its corners are
            // 101, 102, 203 and 202, in order around the quad.
            uint32_t a = uint32_t(y * side + x);
            mesh.addPolygon(TAVO_ID_FACE, "Skin", {a, a + 1, a + 1 + uint32_t(side), a + uint32_t(side)});
        }
    int uv = scene.vmapName("UVMap");
    // The loop below writes by index and never grows the arrays, so the map is fetched only once
    // every point exists.
    VertexMap &map = mesh.mapFor(uv);
    for (size_t p = 0; p < mesh.points.size(); ++p) {
        // U takes the point's x and V its z, since y is 0 throughout; the UVs therefore fill the
        // whole unit square.
        map.pointUv[2 * p] = mesh.points[p][0];
        map.pointUv[2 * p + 1] = mesh.points[p][2];
        map.pointHas[p] = 1;
    }
    int surface = scene.addSurface(object, "Skin");
    int texture = scene.channelTexture(surface, 0);
    Layer uvLayer;
    uvLayer.projection = 5;
    uvLayer.uvMap = uv;
    scene.addLayer(texture, uvLayer);
    Layer planar;
    planar.projection = 0;
    planar.axis = 1;
    scene.addLayer(texture, planar);
    scene.selection = {object};
    return scene;
}

// The first benchmark argument is the number of cells per side, the second the width and height of
// the square image.
void runTemplate(benchmark::State &state, const char *layerRow) {
    HostState host;
    host.scene = gridScene(int(state.range(0)));
    host.echoMessages = false;
    setCurrentHost(&host);
    // The process id keeps two runs at the same time from writing to one file.
    std::string out = "/tmp/plisk-bench-" + std::to_string(getpid()) + ".png";
    std::string size = std::to_string(state.range(1));
    for (auto _ : state) {
        // Rows and script are set inside the loop, so their cost is part of the measured time.
        toolkit::setDrawableRows(cli::drawableRowPaths(host.scene));
        toolkit::setScript({cli::makeAction(toolkit::ActionKind::Layer, layerRow),
                            cli::makeAction(toolkit::ActionKind::Width, size),
                            cli::makeAction(toolkit::ActionKind::Height, size),
                            cli::makeAction(toolkit::ActionKind::SaveAs, out)});
        int32_t result = activateServer(0, globalLookup, nullptr, nullptr);
        // A zero result alone is not enough: a run that saved no file is reported as an error too.
        if (result != 0 || host.activation.savedFiles.empty())
            state.SkipWithError("the template was not saved");
        host.startActivation();
    }
    // 300 cells per side give 90000 polygons.
    state.counters["polygons"] = double(state.range(0) * state.range(0));
    std::remove(out.c_str());
    // The host lives on this function's stack, so the global pointer to it is cleared before
    // returning.
    setCurrentHost(nullptr);
}

// Both benchmarks build the same two-layer scene; only the row text picks the layer to draw.
void BM_UvTemplate(benchmark::State &state) {
    runTemplate(state, "UVMap: (none)");
}
void BM_PlanarTemplate(benchmark::State &state) {
    runTemplate(state, "Planar: (none)");
}

} // namespace

// {quads per side, output size}
BENCHMARK(BM_UvTemplate)
    ->Args({100, 1024})
    ->Args({300, 2048})
    ->Args({300, 4096})
    ->Unit(benchmark::kMillisecond);
// These two sizes also appear in the UV benchmark, so those timings can be compared directly.
BENCHMARK(BM_PlanarTemplate)->Args({100, 1024})->Args({300, 2048})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
