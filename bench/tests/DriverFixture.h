// SPDX-License-Identifier: BSD-2-Clause-Patent
// Small builders and readers shared by the driver's tests: Setup records
// with a recognisable pattern, the state variable, and the driver's context.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "bench/hostmodel/FirmwareModel.h"
#include "core/FeatureSyncDxe.h"

namespace Fixture {

using Bytes = std::vector<UINT8>;

constexpr UINT32 SETUP_ATTRIBUTES =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Setup as the operating system can re-create it: with the time-based
// authenticated-write attribute.
constexpr UINT32 SIGNED_SETUP_ATTRIBUTES =
    SETUP_ATTRIBUTES | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS;

/**
  A Setup record of Size bytes whose every byte differs from its neighbours, with Edits applied.
**/
Bytes SetupRecord(std::initializer_list<std::pair<UINTN, UINT8>> Edits,
                  UINTN                                          Size = SETUP_RECORD_SIZE);

/**
  A full-size Setup record whose bytes also read as a descriptor with no new
  value: written back with SIGNED_SETUP_ATTRIBUTES it would delete Setup.
**/
Bytes DeleteShapedSetup();

VOID PutSetup(HostModel::FirmwareModel &Model, Bytes Record, UINT32 Attributes = SETUP_ATTRIBUTES);
VOID PutState(HostModel::FirmwareModel &Model, Bytes Data,
              UINT32 Attributes = FEATURE_STATE_VARIABLE_ATTRIBUTES);

std::optional<HostModel::STORED_VARIABLE> Setup(HostModel::FirmwareModel &Model);
std::optional<HostModel::STORED_VARIABLE> State(HostModel::FirmwareModel &Model);

/**
  ClearCapability from the driver's one pool block; fails the test when there is no such block.
**/
UINT8 ClearCapability(const HostModel::FirmwareModel &Model);

/** The SetVariable calls that wrote the named variable. **/
std::vector<HostModel::CALL_RECORD> Writes(const HostModel::FirmwareModel &Model,
                                           const std::u16string           &Name);

}  // namespace Fixture
