// SPDX-License-Identifier: BSD-2-Clause-Patent
// A plan run on the host model, with faults and cuts.
#include "bench/hostplatform/PlanRun.h"

#include "platform/FeatureSyncRecords.h"

namespace HostModel {

HOST_RUN RunPlanOnHost(const RUN_PLAN &Plan, const std::vector<unsigned> &Signals,
                       const std::vector<CALL_ITEM> &Faults, const std::vector<CALL_ITEM> &Cuts,
                       const FIRMWARE_FACTS &Firmware) {
  HOST_RUN   Run;
  const auto FaultCount = static_cast<UINT32>(Faults.size());
  const auto CutCount   = static_cast<UINT32>(Cuts.size());
  UINT32     NextCut    = 0;
  if (!CheckCallLists(Faults.data(), FaultCount, Cuts.data(), CutCount, Plan.Length,
                      &Run.Refusal)) {
    return Run;
  }
  FirmwareModel Model;
  HostPlatform  Platform(Model, Firmware);
  for (UINT32 Boot = 1; Boot <= Plan.Length; Boot++) {
    const PLANNED_BOOT &Planned = Plan.Boots[Boot - 1];
    HOST_BOOT           Done;
    for (;;) {
      BOOT_RUN_ITEMS Items{};
      StartBootRun(&Items, Boot, Faults.data(), FaultCount,
                   NextCut < CutCount ? &Cuts[NextCut] : nullptr);
      Model.ClearFaults();
      Model.DecideCalls([&Items](const CALL_RECORD &Call, bool *CutAfter) {
        BOOLEAN                   Cut   = false;
        std::optional<EFI_STATUS> Fails = std::nullopt;
        if (BootRunCall(&Items, Call.Which, &Cut)) {
          Fails = InjectedFailure(Call.Which);  // the status the stand-in injects too
        }
        *CutAfter = Cut;
        return Fails;
      });
      auto Report = Platform.RunBoot(Planned, Signals[Boot - 1]);
      Model.DecideCalls(nullptr);  // the decisions refer to Items, which ends with this run
      if (Report.Refused.Boot != 0) {
        Run.InputRefusal = {Boot, Report.Refused.Input};
        Run.Boots.clear();
        return Run;
      }
      Report.Boot         = Boot;  // the plan's boot: the model counts the runs of a cut one too
      const bool Complete = !Model.PowerLossStore();
      if (Complete) {
        (void)EndBootRun(&Items);
      }
      if (Items.Refusal.Error != CALL_ITEM_ERROR::None) {
        Run.Refusal = Items.Refusal;
        Run.Boots.clear();
        return Run;
      }
      if (!Complete) {
        // The boot ended at the cut: the machine keeps what was written by
        // then and, its boot counter not advanced, runs this boot again.
        const VariableStore Kept = *Model.PowerLossStore();
        Done.CutRuns.push_back(
            {Report.SetupAtStart, Report.StateAtStart,
             Reported(Kept.Find(SETUP_VARIABLE_NAME, gSetupVariableGuid)),
             Reported(Kept.Find(FEATURE_STATE_VARIABLE_NAME, gFeatureStateVariableGuid))});
        Model.RestoreVariables(Kept);
        Model.Variables().DropVolatile();
        NextCut++;
        continue;
      }
      Done.Report = std::move(Report);
      break;
    }
    if (Planned.Stage != OS_STAGE::NoStage) {
      Done.OsSteps = Platform.RunOsStage(Planned.Stage);
    }
    Run.Boots.push_back(std::move(Done));
  }
  return Run;
}

std::string RefusalMessage(const CALL_ITEM_REFUSAL &Refusal) {
  CHAR8 Item[CALL_ITEM_TEXT];
  (void)FormatCallItem(Refusal.Item, Item, sizeof(Item));
  return std::string(Refusal.InCuts ? "--cut" : "--fault") + " item " + Item + " " +
         CallItemErrorMeaning(Refusal.Error);
}

std::string RefusalMessage(const PLATFORM_INPUT_REFUSAL &Refusal, const char *Firmware) {
  return std::string("input ") + PlatformInputName(Refusal.Input) + " of boot " +
         std::to_string(Refusal.Boot) + " cannot be planted: the firmware " + Firmware +
         " publishes no SMBIOS 3.x table (bench/tables/Firmwares.def)";
}

}  // namespace HostModel
