// Start-up to the first painted window and resident memory after 60 poll ticks, beside a bare
// Qt Widgets window of the same size; and CPU time per minute while connected and polling.
//
//   bench_window [runs]                  the comparison (default 5 runs each, medians)
//   bench_window --child tool PATH       one measured start of the tool, connecting to PATH
//   bench_window --child bare|label|text WxH  one measured start of a bare window of that
//                                        size: empty, with a line of text, with Chinese text
//   bench_window --cpu SECONDS           CPU while polling tk4d9p-sim at 115200 for SECONDS
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_form.h"
#include "app/ui/layout_metrics.h"
#include "bench/bench_support.h"
#include "tests/support/desktop_screen.h"
#include "tests/support/sim_process.h"

using support::SimProcess;

namespace {

// A measured start prints its lines well within this; a child that hangs ends the run.
constexpr std::chrono::milliseconds kChildLineDeadline{60000};

constexpr int kTicks = 60;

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

// `argument` is the simulator's port for the tool, the window size ("824x528") otherwise.
int child(const std::string& kind, const std::string& argument) {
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
    // The size the tool's window came out at, measured by the parent: sizing it here from the
    // tool's fonts would put the tool's font set-up into the floor.
    int width = 0;
    int height = 0;
    if (std::sscanf(argument.c_str(), "%dx%d", &width, &height) != 2) return 2;
    window->setFixedSize(width, height);
    if (kind == "label") {
      // The least a window with text costs: the toolkit's font system and one line of text in
      // its default font.
      auto* line = new QLabel(QStringLiteral("Module configuration"), window.get());
      line->move(10, 10);
    }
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
    form->cobDevPath->setEditText(QString::fromStdString(argument));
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

ChildFigures runChild(const char* self, const std::string& kind, const std::string& argument) {
  support::ChildProcess child(self);
  ChildFigures figures;
  const auto start = bench::Clock::now();
  try {
    child.spawn({"--child", kind, argument});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return figures;
  }
  while (const std::optional<std::string> line = child.nextLine(kChildLineDeadline)) {
    if (line->rfind("painted", 0) == 0) figures.startMs = bench::millisSince(start);
    if (line->rfind("rss ", 0) == 0) figures.rssKiB = std::atol(line->c_str() + 4);
    if (line->rfind("size ", 0) == 0) {
      (void)std::sscanf(line->c_str() + 5, "%d %d", &figures.width, &figures.height);
    }
  }
  child.wait();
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
  // Children inherit the platform and its screen file, which outlives them.
  const auto screen = support::useDesktopTestScreen();
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--cpu") == 0) return cpu(std::max(5, std::atoi(argv[2])));

  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  SimProcess sim;
  const std::string path = sim.start({"--no-pace"});
  // Warm-up (page cache, font cache); the tool's window gives the size of the others.
  const ChildFigures first = runChild(argv[0], "tool", path);
  const std::string size = std::to_string(first.width) + "x" + std::to_string(first.height);
  const std::vector<std::string> kinds = {"tool", "bare", "label", "text"};
  std::map<std::string, std::vector<double>> starts, rss;
  for (const std::string& kind : kinds) {
    if (kind != "tool") runChild(argv[0], kind, size);
  }
  for (int i = 0; i < runs; ++i) {
    for (const std::string& kind : kinds) {
      const ChildFigures figures = runChild(argv[0], kind, kind == "tool" ? path : size);
      if (figures.width != first.width || figures.height != first.height || first.width == 0) {
        std::fprintf(stderr, "the %s window is %dx%d, the tool's %dx%d: not comparable\n",
                     kind.c_str(), figures.width, figures.height, first.width, first.height);
        return 1;
      }
      starts[kind].push_back(figures.startMs);
      rss[kind].push_back(static_cast<double>(figures.rssKiB));
    }
  }
  const double toolStart = bench::median(starts["tool"]);
  const double toolRss = bench::median(rss["tool"]);
  // The floor: a bare window with one line of text. Any window with text pays the toolkit's
  // font system (fontconfig reads its configuration and caches), so the empty window beside
  // it is shown for what that costs, without a target.
  bench::row("start-up to first paint", toolStart, "ms", bench::median(starts["label"]),
             "bare Qt window, 1 label", 1.25);
  bench::row("RSS after 60 ticks", toolRss, "KiB", bench::median(rss["label"]),
             "bare Qt window, 1 label", 1.25);
  bench::row("start-up to first paint, vs an empty window", toolStart, "ms",
             bench::median(starts["bare"]), "bare Qt window, no text", bench::kNoTarget);
  bench::row("RSS after 60 ticks, vs an empty window", toolRss, "KiB", bench::median(rss["bare"]),
             "bare Qt window, no text", bench::kNoTarget);
  // What showing the window's Chinese texts in its two fonts costs.
  bench::row("start-up to first paint, vs Chinese text", toolStart, "ms",
             bench::median(starts["text"]), "bare window, 2 CJK labels", bench::kNoTarget);
  bench::row("RSS after 60 ticks, vs Chinese text", toolRss, "KiB", bench::median(rss["text"]),
             "bare window, 2 CJK labels", bench::kNoTarget);
  return 0;
}
