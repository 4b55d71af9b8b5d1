/*
 * Builds and checks a receiver's pipe settings. onePipe makes a configuration with a single
 * enabled pipe. address() gives any pipe's full address: pipes 2 to 5 take pipe 1's bytes but
 * their own last byte. problem() returns the first rule the settings break, or an empty string
 * when none.
 */
#include "vboard/radio/receiver_config.h"

#include <stdexcept>

#include "vboard/radio/text.h"

namespace vboard::radio {

ReceiverConfig ReceiverConfig::onePipe(unsigned pipe, const std::vector<std::uint8_t>& address,
                                       unsigned payloadWidth) {
  // An empty address is rejected because its width and last byte are used below.
  if (pipe >= kPipes || address.empty()) {
    throw std::invalid_argument("receiver: a pipe is 0 to 5 and needs an address");
  }
  ReceiverConfig c;
  c.addressWidth = static_cast<unsigned>(address.size());
  for (auto& p : c.pipes) p.enabled = false;
  c.pipes[pipe].enabled = true;
  c.pipes[pipe].payloadWidth = payloadWidth;
  if (pipe == 0) {
    c.pipe0Address = address;
    // The other of pipes 0 and 1 gets a fill of the same width, so problem()'s width check passes.
    c.pipe1Address.assign(address.size(), 0xC2);  // unused, kept at its width
  } else {
    c.pipe0Address.assign(address.size(), 0xE7);
    c.pipe1Address = address;
    // Pipes 2 to 5 store only their last byte; the rest comes from pipe 1's address.
    if (pipe >= 2) c.pipeLowBytes[pipe - 2] = address.back();
  }
  return c;
}

std::vector<std::uint8_t> ReceiverConfig::address(unsigned pipe) const {
  if (pipe == 0) return pipe0Address;
  std::vector<std::uint8_t> out = pipe1Address;
  // Example: pipe 1 at {0x01, 0x02, 0x03} with pipe 3's low byte 0x09 gives pipe 3 the address
  // {0x01, 0x02, 0x09}.
  if (pipe >= 2 && !out.empty()) out.back() = pipeLowBytes[pipe - 2];
  return out;
}

std::string ReceiverConfig::problem() const {
  if (rateKbps != 250 && rateKbps != 1000 && rateKbps != 2000) {
    return "data rate must be 250, 1000 or 2000 kbit/s";
  }
  if (channel > 127) return "channel must be 0 to 127";
  if (crcBytes > 2) return "CRC must be 0, 1 or 2 bytes";
  if (addressWidth < 3 || addressWidth > 5) return "address width must be 3 to 5 bytes";
  // Only pipes 0 and 1 hold full addresses, so only theirs can disagree with the width.
  for (unsigned pipe : {0u, 1u}) {
    const std::size_t size = (pipe == 0 ? pipe0Address : pipe1Address).size();
    if (size != addressWidth) {
      return format("pipe %u's address has %zu bytes, the address width is %u", pipe, size,
                    addressWidth);
    }
  }
  bool any = false;
  for (unsigned pipe = 0; pipe < kPipes; ++pipe) {
    const PipeSettings& p = pipes[pipe];
    if (!p.enabled) continue;
    any = true;
    if (p.dynamicPayload && !acknowledges(pipe)) {
      return format("pipe %u: a dynamic payload length needs auto-acknowledge on the pipe", pipe);
    }
    if (!p.dynamicPayload && (p.payloadWidth < 1 || p.payloadWidth > 32)) {
      return format("pipe %u: the payload width must be 1 to 32 bytes", pipe);
    }
    if (crcBytes == 0 && acknowledges(pipe)) {
      return format("pipe %u acknowledges, which needs a CRC of 1 or 2 bytes", pipe);
    }
    // Addresses differ in their least significant byte: pipes 1 to 5 share
    // the others, and the datasheet asks it of pipe 0 too.
    for (unsigned other = 0; other < pipe; ++other) {
      // Example: pipe 1 at {0x01, 0x02, 0x03} and pipe 3 with low byte 0x03, both enabled, are
      // rejected.
      if (pipes[other].enabled && address(other).back() == address(pipe).back()) {
        return format(
            "pipes %u and %u have the same least significant address byte %02X: each enabled "
            "pipe needs its own",
            other, pipe, address(pipe).back());
      }
    }
  }
  if (!any) return "no pipe is enabled";
  return {};
}

}  // namespace vboard::radio
