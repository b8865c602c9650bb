// Names of the traced services.
#include "hostmodel/CallTrace.h"

namespace HostModel {

// Maps each traced service to a printable name, with the protocol's name in front for services
// that are protocol members.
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
  // Reached only by a value that matches no case. Without a default label, compilers that check
  // switches over enums can report an enumerator left out above.
  return "?";
}

}  // namespace HostModel
