// Parsing an object with many members against parsing an array of the same
// keys and values, in the same run: the ratio stays near 1 however many members
// there are. nlohmann's plain ordered object is measured beside it at a smaller
// size, to show what the member lookups used to cost.
#include "foundation/json.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

using namespace zorv;

namespace {

std::string document(int members, bool asObject)
{
    std::string text = asObject ? "{" : "[";
    for (int i = 0; i < members; ++i) {
        if (i)
            text += ',';
        text += "\"k" + std::to_string(i) + (asObject ? "\":" : "\",") + std::to_string(i);
    }
    return text + (asObject ? "}" : "]");
}

std::map<std::string, double> g_best; // best wall-clock seconds per benchmark name

template <class Parse> void run(benchmark::State &state, const std::string &name, const std::string &text, Parse parse)
{
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(parse(text).size());
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(wall.count());
        double &best = g_best[name];
        best = best == 0 ? wall.count() : std::min(best, wall.count());
    }
}

constexpr int kMany = 300000;
constexpr int kFew = 20000; // nlohmann's ordered object needs minutes for kMany

void BM_Array(benchmark::State &state)
{
    run(state, "array " + std::to_string(state.range(0)), document(static_cast<int>(state.range(0)), false),
        [](const std::string &t) { return parseJson(t); });
}
void BM_Object(benchmark::State &state)
{
    run(state, "object " + std::to_string(state.range(0)), document(static_cast<int>(state.range(0)), true),
        [](const std::string &t) { return parseJson(t); });
}
void BM_NlohmannOrderedObject(benchmark::State &state)
{
    run(state, "ordered_json object " + std::to_string(state.range(0)),
        document(static_cast<int>(state.range(0)), true),
        [](const std::string &t) { return nlohmann::ordered_json::parse(t); });
}

BENCHMARK(BM_Array)->Arg(kFew)->Arg(kMany)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Object)->Arg(kFew)->Arg(kMany)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannOrderedObject)->Arg(kFew)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto ratio = [](const std::string &name, int n) {
        const double base = g_best["array " + std::to_string(n)];
        const double measured = g_best[name + " " + std::to_string(n)];
        if (base > 0 && measured > 0)
            std::printf("ratio %s / array, %d members: %.2f\n", name.c_str(), n, measured / base);
    };
    ratio("object", kFew);
    ratio("object", kMany);
    ratio("ordered_json object", kFew);
    return 0;
}
