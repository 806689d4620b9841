// Shared by the tests that start simulators (their ports, their processes, what Connect checks
// of them): a private publish directory, so the tests never touch the user's own, and small
// waits.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "lib/protocol/protocol.h"
#include "tests/support/temp_dir.h"

// Points XDG_RUNTIME_DIR at a fresh directory for the test's lifetime.
class PrivateRuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_.emplace("tk4d9p-sim-test");
    runtimeDir_ = runtime_->path();
    publishDir_ = runtimeDir_ + "/tk4d9p";
  }
  void TearDown() override { runtime_.reset(); }

  static bool isLink(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
  }
  static std::string linkTarget(const std::string& path) {
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
  }
  // Polls `condition` until it holds or `timeout` passes.
  static bool eventually(const std::function<bool()>& condition,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string runtimeDir_;
  std::string publishDir_;
  std::optional<support::ScopedRuntimeDir> runtime_;
};

inline proto::Frame requestOfType(proto::FrameType type, uint8_t seq) {
  proto::Frame frame;
  frame.type = type;
  frame.seq = seq;
  return frame;
}
