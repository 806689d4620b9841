// The compositor's globals, read over a Wayland connection of the program's own. The
// functions of libwayland-client are looked up when asked for (Qt's Wayland plugin, the only
// one that can ask, has loaded the library already): the program does not link it, so that it
// needs no Wayland library where it runs under X11.
#include <dlfcn.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstring>

#include "app/window_frame.h"

namespace {

// The library's functions and the registry's interface description, or null where the
// library or one of them is missing.
struct WaylandClient {
  decltype(&wl_display_connect) connect = nullptr;
  decltype(&wl_display_disconnect) disconnect = nullptr;
  decltype(&wl_display_roundtrip) roundtrip = nullptr;
  decltype(&wl_proxy_marshal_constructor) marshalConstructor = nullptr;
  decltype(&wl_proxy_add_listener) addListener = nullptr;
  decltype(&wl_proxy_destroy) destroy = nullptr;
  const wl_interface* registryInterface = nullptr;

  bool complete() const {
    return connect != nullptr && disconnect != nullptr && roundtrip != nullptr &&
           marshalConstructor != nullptr && addListener != nullptr && destroy != nullptr &&
           registryInterface != nullptr;
  }
};

template <typename Function>
void lookUp(void* library, const char* name, Function& function) {
  // POSIX: dlsym's result converts to the function's own pointer type.
  function = reinterpret_cast<Function>(dlsym(library, name));
}

void noteGlobal(void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
                uint32_t /*version*/) {
  if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) *static_cast<bool*>(data) = true;
}

void ignoreRemoval(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

const wl_registry_listener kRegistryListener = {noteGlobal, ignoreRemoval};

}  // namespace

bool waylandCompositorOffersFrames() {
  void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  WaylandClient client;
  lookUp(library, "wl_display_connect", client.connect);
  lookUp(library, "wl_display_disconnect", client.disconnect);
  lookUp(library, "wl_display_roundtrip", client.roundtrip);
  lookUp(library, "wl_proxy_marshal_constructor", client.marshalConstructor);
  lookUp(library, "wl_proxy_add_listener", client.addListener);
  lookUp(library, "wl_proxy_destroy", client.destroy);
  client.registryInterface =
      static_cast<const wl_interface*>(dlsym(library, "wl_registry_interface"));

  bool offered = false;
  wl_display* display = client.complete() ? client.connect(nullptr) : nullptr;
  if (display != nullptr) {
    // wl_display.get_registry; the registry then announces every global, and the round trip
    // returns once it has.
    auto* registry =
        client.marshalConstructor(reinterpret_cast<wl_proxy*>(display), WL_DISPLAY_GET_REGISTRY,
                                  client.registryInterface, nullptr);
    if (registry != nullptr) {
      // libwayland takes a listener as an array of untyped functions.
      client.addListener(
          registry,
          reinterpret_cast<void (**)()>(const_cast<wl_registry_listener*>(&kRegistryListener)),
          &offered);
      if (client.roundtrip(display) < 0) offered = false;
      client.destroy(registry);
    }
    client.disconnect(display);
  }
  dlclose(library);
  return offered;
}
