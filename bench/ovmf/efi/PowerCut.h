// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The bench's power cut: a write to QEMU's isa-debug-exit device, which
  ends QEMU at once, as a power cut would (its port and value are
  bench/tables/BenchFacts.def's, which the runner reads too).
**/
#pragma once

#include "bench/ovmf/efi/PortIo.h"
#include "bench/tables/BenchFacts.h"

/** Cuts the power: nothing after this runs. **/
[[noreturn]] inline VOID CutPower() {
  IoWrite8(POWER_CUT_PORT, POWER_CUT_VALUE);
  for (;;) {
    // The machine is gone; nothing after the cut may run.
  }
}
