// Names of the traced services.
#include "hostmodel/CallTrace.h"

namespace HostModel {

const char *ServiceName(Service Which) {
  switch (Which) {
    case Service::AllocatePool: return "AllocatePool";
    case Service::CreateEvent: return "CreateEvent";
    case Service::CreateEventEx: return "CreateEventEx";
    case Service::RegisterProtocolNotify: return "RegisterProtocolNotify";
    case Service::SignalEvent: return "SignalEvent";
    case Service::CloseEvent: return "CloseEvent";
    case Service::LocateProtocol: return "LocateProtocol";
    case Service::GetVariable: return "GetVariable";
    case Service::SetVariable: return "SetVariable";
    case Service::LegacyRegionUnLock: return "LegacyRegion2.UnLock";
    case Service::LegacyRegionLock: return "LegacyRegion2.Lock";
    case Service::SmbiosGetEntryPoint: return "SmbiosTable.GetEntryPoint";
  }
  return "?";
}

EFI_STATUS TypicalFailure(Service Which) {
  switch (Which) {
    case Service::AllocatePool: return EFI_OUT_OF_RESOURCES;
    case Service::CreateEvent: return EFI_OUT_OF_RESOURCES;
    case Service::CreateEventEx: return EFI_OUT_OF_RESOURCES;
    case Service::RegisterProtocolNotify: return EFI_OUT_OF_RESOURCES;
    case Service::SignalEvent: return EFI_INVALID_PARAMETER;
    case Service::CloseEvent: return EFI_INVALID_PARAMETER;
    case Service::LocateProtocol: return EFI_NOT_FOUND;
    case Service::GetVariable: return EFI_DEVICE_ERROR;
    case Service::SetVariable: return EFI_OUT_OF_RESOURCES;  // store full
    case Service::LegacyRegionUnLock: return EFI_DEVICE_ERROR;
    case Service::LegacyRegionLock: return EFI_DEVICE_ERROR;
    case Service::SmbiosGetEntryPoint: return EFI_NOT_FOUND;  // returns NULL
  }
  return EFI_DEVICE_ERROR;
}

}  // namespace HostModel
