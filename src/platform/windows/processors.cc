#include "platform/windows/processors.h"

#include <algorithm>
#include <bit>

#include "platform/windows/win32.h"

namespace dirhead {

int ProcessorsWithin(int in_mask, int on_machine, unsigned rate) {
  int usable = std::max(in_mask, 1);
  if (rate > 0 && on_machine > 0) {
    // The rate is of the whole machine, 10000 for all of it.
    constexpr unsigned long long kWhole = 10000;
    const unsigned long long share =
        (static_cast<unsigned long long>(rate) *
             static_cast<unsigned long long>(on_machine) +
         kWhole - 1) /
        kWhole;
    usable = static_cast<int>(std::min<unsigned long long>(
        static_cast<unsigned long long>(usable), share));
  }
  return std::max(usable, 1);
}

int UsableProcessors() {
  int in_mask = 1;
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask) != 0) {
    in_mask = std::popcount(static_cast<unsigned long long>(process_mask));
  }
  const auto on_machine =
      static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  // Only a hard limit caps the run: a rate without one, or a weight, lets
  // it have what the others leave idle.
  constexpr DWORD kMinMaxRate =
      0x10;  // JOB_OBJECT_CPU_RATE_CONTROL_MIN_MAX_RATE
  unsigned rate = 0;
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION control{};
  if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation,
                                &control, sizeof control, nullptr) != 0 &&
      (control.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) != 0) {
    if ((control.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) != 0) {
      rate = control.CpuRate;
    } else if ((control.ControlFlags & kMinMaxRate) != 0) {
      rate = control.CpuRate >> 16U;  // the MaxRate half of the union
    }
  }
  return ProcessorsWithin(in_mask, on_machine, rate);
}

}  // namespace dirhead
