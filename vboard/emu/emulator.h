// The emulated front end: the flashed ARM image runs instruction by
// instruction on Unicorn's Cortex-M4, wired to the same bus, models, chip and
// air as the native front end.
//
// Memory: flash (0x08000000, 1 MiB, read and execute: a CPU write is a
// fault) and SRAM1 (0x20000000, 96 KiB) are host buffers; the peripheral
// space 0x40000000-0x5FFFFFFF and the system control space 0xE000E000-
// 0xE000EFFF go to the board's bus at each access, with its width. Anything
// else is outside every mapped region: a fault.
//
// Time: the core's cycles at the current HCLK. Cycle model: one cycle per
// instruction; FLASH_ACR.LATENCY wait states each time execution continues
// anywhere but at the next instruction in flash (a taken branch, an exception
// entry or return: a line refill the ART prefetch cannot hide); one more
// cycle per access to the peripheral space (the AHB/APB bridge); exception
// entry, return and tail-chaining as cpu/exception_timing.h says. Time advances block by block,
// and before each peripheral access, so the models see the access at the
// time the core makes it to within the block it belongs to.
//
// Exceptions are taken by the host as the core takes them (Unicorn has no
// NVIC): the ExceptionController decides; entry stacks the 8-word frame (26
// with the FPU context when CONTROL.FPCA is set) with 8-byte realignment, sets
// EXC_RETURN in LR; Unicorn reports the return (a branch to EXC_RETURN in
// handler mode), which unstacks or tail-chains into the next exception.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "vboard/core/clock.h"
#include "vboard/core/front_end.h"
#include "vboard/core/trace.h"
#include "vboard/cpu/stop_check.h"
#include "vboard/emu/arm_image.h"
#include "vboard/emu/code_map.h"
#include "vboard/emu/cpu_statistics.h"
#include "vboard/emu/cycle_clock.h"
#include "vboard/emu/fault_escalation.h"
#include "vboard/emu/thumb.h"

struct uc_struct;

namespace vboard::mcu {
class Stm32l476;
}

namespace vboard::emu {

// The core's registers as a debugger names them.
enum class CoreRegister {
  R0,
  R1,
  R2,
  R3,
  R4,
  R5,
  R6,
  R7,
  R8,
  R9,
  R10,
  R11,
  R12,
  SP,
  LR,
  PC,
  XPSR,
  MSP,
  PSP,
  PRIMASK,
  BASEPRI,
  FAULTMASK,
  CONTROL,
  FPSCR,
  D0,
  D1,
  D2,
  D3,
  D4,
  D5,
  D6,
  D7,
  D8,
  D9,
  D10,
  D11,
  D12,
  D13,
  D14,
  D15,
};

enum class WatchKind { Write, Read, Access };

// Why the last run or step stopped for a debugger.
struct DebugStop {
  enum class Kind { None, Breakpoint, Watchpoint };
  Kind kind = Kind::None;
  std::uint32_t pc = 0;       // the instruction not yet executed
  std::uint32_t address = 0;  // the breakpoint, or the first watched byte about to be accessed
  WatchKind access = WatchKind::Access;  // for a watchpoint: Read or Write
};

class Emulator : public FrontEnd {
 public:
  static constexpr unsigned kPeripheralAccessCycles = 1;
  // A branch to one of these in handler mode is an exception return.
  static constexpr bool isExceptionReturn(std::uint32_t address) { return address >= 0xFFFFFF00; }

  // Throws std::runtime_error when Unicorn cannot be set up.
  Emulator(mcu::Stm32l476& mcu, VirtualClock& clock, Trace& trace, ArmImage image);
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  ~Emulator() override;

  Stop runUntil(Picoseconds until) override;
  void requestStop() override { stops_.request(); }
  const std::string& haltReason() const override { return haltReason_; }
  void setExactDeadline(bool on) override { stops_.setExact(on); }
  Picoseconds localTime() const override;
  // Just before the core's next step, for the deadline checks.
  Picoseconds beforeNextStep() const;
  bool waitingForEvent() const override;

