#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <csignal>

#include "app/termination_signals.h"

namespace {

// The handler may only make async-signal-safe calls: it writes a byte that the event loop
// reads (the self-pipe pattern).
int g_signalWriteEnd = -1;

void onTerminationSignal(int) {
  const int savedErrno = errno;
  const char byte = 1;
  // Nothing to do if it fails: the pair is full, so a wake-up is already on its way.
  [[maybe_unused]] const ssize_t written = ::write(g_signalWriteEnd, &byte, 1);
  errno = savedErrno;
}

}  // namespace

void endLoopOnTerminationSignals() {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  // One pair and one handler for the process; a notifier for each application object.
  static const int readEnd = [] {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends.data()) != 0) {
      return -1;
    }
    g_signalWriteEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
    return ends[0];
  }();
  if (readEnd < 0) return;
  auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, application);
  QObject::connect(notifier, &QSocketNotifier::activated, application, [] {
    std::array<char, 16> drained{};
    while (::read(readEnd, drained.data(), drained.size()) > 0) {
    }
    QCoreApplication::quit();
  });
}
