/** @file
  The bench's power cut: QEMU's isa-debug-exit device, which the runner adds
  at this port. A write of this value ends QEMU at once, as a power cut
  would, and QEMU exits with status (value << 1) | 1. The runner reads both
  numbers from here.
**/
#pragma once

#include "bench/ovmf/efi/PortIo.h"

constexpr UINT16 POWER_CUT_PORT  = 0xF4;
constexpr UINT8  POWER_CUT_VALUE = 0x21;

/** Cuts the power: nothing after this runs. **/
[[noreturn]] inline VOID CutPower() {
  IoWrite8(POWER_CUT_PORT, POWER_CUT_VALUE);
  for (;;) {
    // The machine is gone; nothing after the cut may run.
  }
}