  // Skipping the idle loop and unchanged polls (on by default) changes
  // nothing in the run but its speed.
  void setFastForward(bool on) { fastForward_ = on; }

  // --- For a debugger (GDB). Breakpoints and watchpoints cost nothing while
  // none is set. A run stops at a breakpoint before executing it, and at a
  // watchpoint before the access executes; a run that starts where a
  // breakpoint or a watchpoint stopped it executes that instruction (a step
  // always does). Watchpoints cover SRAM1 only.
  //
  // A breakpoint at an EXC_RETURN value (0xFFFFFF00 and up, where GDB puts
  // `finish` out of a handler) stops a run as the core branches to that
  // value in handler mode: PC holds it and the handler's frame is still on
  // the stack, the return not yet made. The next step or run makes it.
  std::uint64_t readRegister(CoreRegister r) const;
  void writeRegister(CoreRegister r, std::uint64_t value);
  // No side effects: RAM and flash directly, peripherals through Bus::peek.
  bool readMemory(std::uint32_t address, std::span<std::uint8_t> out);
  // Flash too (a debugger loads code); peripherals get a bus write. Never a
  // fault of the board: a write where nothing is mapped, or to a peripheral
  // whose bus clock is off, changes nothing and is refused; a fault a model
  // reports for a write that reached it is the debugger's (a warning in the
  // trace), and the write is refused. `refusal` says why, in a few words.
  bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes,
                   std::string& refusal);
  bool writeMemory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    std::string refusal;
    return writeMemory(address, bytes, refusal);
  }
  void addBreakpoint(std::uint32_t address);
  void removeBreakpoint(std::uint32_t address);
  // False when the range is not inside SRAM1.
  bool addWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void removeWatchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  // One instruction; or, when an exception that may pre-empt is pending, its
  // entry alone (the core halts at the handler's first instruction, as a
  // halting debug step does); or, at an EXC_RETURN value, the return.
  Stop step();
  // SP and PC from the vector table at the start of flash, the other core
  // registers at their reset values, no exception active. Peripherals keep
  // their state; a fault of the core is forgotten.
  void resetCore();
  // What a debug probe's reset does: the whole MCU back to its reset state
  // (Stm32l476::reset) and the core as resetCore() leaves it, halted.
  void resetSystem();
  const DebugStop& debugStop() const { return debugStop_; }

  const ArmImage& image() const { return image_; }
  CpuFigures figures() const { return stats_.figures(); }
  std::uint64_t cycles() const { return cycles_.cycles(); }

 private:
  Stop run(Picoseconds until);
  enum class Reason {
    None,
    Deadline,
    Deliver,
    Fault,
    Request,
    Rearm,
    Breakpoint,
    Watchpoint,
    Reset
  };
  // Unicorn's exception numbers (QEMU's EXCP_*).
  enum : std::uint32_t {
    kExcpUndefined = 1,
    kExcpSvc = 2,
    kExcpPrefetchAbort = 3,
    kExcpDataAbort = 4,
    kExcpBkpt = 7,
    kExcpExceptionExit = 8,
    kExcpNocp = 17,
    kExcpInvState = 18,
    kExcpUnaligned = 22,
    kExcpDivByZero = 23,
  };
  using Mode = CpuStatistics::Mode;

  friend struct EmulatorHooks;  // Unicorn's callbacks

  void setUp();
  void loadImage();
  void resetRegisters();
  void onBlock(std::uint32_t address, std::uint32_t size);
  void onInstruction(std::uint32_t address);
  void onInterrupt(std::uint32_t intno);
  std::uint32_t access(std::uint32_t address, unsigned size, bool write, std::uint32_t value,
                       unsigned cycles);

  // Time and statistics.
  void spend(Mode mode, int active, std::uint64_t instructions, std::uint64_t cycles);
  void chargePending();
  bool stopBeforeBlock(std::uint32_t address, bool clearOfDeadline = false);
  bool interruptDue();
  bool stopDue();
  bool faultPending() const;
  // Unpowered: time passes up to the next event or the run's end.
  void waitForSupply();
  void syncMasks();
  void fastForward(const BlockInfo& block, Mode mode, int active, std::uint32_t address);
  bool checkStack(const BlockInfo& block, std::uint32_t address);

  // Exceptions.
  bool enterException(int exception);
  void returnFromException();
  bool atExceptionReturn() const;  // PC holds an EXC_RETURN value in handler mode
  bool stopAtExceptionReturn();    // a breakpoint at the EXC_RETURN being branched to
  std::optional<std::uint32_t> vectorOf(int exception);
  // False, with the fault reported, when the vector cannot be taken.
  bool vectorUsable(int exception, std::uint32_t pc);

  // Faults.
  void fault(const std::string& exception, const std::string& cause, std::uint32_t pc,
             std::uint32_t address);
  // A fault of the core, under the name of the exception it takes for it
  // (fault_escalation.h); `enteredPriority`: raised while entering an
  // exception of that group priority.
  void coreFault(const RaisedFault& raised, const std::string& detail, std::uint32_t pc,
                 std::uint32_t address, std::optional<int> enteredPriority = std::nullopt);
  // An instruction fetch from where no code can be: MemManage in an
  // execute-never region, a bus error elsewhere.
  void fetchFault(std::uint32_t address);
  // The BusFault a bus error on a data access raises: imprecise for a buffered store.
  RaisedFault busError(std::uint32_t address, bool write);
  void engineError(int error);
  std::uint32_t locateAccess(std::uint32_t address, thumb::AccessKind kind);
  std::string describe(std::uint32_t address) const;
  bool fpuAllowed() const;
  void armFpuCheck(std::uint32_t address);
  // 0 on failure; a step hook calls onStepInstruction instead of onInstruction.
  std::size_t addCodeHook(std::uint32_t begin, std::uint32_t end, bool step = false);
  bool checkWatchpoints(std::uint32_t address);
  void onStepInstruction(std::uint32_t address);
  void endStepping();
  // Drops the translated code of flash and SRAM1 (where code can run), so
  // that hooks added or removed take effect. Unicorn's full flush would do
  // too, but it rewrites its whole 1 GiB code buffer each time.
  void dropTranslations();
  void stopAtInstruction(std::uint32_t address, Reason reason);
  void haltAt(std::uint32_t address);  // stop the engine before the instruction at `address`
  bool breakpointWithin(std::uint32_t address, std::uint32_t size) const;
  bool alignmentHooked(const BlockInfo& block);
  bool misaligned(std::uint32_t address);
  std::uint32_t coreRegister(unsigned r) const;  // 0-12, 13 SP, 14 LR, 15 PC
  bool conditionHolds() const;
  Stop faultStop();

  // Registers and memory.
  std::uint32_t reg(int id) const;
  void setReg(int id, std::uint32_t value);
  std::uint8_t* hostPointer(std::uint32_t address, std::uint32_t length);
  // The bytes of flash or SRAM1 at [address, address + size); empty elsewhere.
  std::span<const std::uint8_t> codeBytes(std::uint32_t address, std::uint32_t size);

  mcu::Stm32l476& mcu_;
  VirtualClock& clock_;
  Trace& trace_;
  ArmImage image_;
  uc_struct* uc_ = nullptr;

  struct Buffer {
    std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
  };
  Buffer flash_, sram_;

  CodeMap code_;
  CycleClock cycles_;
  CpuStatistics stats_;

  cpu::StopCheck stops_;
  // Why the core stops before its next block, if at all (stop_check.h).
  // `clearOfDeadline`: the core's next step is known to come before an
  // exact deadline (clearOfDeadline()), so its time need not be worked out.
  std::optional<Stop> stopNow(bool clearOfDeadline = false) const;
  // On an exact deadline, whether the core's time after `cycles` more and
  // an access certainly lies before it (a cheap bound, no projection).
  bool clearOfDeadline(std::uint64_t cycles) const;
  // Brings the clock up to the core's cycles unless, on an exact deadline,
  // that would pass it; false then (the core's time stays its own).
  bool syncWithinDeadline();
  // On an exact deadline: the block's peripheral accesses could come after it.
  bool blockMayPassDeadline(const BlockInfo& block) const;
  Reason reason_ = Reason::None;
  std::optional<std::uint32_t> resumeAt_;
  bool faulted_ = false;
  bool systemReset_ = false;
  bool supplyLost_ = false;  // the reset is the supply's loss: the core stopped there  //
                             // SYSRESETREQ: restart from the vector table before the next block
  std::string haltReason_;
  bool fastForward_ = true;

  // The block under way: its instructions are charged when the next one starts.
  std::uint32_t pendingInstructions_ = 0;
  Mode pendingMode_ = Mode::Thread;
  int pendingActive_ = 0;
  std::uint32_t fallThrough_ = 0;  // where execution continues without a branch
  std::uint32_t blockAddress_ = 0, blockSize_ = 0;
  bool spUnknown_ = false;  // the last block set SP to a value not known beforehand

  // Peripheral accesses of the block under way, for the poll fast-forward.
  unsigned blockReads_ = 0, blockWrites_ = 0, blockAccessCycles_ = 0;
  std::uint32_t lastReadAddress_ = 0, lastReadValue_ = 0;
  unsigned lastReadSize_ = 4;
  std::uint64_t eventsAtLastRead_ = 0;
  static constexpr int kSnapshotRegisters = 16;
  std::array<std::uint32_t, kSnapshotRegisters> loopRegisters_{};
  bool loopRegistersValid_ = false;

  // A peripheral access during which a model reported a fault.
  bool accessFaultSeen_ = false;
  bool accessFaultWrite_ = false;
  std::uint32_t accessFaultAddress_ = 0, accessFaultPc_ = 0;

  // An access Unicorn refused (unmapped or protected memory).
  int invalidType_ = 0;
  std::uint32_t invalidAddress_ = 0;
  int invalidSize_ = 0;

  std::size_t fpuHook_ = 0;
  std::uint32_t fpuHookAddress_ = 0;

  // Debugger state.
  struct Watch {
    std::uint32_t address, length;
    WatchKind kind;
  };
  std::map<std::uint32_t, std::size_t> breakpoints_;  // address -> Unicorn hook
  std::set<std::uint32_t> returnBreakpoints_;         // EXC_RETURN values, bit 0 clear
  std::vector<Watch> watches_;
  std::map<std::uint32_t, std::size_t> alignmentHooks_;  // instruction -> Unicorn hook
  // On an exact deadline, a block whose accesses may pass it runs with a
  // hook on each of its accessing instructions, which stops the core before
  // the first one that would (instruction -> Unicorn hook; kept until the
  // next run, with the blocks translated with them).
  std::map<std::uint32_t, std::size_t> splitHooks_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> splitBlocks_;  // address, size
  bool splitHooked(const BlockInfo& block);
  void dropSplitHooks();
  void haltBeforeBlock(std::uint32_t address, Reason reason);
  bool stopBeforeLateAccess(std::uint32_t address);
  std::size_t watchHook_ = 0;
  std::optional<std::uint32_t> skipBreakpointAt_, skipWatchAt_;
  bool stepping_ = false;
  // Steps stop at their second instruction through a code hook of their own,
  // kept from one step to the next; a run removes it.
  std::size_t stepHook_ = 0;
  unsigned stepInstructions_ = 0;
  std::optional<std::uint32_t> stepStoppedAt_;
  DebugStop debugStop_;
  std::string ownFault_;  // the trace's fault line when it came from the core
};

}  // namespace vboard::emu
