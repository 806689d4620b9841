// Start-up to the first painted window and resident memory after 60 poll ticks, beside a bare
// Qt Widgets window of the same size; and CPU time per minute while connected and polling.
//
//   bench_window [runs]                  the comparison (default 5 runs each, medians)
//   bench_window --child tool|bare PATH  one measured start (used by the comparison)
//   bench_window --cpu SECONDS           CPU while polling module-sim at 115200 for SECONDS
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/ui/layout_metrics.h"
#include "bench/bench_support.h"
#include "tools/sim-launcher/sim_process.h"

extern char** environ;

namespace {

constexpr int kTicks = 60;

// The main window's client area in pixels of the layout's 6 x 12 character cell, as
// app/main_form.cpp sizes it; the comparison checks that both windows come out the same size.
constexpr int kClientWidth = 824;
constexpr int kClientHeight = 528;

// Prints "painted" on the first paint of the watched widget and quits the event loop.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen) {
      seen = true;
      std::printf("painted\n");
      std::fflush(stdout);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return QObject::eventFilter(watched, event);
  }
  bool seen = false;
};

int child(const std::string& kind, const std::string& simPath) {
  int argc = 1;
  char name[] = "bench_window";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  FirstPaint watcher;
  std::unique_ptr<QWidget> window;
  MainForm* form = nullptr;
  if (kind == "tool" || kind == "text") {
    // As the program starts (app/entry.cpp): Fusion, the window's default font, the window.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
      QApplication::setStyle(fusion);
    }
    QApplication::setFont(windowDefaultFont());
  }
  if (kind == "tool") {
    auto f = std::make_unique<MainForm>();
    form = f.get();
    window = std::move(f);
  } else {
    window = std::make_unique<QWidget>();
    // Scaled as the main window scales itself by its font, without building one (which
    // would leave its memory in this process).
    const LayoutScale scale(characterCell(windowDefaultFont()));
    window->setFixedSize(scale.x(kClientWidth), scale.y(kClientHeight));
    if (kind == "text") {
      // The toolkit with the two fonts that the window's Chinese texts need: one label in the
      // window font, one in the telemetry font.
      auto* plain = new QLabel(QStringLiteral("设备路径：请选择设备"), window.get());
      plain->move(10, 10);
      auto* serif = new QLabel(QStringLiteral("电池电压：78"), window.get());
      serif->setFont(telemetryFont());
      serif->move(10, 40);
    }
  }
  window->installEventFilter(&watcher);
  window->show();
  app.exec();
  std::printf("size %d %d\n", window->width(), window->height());
  std::fflush(stdout);

  if (form != nullptr) {
    form->cobDevPath->setEditText(QString::fromStdString(simPath));
    form->cobDevPath_SelectedIndexChanged();
    for (int i = 0; i < kTicks; ++i) {
      form->timerValueUpdate_Tick();
      app.processEvents();
    }
  } else {
    for (int i = 0; i < kTicks; ++i) app.processEvents();
  }
  std::printf("rss %ld\n", bench::residentKiB());
  std::fflush(stdout);
  return 0;
}

struct ChildFigures {
  double startMs = 0;
  long rssKiB = 0;
  int width = 0;
  int height = 0;
};

ChildFigures runChild(const char* self, const std::string& kind, const std::string& simPath) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> args{self, "--child", kind, simPath};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = bench::Clock::now();
  pid_t pid = -1;
  posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ChildFigures figures;
  FILE* out = fdopen(fds[0], "r");
  char line[128];
  while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    if (std::strncmp(line, "painted", 7) == 0) figures.startMs = bench::millisSince(start);
    if (std::strncmp(line, "rss ", 4) == 0) figures.rssKiB = std::atol(line + 4);
    if (std::strncmp(line, "size ", 5) == 0) {
      (void)std::sscanf(line + 5, "%d %d", &figures.width, &figures.height);
    }
  }
  if (out != nullptr) std::fclose(out);
  waitpid(pid, nullptr, 0);
  return figures;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int cpu(int seconds) {
  int argc = 1;
  char name[] = "bench_window";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  SimProcess sim;
  const std::string path = sim.start({});
  MainForm form;
  form.show();
  form.cobDevPath->setEditText(QString::fromStdString(path));
  form.cobDevPath_SelectedIndexChanged();
  if (form.labelErrMsg->text() != "Success.") return 1;
  const double before = cpuSeconds();
  QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
  app.exec();
  const double used = cpuSeconds() - before;
  bench::row("CPU per minute while polling", used / seconds * 60, "s", 0.6, "1 % of one core", 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--cpu") == 0) return cpu(std::max(5, std::atoi(argv[2])));

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  SimProcess sim;
  const std::string path = sim.start({"--no-pace"});
  std::vector<double> toolStart, bareStart, toolRss, bareRss, textStart, textRss;
  runChild(argv[0], "tool", path);  // warm-up: page cache, font cache
  runChild(argv[0], "bare", path);
  runChild(argv[0], "text", path);
  for (int i = 0; i < runs; ++i) {
    const ChildFigures tool = runChild(argv[0], "tool", path);
    const ChildFigures bare = runChild(argv[0], "bare", path);
    if (tool.width != bare.width || tool.height != bare.height || tool.width == 0) {
      std::fprintf(stderr, "the bare window is %dx%d, the tool's %dx%d: not comparable\n",
                   bare.width, bare.height, tool.width, tool.height);
      return 1;
    }
    const ChildFigures text = runChild(argv[0], "text", path);
    textStart.push_back(text.startMs);
    textRss.push_back(static_cast<double>(text.rssKiB));
    toolStart.push_back(tool.startMs);
    bareStart.push_back(bare.startMs);
    toolRss.push_back(static_cast<double>(tool.rssKiB));
    bareRss.push_back(static_cast<double>(bare.rssKiB));
  }
  bench::row("start-up to first paint", bench::median(toolStart), "ms", bench::median(bareStart),
             "bare Qt window", 1.25);
  bench::row("RSS after 60 ticks", bench::median(toolRss), "KiB", bench::median(bareRss),
             "bare Qt window", 1.25);
  // Beside a bare window that also shows Chinese text in the window's two fonts: most of the
  // distance to the bare window is loading those fonts.
  bench::row("start-up to first paint, vs Chinese text", bench::median(toolStart), "ms",
             bench::median(textStart), "bare window + 2 CJK labels", bench::kNoTarget);
  bench::row("RSS after 60 ticks, vs Chinese text", bench::median(toolRss), "KiB",
             bench::median(textRss), "bare window + 2 CJK labels", bench::kNoTarget);
  return 0;
}
