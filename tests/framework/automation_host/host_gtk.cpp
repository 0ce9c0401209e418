// A small stand-in for the program that WebKitWebDriver can launch: the
// framework's window with the embedded web UI, over the real command layer
// with fakes for the platform. "--automation" turns automation mode on, as
// a pre-release build of the program would.
#include <cstdio>
#include <string>
#include <vector>

#include "commands/command_fixture.h"
#include "framework/app_wiring.h"
#include "framework/application.h"

using namespace velmora;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto automation = framework::automation_requested(args, "staging");
  if (!automation) {
    std::fprintf(stderr, "%s\n", automation.error().c_str());
    return 2;
  }
  commands::testing::CommandFixture fx;
  framework::AppConfig config;
  config.automation = *automation;
  config.args = args;
  config.assets = framework::testing::table_asset;
  config.invoke = fx.dispatcher->handler();
  config.permit = framework::testing::granted;
  auto app = framework::create_application(std::move(config));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().text.c_str());
    return 1;
  }
  return (*app)->run();
}
