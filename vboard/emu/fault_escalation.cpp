/*
 * Works out which exception the core really takes for a raised fault, and the cause to report,
 * from the fault's enable state, its group priority and the execution priority, by the rules the
 * header sets out.
 */
#include "vboard/emu/fault_escalation.h"

#include "vboard/mcu/exceptions.h"

namespace vboard::emu {

namespace {
constexpr int kHardFault = 3;
constexpr int kHardFaultPriority = -1;
}  // namespace

TakenFault takenFault(const RaisedFault& fault, const mcu::ExceptionController& exceptions,
                      int executionPriority) {
  const std::string raised =
      exceptions.name(fault.exception) + (fault.status.empty() ? "" : " " + fault.status);
  const std::string atPriority = " at execution priority " + std::to_string(executionPriority);
  // HardFault's priority is -1. At execution priority -1 (FAULTMASK or inside HardFault), a
  // precise fault that cannot be taken becomes Lockup.
  const bool hardFaultTakeable = kHardFaultPriority < executionPriority;
  if (fault.exception == kHardFault) {
    if (hardFaultTakeable) return {"HardFault", fault.status};
    return {"Lockup", raised + atPriority};
  }
  const bool enabled = exceptions.enabled(fault.exception);
  if (enabled &&
      (fault.imprecise || exceptions.groupPriority(fault.exception) < executionPriority)) {
    return {exceptions.name(fault.exception), fault.status};
  }
  // Disabled, or enabled but held back by the execution priority: HardFault.
  // An imprecise one escalated there waits for HardFault's priority instead.
  if (hardFaultTakeable || fault.imprecise) {
    return {"HardFault", "escalated from " + raised + (enabled ? atPriority : "")};
  }
  return {"Lockup", raised + atPriority};
}

}  // namespace vboard::emu
