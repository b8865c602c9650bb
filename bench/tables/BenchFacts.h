// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The test platforms' shared facts (BenchFacts.def) for C++: each number a
  constant of its type, each fw_cfg file its name. The GUIDs and names of
  the table are the build's and the runner's, which C++ has no use for.
  Freestanding: the EFI programs include it.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

#define BENCH_NUMBER(Name, Type, Value, Meaning) inline constexpr Type Name = Value;
#define FW_CFG_FILE(Name, Path, Meaning) inline constexpr CHAR8 Name[] = Path;
#include "bench/tables/BenchFacts.def"
