// Publishing the simulator's port: the link in the user's publish directory that device
// discovery lists. Internal to tk4d9p-sim.
#pragma once

#include <string>
#include <utility>

namespace sim {

// The link's file name for the `instance`-th simulator of this process (counting from 0):
// discovery lists only "tk4d9p-sim-<pid>"; further simulators in one process (tests) get
// their own names so that none replaces or withdraws another's link.
std::string linkName(int instance);

// Removes links of simulators that are gone (killed without cleanup), so that a later
// process with the same pid is not taken for a simulator by device discovery.
void removeStaleLinks(const std::string& directory);

// One link at a fixed path, pointing at whichever pty is current. Withdraws nothing it did
// not make.
class PortLink {
 public:
  PortLink() = default;  // publishes nothing
  explicit PortLink(std::string path) : path_(std::move(path)) {}

  bool enabled() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Points the link at `target`: a new link under a temporary name, renamed over the old
  // one, so a reader never sees a missing or half-made link. False (after saying why on
  // stderr) if it cannot.
  bool publish(const std::string& target);
  // Removes the link if it is still ours.
  void withdraw();

 private:
  std::string path_;
  std::string target_;  // what the link points to while it exists
};

}  // namespace sim
