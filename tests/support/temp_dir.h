// Fresh private directories for one test, removed with all they hold when the test ends.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace support {

// A new directory /tmp/<prefix>-XXXXXX (mode 0700).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix) {
    std::string pattern = "/tmp/" + std::string(prefix) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A TempDir that XDG_RUNTIME_DIR points at while it lives, so that what a test publishes never
// lands in the user's own runtime directory.
class ScopedRuntimeDir {
 public:
  explicit ScopedRuntimeDir(std::string_view prefix) : dir_(prefix) {
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
  ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;
  ~ScopedRuntimeDir() {
    if (saved_) {
      ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  const std::string& path() const { return dir_.path(); }

 private:
  std::optional<std::string> saved_;
  TempDir dir_;
};

}  // namespace support
