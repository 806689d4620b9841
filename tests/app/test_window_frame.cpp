// Who draws the frame natively under Wayland: the question put to the compositor (against a
// compositor of the test's own, made with libwayland-server, that announces the globals a
// case names), and the maximum size the window holds from the answer.
#include <gtest/gtest.h>
#include <wayland-server.h>

#include <QTemporaryDir>
#include <QtGlobal>
#include <initializer_list>
#include <list>
#include <thread>

#include "app/window_frame.h"

namespace {

// A compositor on a socket of its own in a private runtime folder that announces one global
// per name given (versions 1, no requests) and serves until it goes. The process's
// XDG_RUNTIME_DIR and WAYLAND_DISPLAY point to it meanwhile.
class ListedGlobalsCompositor {
 public:
  explicit ListedGlobalsCompositor(std::initializer_list<const char*> names) {
    display_ = wl_display_create();
    for (const char* name : names) {
      wl_interface& interface = interfaces_.emplace_back();
      interface.name = name;
      interface.version = 1;
      wl_global_create(display_, &interface, 1, nullptr, &bindNothing);
    }
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    savedDisplay_ = qgetenv("WAYLAND_DISPLAY");
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toLocal8Bit());
    const char* socket = wl_display_add_socket_auto(display_);
    qputenv("WAYLAND_DISPLAY", socket != nullptr ? socket : "none");
    server_ = std::thread([this] { wl_display_run(display_); });
  }
  ~ListedGlobalsCompositor() {
    wl_display_terminate(display_);
    server_.join();
    wl_display_destroy(display_);
    qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    qputenv("WAYLAND_DISPLAY", savedDisplay_);
  }
  ListedGlobalsCompositor(const ListedGlobalsCompositor&) = delete;
  ListedGlobalsCompositor& operator=(const ListedGlobalsCompositor&) = delete;

 private:
  static void bindNothing(wl_client* /*client*/, void* /*data*/, uint32_t /*version*/,
                          uint32_t /*id*/) {}

  QTemporaryDir runtime_;
  wl_display* display_ = nullptr;
  std::list<wl_interface> interfaces_;
  QByteArray savedRuntime_;
  QByteArray savedDisplay_;
  std::thread server_;
};

TEST(WaylandCompositorOffersFrames, OnlyWhereTheCompositorAnnouncesTheDecorationManager) {
  struct Case {
    const char* name;
    std::initializer_list<const char*> globals;
    bool offered;
  };
  const Case cases[] = {
      // KWin's globals include these; weston's and mutter's have xdg_wm_base but no manager.
      {"decoration manager among others",
       {"wl_compositor", "xdg_wm_base", "zxdg_decoration_manager_v1", "wl_seat"},
       true},
      {"decoration manager alone", {"zxdg_decoration_manager_v1"}, true},
      {"shell without the manager", {"wl_compositor", "xdg_wm_base", "wl_seat"}, false},
      // KDE's older protocol for the same, which Qt's xdg-shell does not use.
      {"only KDE's server decoration manager",
       {"wl_compositor", "xdg_wm_base", "org_kde_kwin_server_decoration_manager"},
       false},
      {"a name that only begins like it", {"zxdg_decoration_manager_v10"}, false},
      {"no globals", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListedGlobalsCompositor compositor(c.globals);
    EXPECT_EQ(waylandCompositorOffersFrames(), c.offered);
  }
}

TEST(WaylandCompositorOffersFrames, NotWhereNoCompositorAnswers) {
  const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray savedDisplay = qgetenv("WAYLAND_DISPLAY");
  QTemporaryDir emptyRuntime;
  qputenv("XDG_RUNTIME_DIR", emptyRuntime.path().toLocal8Bit());
  qputenv("WAYLAND_DISPLAY", "wayland-nobody");
  EXPECT_FALSE(waylandCompositorOffersFrames());
  qputenv("XDG_RUNTIME_DIR", savedRuntime);
  qputenv("WAYLAND_DISPLAY", savedDisplay);
}

TEST(MayHoldMaximumSize, NativelyUnderWaylandOnlyWhereTheCompositorDrawsTheFrame) {
  const QMargins none;
  const QMargins qtsTitleBar(3, 30, 3, 3);
  struct Case {
    const char* name;
    const char* platform;
    bool compositorOffersFrames;
    QMargins margins;
    bool holds;
  };
  const Case cases[] = {
      // The window manager or Windows draws the frame and honours the maximum.
      {"X11", "xcb", false, qtsTitleBar, true},
      {"Windows", "windows", false, none, true},
      {"the tests' window system", "offscreen", false, none, true},
      // KWin draws the frame, also where Qt would draw none itself.
      {"KWin's frame", "wayland", true, none, true},
      {"KWin's frame, Qt's Wayland plugin named with its EGL variant", "wayland-egl", true, none,
       true},
      // Qt's own title bar: under weston or mutter, or where a compositor that offers frames
      // leaves this one to the window.
      {"Qt's title bar", "wayland", false, qtsTitleBar, false},
      {"Qt's title bar where frames are offered", "wayland", true, qtsTitleBar, false},
      // No frame at all (QT_WAYLAND_DISABLE_WINDOWDECORATION, or Qt without EGL) under weston:
      // margins of 0, and weston maximises the window all the same.
      {"no frame at all", "wayland", false, none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        mayHoldMaximumSize(QString::fromLatin1(c.platform), c.compositorOffersFrames, c.margins),
        c.holds);
  }
}

}  // namespace
