// The system bus: decodes an address to the peripheral model mapped there.
// An access to an unmapped address is a fault (a bus fault on the silicon);
// an access to a peripheral whose bus clock is off is ignored and reads 0.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/trace.h"

namespace vboard {

// A register-level model seen from the bus. Offsets are from the mapping's base;
// size is the access width in bytes (1, 2 or 4).
class BusDevice {
 public:
  virtual ~BusDevice() = default;
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
  // Whether a read at `offset` has no side effect and gives a value that only
  // changes at a clock event or a bus write (a CPU model may then skip
  // repeated identical reads of it). Data registers that pop a FIFO and
  // counters that run with time say no.
  virtual bool readIsRepeatable(std::uint32_t /*offset*/) const { return true; }
  // Brings up to date what the model put off (Bus::deferUntilSeen).
  virtual void settle() {}
  // What a debugger sees at `offset`, without side effects. Models whose
  // reads have side effects override it; by default it is a plain read.
  virtual std::uint32_t peek(std::uint32_t offset, unsigned size) { return read(offset, size); }
};

class Bus {
 public:
  using Gate = std::function<bool()>;  // is the bus clock of the device on?

  Bus(VirtualClock& clock, Trace& trace) : clock_(clock), trace_(trace) {}

  void map(std::uint32_t base, std::uint32_t size, std::string name, BusDevice& device,
           Gate gate = {});
  // The same, gated by one bit of a clock-enable register (read at each access
  // without a call: the gate of every peripheral access).
  struct EnableBit {
    const std::uint32_t* word;
    unsigned bit;
  };
  void map(std::uint32_t base, std::uint32_t size, std::string name, BusDevice& device,
           EnableBit enable);

  std::uint32_t read(std::uint32_t address, unsigned size);
  void write(std::uint32_t address, unsigned size, std::uint32_t value);
  bool readIsRepeatable(std::uint32_t address);
  // A debugger's read: no fault, no warning; nullopt where nothing is mapped,
  // 0 where the device's bus clock is off.
  std::optional<std::uint32_t> peek(std::uint32_t address, unsigned size);
  // Where a debugger's write to `address` would go. The bus itself reports
  // nothing for it: a debugger is told, the board's run goes on.
  enum class Reach { Model, Nothing, ClockOff };
  Reach reach(std::uint32_t address);
  // The name of the model mapped at `address` ("bus" where nothing is).
  const std::string& nameAt(std::uint32_t address);

  // A model that has put off drawing its wires (a byte or a character shown
  // whole at its end) brings them up to date before anything else can see
  // them: before any access but a read of its own registers, and before the
  // host looks (settleAll). Its settle() runs once; a model defers again after.
  void deferUntilSeen(BusDevice& owner);
  void cancelDeferred(const BusDevice& owner);
  void settleAll();

 private:
  struct Mapping {
    std::uint32_t base;
    std::uint32_t size;
    std::string name;
    BusDevice* device;
    Gate gate;
    bool warned = false;
    const std::uint32_t* enableWord = nullptr;
    std::uint32_t enableMask = 0;

    bool clocked() const {
      if (enableWord != nullptr) return (*enableWord & enableMask) != 0;
      return !gate || gate();
    }
  };
  Mapping* find(std::uint32_t address);
  bool open(Mapping& m, std::uint32_t address, unsigned size, bool write);
  void settleFor(const Mapping* m, bool write) {
    if (deferredCount_ != 0) settleOthers(m != nullptr && !write ? m->device : nullptr);
  }
  void settleOthers(const BusDevice* reader);

  // Few models defer (SPI1, USART2): a small array, no allocation per byte.
  static constexpr unsigned kMaxDeferred = 4;
  std::array<BusDevice*, kMaxDeferred> deferred_{};
  unsigned deferredCount_ = 0;

  VirtualClock& clock_;
  Trace& trace_;
  std::vector<Mapping> mappings_;
  Mapping* last_ = nullptr;
  const std::string unmapped_ = "bus";
};

}  // namespace vboard
