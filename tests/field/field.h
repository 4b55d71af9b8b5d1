// Worlds of nodes placed on a floor, run on the firmware's own code (the
// host build or the flashed image, and their build variants), with what
// each node's console said about its frames and what became of its packets
// at the receiver.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vboard/rf/interference_source.h"
#include "vboard/rf/path_loss.h"
#include "vboard/world/world.h"

namespace field {

enum class FrontEnd { HostBuild, Image };
inline const char* frontEndName(FrontEnd f) {
  return f == FrontEnd::Image ? "image" : "host build";
}

// A node: where it stands and how it was built.
struct Placed {
  std::string name;
  vboard::rf::Position position;
  std::string variant;  // a build variant ("ard500", "crc16", "2mbps"); empty: the default build
  double mcuPpm = 0;
  vboard::Picoseconds powerOnAt = 0;
  std::vector<std::string> sets;  // initial values, "name=value"

  Placed built(std::string v) const {
    Placed p = *this;
    p.variant = std::move(v);
    return p;
  }
  Placed ppm(double v) const {
    Placed p = *this;
    p.mcuPpm = v;
    return p;
  }
  Placed on(vboard::Picoseconds t) const {
    Placed p = *this;
    p.powerOnAt = t;
    return p;
  }
  Placed set(std::string v) const {
    Placed p = *this;
    p.sets.push_back(std::move(v));
    return p;
  }
};

inline Placed at(std::string name, const vboard::rf::Position& position) {
  Placed p;
  p.name = std::move(name);
  p.position = position;
  return p;
}

struct NodeRecord {
  unsigned ok = 0, maxRetransmit = 0;  // frames, as its console says
  unsigned packets = 0;                // data packets it put on the air (first tries and retries)
  unsigned deliveredCorrupted = 0;     // stored with wrong bytes that passed the CRC
  unsigned crcFailed = 0;              // reached the receiver's CRC check with bit errors, dropped
  struct Frame {
    bool ok;           // its console line ends in OK (else MAX RETRANSMIT)
    unsigned packets;  // first try and retries
  };
  std::vector<Frame> frames;
  std::map<std::string, unsigned> lostBy;  // reception outcomes at the receiver
};

// A source that is not a node (a Wi-Fi access point), where it stands.
struct Source {
  std::shared_ptr<const vboard::rf::InterferenceSource> source;
  vboard::rf::Position position;
};

struct Floor {
  FrontEnd frontEnd = FrontEnd::HostBuild;
  double pathLossExponent = 2;
  vboard::rf::Position receiver;
  unsigned receiverCrcBytes = 1;
  unsigned receiverRateKbps = 250;
  unsigned receiverChannel = 60;
  std::vector<Source> interferers;
  std::uint64_t seed = 1;
};

// Runs the nodes for `span` and tells what each did.
std::map<std::string, NodeRecord> run(const Floor& floor, const std::vector<Placed>& nodes,
                                      vboard::Picoseconds span);

}  // namespace field
