// Tests of the yard's framing: a recording on a fake clock (MapTest), a map pipeline for its
// origins, the fake aerial service and the framing over them, and a box around YARD_BASE.
#pragma once

#include <memory>

#include "app/yard/yard_bounds.h"
#include "tests/app/mapping/mapping_fixture.h"
#include "tests/fakes/fake_aerial.h"

namespace corvale::testing {

inline constexpr pending::Bounds YARD{45.2083, 45.2090, -90.3905, -90.3895, std::nullopt};

class FramingTest : public MapTest {
 protected:
  void SetUp() override {
    MapTest::SetUp();
    pipeline_ = new_pipeline();
    std::filesystem::path dir = data_dir();
    framing_ = std::make_unique<yard_bounds::YardFraming>(
        yard_bounds::FramingParts{*store_, pipeline_->origins(), db_path(), aerial_, [dir] { return dir; }, clock_});
  }

  std::unique_ptr<mapping::Pipeline> pipeline_;
  FakeAerial aerial_;
  std::unique_ptr<yard_bounds::YardFraming> framing_;
};

}  // namespace corvale::testing
