// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  Reads named files of QEMU's fw_cfg device, where the run's settings are
  given (the FW_CFG_FILE rows of bench/tables/BenchFacts.def).
**/
#pragma once

#include "bench/tables/BenchFacts.h"
#include "bench/tables/RunPlan.h"
#include "platform/UefiBaseTypes.h"

/**
  Copies the fw_cfg file Name into Buffer (at most Size - 1 bytes, then a NUL).
  Returns the number of bytes copied, or -1 when there is no such file.
**/
INT32 ReadFwCfgFile(const CHAR8 *Name, CHAR8 *Buffer, UINT32 Size);

/**
  Reads the run's plan (bench/tables/RunPlan.def) from the fw_cfg file
  FW_CFG_PLAN; the default plan when it is not given. Returns
  its boots, or 0 (an empty plan) when the text is not a plan.
**/
UINT32 ReadRunPlan(RUN_PLAN *Plan);
