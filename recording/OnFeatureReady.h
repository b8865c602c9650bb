// SPDX-License-Identifier: BSD-2-Clause-Patent
/** @file
  The feature-ready callback: records the feature state once the platform
  makes it readable.
**/
#pragma once

#include "platform/UefiBaseTypes.h"

/**
  Runs on each installation of FEATURE_READY_PROTOCOL: records the feature
  state, resets the state-dependent Setup option when the state is off, and
  signals FEATURE_STATE_RECORDED_GROUP. Both arguments are ignored.
**/
VOID EFIAPI OnFeatureReady(EFI_EVENT Event, VOID *Context);
