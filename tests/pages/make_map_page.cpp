// Writes a map page for the browser tests from a small simulated recording: a simulated
// mowing session replayed through the recorder into a recording, a yard map stored beside
// it, then the map command with the program's own renderer, as an owner would run it.
// Usage: make_map_page <folder>; writes <folder>/map.html and prints the command's report.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/html/map_renderer.h"
#include "app/mapping/mapping_command.h"
#include "app/recording/recorder.h"
#include "app/recording/simulate.h"
#include "app/store/storage.h"
#include "app/transport/replay.h"

namespace {

using corvale::Json;

Json corner(double x, double y) { return {{"x", x}, {"y", y}, {"phi", 0.0}}; }

// The simulated machine mows x 0-24, y 0-16 in its own frame (x towards west): a lawn
// around that, a flower bed kept off, a path along its south side and the dock by it.
Json yard_map() {
  Json lawn = {
      {"id", 1}, {"name", "Back <lawn>"}, {"range", {corner(-1, -1), corner(25, -1), corner(25, 17), corner(-1, 17)}}};
  Json bed = {{"id", 2}, {"name", "Roses"}, {"range", {corner(4, 12), corner(8, 12), corner(8, 15), corner(4, 15)}}};
  Json path = {{"id", 3}, {"name", ""}, {"range", {corner(-1, -3), corner(25, -3)}}};
  return {{"areas", {lawn}},
          {"nogozones", {bed}},
          {"pathways", {path}},
          {"chargingData", {{"chargingPoint", corner(0, -2)}}}};
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using namespace corvale;
  if (argc != 2) {
    std::cerr << "usage: make_map_page <folder>\n";
    return 2;
  }
  fs::path folder = argv[1];
  fs::create_directories(folder);
  fs::path db = folder / "corvale.db";
  fs::remove(db);
  simulate::SimConfig config;
  config.width = 24.0;
  config.height = 16.0;
  simulate::SimSummary simulated = simulate::generate(folder / "capture.jsonl", config, {{18.0, 11.0, 5.0}});
  {
    storage::Storage store(db);
    recorder::Recorder recorder(std::make_shared<transport::ReplayTransport>(simulated.path), store,
                                {.serial = simulated.serial, .note = "SIMULATED DATA — not a real recording"});
    recorder.run();
    store.save_map(yard_map(), simulated.serial);
    store.close();
  }
  mapping::Pipeline pipeline(mapping::PipelineOptions{.data_dir = [folder] { return folder / "data"; }});
  mapping::MapOptions options;
  options.db = db.string();
  options.out = (folder / "map.html").string();
  return mapping::cmd_map(options, pipeline, mapping::default_renderer(), std::cout, std::cerr);
}
