// A pseudo-terminal pair in raw mode, both ends held open for the pair's lifetime: a peer
// serves the master side and the code under test opens path(), the slave's name. Holding the
// slave keeps the line alive between the client's connections, as a module's port stays.
// POSIX only.
#pragma once

#include <string>

namespace support {

class PtyPair {
 public:
  // Throws std::runtime_error if no pair can be made or set up.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& path() const { return path_; }

  // Makes reads and writes on the master side return at once instead of blocking.
  void setMasterNonBlocking();
  // Stops (true) or restarts (false) the output of the slave's side of the line, as a hung
  // adapter or a module holding its flow control would: what is written there waits.
  void stallSlaveOutput(bool stalled);

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace support
