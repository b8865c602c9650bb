/** @file
  Reads named files of QEMU's fw_cfg device, where the run's plan is given.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

/**
  Copies the fw_cfg file Name into Buffer (at most Size - 1 bytes, then a NUL).
  Returns the number of bytes copied, or -1 when there is no such file.
**/
INT32 ReadFwCfgFile(const CHAR8 *Name, CHAR8 *Buffer, UINT32 Size);

/**
  Reads the run's plan, a letter per boot, from fw_cfg "opt/featuresync/plan";
  the three-boot plan "10-" when it is not given. Returns its length.
**/
UINT32 ReadRunPlan(CHAR8 *Plan, UINT32 Size);
