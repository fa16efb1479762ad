// The settings window on a real X screen: the agent composed and started in a private home, its settings
// window shown, and each of the nine sections captured from the screen. Each picture must be at least
// 820×480 and painted (not one colour); it is saved as "<folder>/settings-<n>-<section>.png". Exits 0
// when every section passed, 1 otherwise.
//
//   settings_capture <folder>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "Velmoran/app/AgentRuntime.h"
#include "Velmoran/app/TestComposition.h"
#include "Velmoran/app/UpdateWiring.h"
#include "Velmoran/shell/SettingsWindow.h"
#include "Velmoran/shell/settings/SettingsComposition.h"
#include "core/Enum.h"
#include "support/Awaiting.h"

namespace {

using namespace qv;

// Distinct colours of a sample of the picture's pixels: one means nothing was painted.
std::size_t colours(const QImage& image) {
  std::set<QRgb> seen;
  for (int y = 0; y < image.height(); y += 7)
    for (int x = 0; x < image.width(); x += 7) seen.insert(image.pixel(x, y));
  return seen.size();
}

template <class T>
T await(asio::io_context& context, concurrency::Async<T> operation) {
  return qv::testing::awaitOn(context.get_executor(), std::move(operation));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: settings_capture <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  QApplication application(argc, argv);
  if (QGuiApplication::platformName() != "xcb") {
    std::fprintf(stderr, "not on the xcb platform: %s\n", qPrintable(QGuiApplication::platformName()));
    return 1;
  }

  asio::io_context context;
  auto guard = asio::make_work_guard(context);
  std::vector<std::thread> runners;
  for (int index = 0; index < 3; ++index) runners.emplace_back([&context] { context.run(); });
  const std::map<std::string, std::string> environment{{"HOME", std::getenv("HOME")},
                                                       {"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")},
                                                       {"XDG_CONFIG_HOME", std::getenv("XDG_CONFIG_HOME")}};
  auto composition = app::composeForTest(context.get_executor(), environment);
  std::filesystem::create_directories(std::filesystem::path(std::getenv("HOME")) / "Project");
  (void)composition.workspaces->add(std::filesystem::path(std::getenv("HOME")) / "Project", "Project",
                                    domain::AccessPolicy::readWrite);
  auto model = app::AgentModel::make(context.get_executor(), composition.modelServices());
  auto runtime = app::AgentRuntime::make(context.get_executor(), std::move(composition), model);
  auto updates = app::UpdateWiring::makeModel(context.get_executor(), runtime->composition(), {"quorvantel-agent"},
                                              []() -> concurrency::Async<void> { co_return; }, [] {});
  runtime->attachUpdates(updates);
  await(context, runtime->start());

  auto parts = app::composeSettings(*runtime, model, updates);
  parts.front = model->frontEnd();
  int failed = 0;
  {
    app::SettingsWindow window(parts);
    window.render(*model->snapshot());
    window.show();
    window.raise();
    window.activateWindow();
    for (auto tab : qv::allCases<app::SettingsTab>()) {
      window.showTab(tab);
      window.render(*model->snapshot());
      // Painted once the screen shows more than the window's background; waits long on a busy machine.
      QImage picture;
      QElapsedTimer waited;
      waited.start();
      while (waited.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        picture = window.screen()->grabWindow(window.winId()).toImage();
        if (colours(picture) > 8 && waited.elapsed() > 300) break;
      }
      const auto name = std::string(qv::rawValue(tab));
      const auto file = folder / ("settings-" + std::to_string(static_cast<int>(tab) + 1) + "-" + name + ".png");
      picture.save(QString::fromStdString(file.string()), "PNG");
      const bool big = picture.width() >= 820 && picture.height() >= 480;
      const bool painted = colours(picture) > 8;
      std::printf("%s: %dx%d, %zu colours%s%s -> %s\n", name.c_str(), picture.width(), picture.height(), colours(picture),
                  big ? "" : ", too small", painted ? "" : ", blank", file.c_str());
      if (!big || !painted) ++failed;
    }
  }
  await(context, runtime->stop());
  guard.reset();
  context.stop();
  for (auto& runner : runners) runner.join();
  std::fflush(stdout);
  std::_Exit(failed == 0 ? 0 : 1);
}
