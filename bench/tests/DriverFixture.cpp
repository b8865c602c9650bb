// SPDX-License-Identifier: BSD-2-Clause-Patent
#include "bench/tests/DriverFixture.h"

#include "bench/hostplatform/VariableSigner.h"

namespace Fixture {

Bytes SetupRecord(std::initializer_list<std::pair<UINTN, UINT8>> Edits, UINTN Size) {
  Bytes Record(Size);
  for (UINTN Index = 0; Index < Size; Index++) {
    Record[Index] = static_cast<UINT8>(Index * 7 + 3);
  }
  for (const auto &[Offset, Value] : Edits) {
    Record.at(Offset) = Value;
  }
  return Record;
}

Bytes DeleteShapedSetup() {
  return HostModel::VariableSigner::UnsignedDeleteShape(SETUP_RECORD_SIZE,
                                                        HostModel::VariableSigner::Time(1), 0xA5);
}

VOID PutSetup(HostModel::FirmwareModel &Model, Bytes Record, UINT32 Attributes) {
  Model.Variables().Put(SETUP_VARIABLE_NAME, gSetupVariableGuid, Attributes, std::move(Record));
}

VOID PutState(HostModel::FirmwareModel &Model, Bytes Data, UINT32 Attributes) {
  Model.Variables().Put(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid, Attributes,
                        std::move(Data));
}

std::optional<HostModel::STORED_VARIABLE> Setup(HostModel::FirmwareModel &Model) {
  return Model.Variables().Find(SETUP_VARIABLE_NAME, gSetupVariableGuid);
}

std::optional<HostModel::STORED_VARIABLE> State(HostModel::FirmwareModel &Model) {
  return Model.Variables().Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid);
}

UINT8 ClearCapability(const HostModel::FirmwareModel &Model) {
  const auto &Pool = Model.Pool();
  EXPECT_EQ(Pool.size(), 1u) << "the driver allocates exactly one pool block";
  EXPECT_EQ(Pool.empty() ? 0 : Pool.front().Size, sizeof(DRIVER_CONTEXT));
  return Pool.empty() ? 0xFF : Pool.front().Address[offsetof(DRIVER_CONTEXT, ClearCapability)];
}

std::vector<HostModel::CALL_RECORD> Writes(const HostModel::FirmwareModel &Model,
                                           const std::u16string           &Name) {
  std::vector<HostModel::CALL_RECORD> Selected;
  for (const auto &Call : Model.Calls(HostModel::Service::SetVariable)) {
    if (Call.VariableName == Name) {
      Selected.push_back(Call);
    }
  }
  return Selected;
}

}  // namespace Fixture
