// The program's tests, and with --fail-context the agent with a context that
// cannot be built (the tests run this very binary for that path).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "diag/log.h"
#include "framework/single_instance.h"
#include "program/program.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--fail-context") {
    velmora::program::run(velmora::framework::single_instance::this_launch(argc, argv),
                          []() -> velmora::app::config::Context { throw std::runtime_error("no context here"); });
  }
  // Set-up's own logger would replace the tests' captures: one is in place first.
  velmora::diag::install_default(std::make_shared<velmora::diag::ConsoleLogger>());
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // Set-up leaves its background tasks running, as in the program.
  std::_Exit(result);
}
