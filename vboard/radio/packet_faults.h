// Faults a test puts on chosen packets: a node's k-th packet on the air
// (retransmissions counted), or the ACK that answers it, lost or corrupted.
// The sender's air decides when the packet starts, so the choice does not
// depend on the order in which a world's parts run.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vboard::radio {

enum class PacketFault {
  None,
  Lost,       // no radio hears it
  Corrupted,  // one bit flipped: its CRC's last one when it has a CRC
};
const char* packetFaultName(PacketFault fault);  // "lost", "corrupted"

// A packet by its sender and its place among the sender's packets (1-based).
struct PacketRef {
  std::string from;
  std::uint64_t ordinal = 0;
  auto operator<=>(const PacketRef&) const = default;
};

class PacketFaults {
 public:
  // False when that packet (or that ACK) already has a fault.
  bool addForPacket(PacketRef packet, PacketFault fault) {
    return packets_.emplace(std::move(packet), fault).second;
  }
  bool addForAckOf(PacketRef answered, PacketFault fault) {
    return acks_.emplace(std::move(answered), fault).second;
  }
  bool empty() const { return packets_.empty() && acks_.empty(); }

  PacketFault forPacket(const PacketRef& packet) const { return find(packets_, packet); }
  PacketFault forAckOf(const PacketRef& answered) const { return find(acks_, answered); }

 private:
  static PacketFault find(const std::map<PacketRef, PacketFault>& in, const PacketRef& key) {
    const auto it = in.find(key);
    return it == in.end() ? PacketFault::None : it->second;
  }
  std::map<PacketRef, PacketFault> packets_;
  std::map<PacketRef, PacketFault> acks_;
};

}  // namespace vboard::radio
