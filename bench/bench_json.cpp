// Reading and writing a small protocol-sized record and a configuration-sized
// list of records with nested values.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
// The record shapes of the codec's own tests.
#include "../tests/unit/json/test_records.h"

namespace {

using namespace quarn::json::test;

// Each benchmark passes one fixed text or record through the JSON library per iteration: kSpawn is
// the small case and panes_text() builds the large one. Fixtures are built, and parsed where a
// write needs a record, before the timed loop, so only the library call is measured. Rates are
// counted in bytes of the fixture's text in both directions, so the read and write figures share
// one base.
const std::string kSpawn =
    R"({"id":17,"op":"spawn","uuid":"01890a5d-ac96-774b-bcce-b302099a8057","shell":null,"cwd":"/home/user/src/quarn",)"
    R"("cols":120,"rows":40,"args":["-l","-i"]})";

// Twenty panes, printed in the indented form. The suffix runs from 10 to 29, always two digits, so
// every id keeps the 36 characters of a UUID; x goes from 0 to 199.5, fractional for odd i.
std::string panes_text() {
  std::vector<Pane> list;
  for (int i = 0; i < 20; ++i)
    list.push_back({.id = "01890a5d-ac96-774b-bcce-b302099a80" + std::to_string(10 + i),
                    .rect = {10.5 * i, 20, 640, 480},
                    .fontSize = 13.5f,
                    .cwd = "/home/user"});
  return quarn::json::write_pretty(list);
}

void BM_ReadSpawn(benchmark::State& state) {
  for (auto _ : state) {
    auto spawn = quarn::json::read<Spawn>(kSpawn);
    benchmark::DoNotOptimize(spawn);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSpawn.size()));
}
BENCHMARK(BM_ReadSpawn);

void BM_WriteSpawn(benchmark::State& state) {
  // Parsed once outside the loop and dereferenced unchecked: kSpawn must stay valid for Spawn's
  // fields.
  const Spawn spawn = *quarn::json::read<Spawn>(kSpawn);
  for (auto _ : state) {
    std::string text = quarn::json::write(spawn);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSpawn.size()));
}
BENCHMARK(BM_WriteSpawn);

void BM_ReadPanes(benchmark::State& state) {
  const std::string text = panes_text();
  for (auto _ : state) {
    auto list = quarn::json::read<std::vector<Pane>>(text);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadPanes);

void BM_WritePanesPretty(benchmark::State& state) {
  const std::string text = panes_text();
  const auto list = *quarn::json::read<std::vector<Pane>>(text);
  for (auto _ : state) {
    std::string out = quarn::json::write_pretty(list);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WritePanesPretty);

// Reads the same text as BM_ReadPanes into the generic Value, so the two figures compare untyped
// with typed reading.
void BM_ReadValue(benchmark::State& state) {
  const std::string text = panes_text();
  for (auto _ : state) {
    auto value = quarn::json::read<quarn::json::Value>(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadValue);

}  // namespace

BENCHMARK_MAIN();
