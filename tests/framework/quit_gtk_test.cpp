// Each quit case runs the real run loop in a child process of its own: the
// quitting flag is process-wide and the process really ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>

#include "harness/quit_fixture.h"
#include "framework/harness_gtk.h"
#include "shell/main_window.h"
#include "shell/run_events.h"
#include "state/preferences.h"

namespace velmora::framework::testing {
namespace {

enum class Trigger { Signal, SignalDuringSetUp, Close, CloseTwice, CodedExit, CloseThenCodedExit };

GtkWindow* main_window() {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = all ? GTK_WINDOW(all->data) : nullptr;
  g_list_free(all);
  return found;
}

// Runs the application until it exits, then ends the process with its code,
// having printed what the quit did.
[[noreturn]] void run_quit_case(Trigger trigger, bool minimize_to_tray) {
  fakes::QuitFixture q;
  if (!minimize_to_tray && !q.quit_on_close()) std::_Exit(90);
  AppConfig config;
  config.assets = [](std::string_view) { return AssetResponse{200, "text/html", {}, "<!doctype html><p>quit"}; };
  bool visible_at_exit = false;
  bool coded_exit_asked = false;
  config.on_run = [&](const std::shared_ptr<AppHandle>& app, RunEvent& event) {
    shell::on_run_event(app, event);
    if (event.kind == RunEventKind::Exit) visible_at_exit = app->window("main")->is_visible();
    if (event.kind == RunEventKind::ExitRequested && event.code) coded_exit_asked = true;
  };
  auto app = create_application(std::move(config));
  if (!app) std::_Exit(91);
  // Set-up offers Core to a quit first and manages it last.
  shell::offer_core_for_quit(**app, q.core);
  if (trigger != Trigger::SignalDuringSetUp) (*app)->state().manage(q.core);
  shell::setup_main_window(*app, q.core);

  // What a window manager's close button sends, handled before this returns.
  auto close = [] {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(main_window()))));
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  switch (trigger) {
    case Trigger::Signal:
      (void)(*app)->post_to_main([] { std::raise(SIGTERM); });
      break;
    case Trigger::SignalDuringSetUp:
      // The limit only turns a hang into a failure.
      g_timeout_add_seconds(60, [](gpointer) -> gboolean { std::_Exit(93); }, nullptr);
      std::raise(SIGTERM);
      // Set-up may run the main context (a library waiting on it): the
      // signal's quit is handled there, before the loop ever runs.
      while (!coded_exit_asked) g_main_context_iteration(nullptr, TRUE);
      (*app)->state().manage(q.core);
      break;
    case Trigger::Close:
      (void)(*app)->post_to_main(close);
      break;
    case Trigger::CloseTwice:
      (void)(*app)->post_to_main([close] {
        close();
        close();
      });
      break;
    case Trigger::CodedExit:
      (*app)->request_exit(5);
      break;
    case Trigger::CloseThenCodedExit:
      (void)(*app)->post_to_main(close);
      (void)(*app)->post_to_main([app = *app] {
        // The close has been handled by now: hidden, and no quit began.
        std::fprintf(stderr, "hidden=%d quitting=%d\n", !app->window("main")->is_visible(), shell::QUITTING.load());
        app->request_exit(7);
      });
      break;
  }
  const int code = (*app)->run();
  std::fprintf(stderr, "checkpoints=%d visible=%d\n", q.queue->checkpoints, visible_at_exit);
  std::fflush(stderr);
  std::error_code ignored;
  std::filesystem::remove_all(q.folder.path(), ignored);  // _Exit runs no destructor
  std::_Exit(code);
}

class QuitCases : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitCases, ASignalIsRefusedAndBecomesOneOrderlyQuit) {
  EXPECT_EXIT(run_quit_case(Trigger::Signal, true), ::testing::ExitedWithCode(0), "checkpoints=1 visible=1");
}

TEST_F(QuitCases, ASignalWhileSetUpRunsPreparesTheCoreNotYetManagedAndTheLoopNeverRuns) {
  EXPECT_EXIT(run_quit_case(Trigger::SignalDuringSetUp, true), ::testing::ExitedWithCode(0), "checkpoints=1");
}

TEST_F(QuitCases, ClosingWithoutMinimisingQuitsWithTheWindowStillShown) {
  EXPECT_EXIT(run_quit_case(Trigger::Close, false), ::testing::ExitedWithCode(0), "checkpoints=1 visible=1");
}

TEST_F(QuitCases, TwoClosesInARowPrepareOnce) {
  EXPECT_EXIT(run_quit_case(Trigger::CloseTwice, false), ::testing::ExitedWithCode(0), "checkpoints=1");
}

TEST_F(QuitCases, AnExitWithACodeGoesThroughAndTheFinalEventPrepares) {
  EXPECT_EXIT(run_quit_case(Trigger::CodedExit, true), ::testing::ExitedWithCode(5), "checkpoints=1");
}

TEST_F(QuitCases, ClosingWhileMinimisingToTrayOnlyHides) {
  EXPECT_EXIT(run_quit_case(Trigger::CloseThenCodedExit, true), ::testing::ExitedWithCode(7),
              "hidden=1 quitting=0\n(.|\n)*checkpoints=1 visible=0");
}

}  // namespace
}  // namespace velmora::framework::testing
