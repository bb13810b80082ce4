#include "scan/read_services.h"

namespace quelbrix {
namespace {

constexpr uint8_t kSessionControl = 0x10;
constexpr uint8_t kTesterPresent = 0x3E;
constexpr uint8_t kUdsReadDtcInformation = 0x19;
constexpr uint8_t kSuppressPositiveReply = 0x80;

bool IsUdsRead(uint8_t service) {
  return service == kSessionControl || service == kTesterPresent || service == 0x22 || service == kUdsReadDtcInformation;
}

bool IsKwpRead(uint8_t service) {
  switch (service) {
    case kSessionControl:
    case kTesterPresent:
    case 0x13:  // ReadDiagnosticTroubleCodes
    case 0x17:  // ReadStatusOfDiagnosticTroubleCodes
    case 0x18:  // ReadDiagnosticTroubleCodesByStatus
    case 0x1A:  // ReadECUIdentification
    case 0x21:  // ReadDataByLocalIdentifier
    case 0x22:  // ReadDataByCommonIdentifier
      return true;
    default:
      return false;
  }
}

const char* UdsName(uint8_t service) {
  switch (service) {
    case 0x10: return "DiagnosticSessionControl";
    case 0x11: return "ECUReset";
    case 0x14: return "ClearDiagnosticInformation";
    case 0x19: return "ReadDTCInformation";
    case 0x22: return "ReadDataByIdentifier";
    case 0x23: return "ReadMemoryByAddress";
    case 0x24: return "ReadScalingDataByIdentifier";
    case 0x27: return "SecurityAccess";
    case 0x28: return "CommunicationControl";
    case 0x29: return "Authentication";
    case 0x2A: return "ReadDataByPeriodicIdentifier";
    case 0x2C: return "DynamicallyDefineDataIdentifier";
    case 0x2E: return "WriteDataByIdentifier";
    case 0x2F: return "InputOutputControlByIdentifier";
    case 0x31: return "RoutineControl";
    case 0x34: return "RequestDownload";
    case 0x35: return "RequestUpload";
    case 0x36: return "TransferData";
    case 0x37: return "RequestTransferExit";
    case 0x38: return "RequestFileTransfer";
    case 0x3D: return "WriteMemoryByAddress";
    case 0x3E: return "TesterPresent";
    case 0x83: return "AccessTimingParameter";
    case 0x84: return "SecuredDataTransmission";
    case 0x85: return "ControlDTCSetting";
    case 0x86: return "ResponseOnEvent";
    case 0x87: return "LinkControl";
    default: return "";
  }
}

const char* KwpName(uint8_t service) {
  switch (service) {
    case 0x10: return "StartDiagnosticSession";
    case 0x11: return "ECUReset";
    case 0x12: return "ReadFreezeFrameData";
    case 0x13: return "ReadDiagnosticTroubleCodes";
    case 0x14: return "ClearDiagnosticInformation";
    case 0x17: return "ReadStatusOfDiagnosticTroubleCodes";
    case 0x18: return "ReadDiagnosticTroubleCodesByStatus";
    case 0x1A: return "ReadECUIdentification";
    case 0x20: return "StopDiagnosticSession";
    case 0x21: return "ReadDataByLocalIdentifier";
    case 0x22: return "ReadDataByCommonIdentifier";
    case 0x23: return "ReadMemoryByAddress";
    case 0x27: return "SecurityAccess";
    case 0x2C: return "DynamicallyDefineLocalIdentifier";
    case 0x2E: return "WriteDataByCommonIdentifier";
    case 0x2F: return "InputOutputControlByCommonIdentifier";
    case 0x30: return "InputOutputControlByLocalIdentifier";
    case 0x31: return "StartRoutineByLocalIdentifier";
    case 0x32: return "StopRoutineByLocalIdentifier";
    case 0x33: return "RequestRoutineResultsByLocalIdentifier";
    case 0x34: return "RequestDownload";
    case 0x35: return "RequestUpload";
    case 0x36: return "TransferData";
    case 0x37: return "RequestTransferExit";
    case 0x3B: return "WriteDataByLocalIdentifier";
    case 0x3D: return "WriteMemoryByAddress";
    case 0x3E: return "TesterPresent";
    case 0x81: return "StartCommunication";
    case 0x82: return "StopCommunication";
    case 0x83: return "AccessTimingParameters";
    case 0x85: return "ControlDTCSetting";
    case 0x86: return "ResponseOnEvent";
    default: return "";
  }
}

// The sessions that are no place to read from: KWP2000's programming
// session, UDS's programming and safety-system sessions.
bool IsProgrammingSession(DiagProtocol protocol, uint8_t session) {
  if (protocol == DiagProtocol::Kwp2000) return session == 0x85;
  const uint8_t type = session & static_cast<uint8_t>(~kSuppressPositiveReply);
  return type == 0x02 || type == 0x04;
}

// The request lengths each read service takes: a session is its byte, a
// local identifier or an identification option one byte, a data
// identifier two (several in UDS), a tester present its sub-function.
bool LengthFits(DiagProtocol protocol, uint8_t service, size_t length) {
  switch (service) {
    case kSessionControl:
    case 0x21:
    case 0x1A:
      return length == 2;
    case 0x22:
      return protocol == DiagProtocol::Uds ? length >= 3 && length % 2 == 1 : length == 3;
    case kTesterPresent:
      return length <= 2;
    case kUdsReadDtcInformation:
      return length >= 2;
    default:
      return true;
  }
}

}  // namespace

bool IsReadService(DiagProtocol protocol, uint8_t service) {
  return protocol == DiagProtocol::Uds ? IsUdsRead(service) : IsKwpRead(service);
}

RequestCheck CheckReadRequest(DiagProtocol protocol, const uint8_t* payload, size_t length) {
  if (length == 0) return RequestCheck::Empty;
  const uint8_t service = payload[0];
  if (!IsReadService(protocol, service)) {
    const DiagProtocol other = protocol == DiagProtocol::Uds ? DiagProtocol::Kwp2000 : DiagProtocol::Uds;
    return IsReadService(other, service) ? RequestCheck::OtherProtocol : RequestCheck::NotRead;
  }
  if (!LengthFits(protocol, service, length)) return RequestCheck::BadLength;
  if (service == kSessionControl && IsProgrammingSession(protocol, payload[1])) {
    return RequestCheck::ProgrammingSession;
  }
  const bool has_sub_function =
      service == kSessionControl || service == kTesterPresent || service == kUdsReadDtcInformation;
  if (protocol == DiagProtocol::Uds && has_sub_function && length >= 2 && (payload[1] & kSuppressPositiveReply) != 0) {
    return RequestCheck::SuppressedReply;
  }
  return RequestCheck::Ok;
}

const char* ServiceName(DiagProtocol protocol, uint8_t service) {
  return protocol == DiagProtocol::Uds ? UdsName(service) : KwpName(service);
}

}  // namespace quelbrix
