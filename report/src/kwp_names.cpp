/*
 * Turns single KWP2000 bytes into readable names: one look-up for the service of a request, one
 * for the reason in a negative reply. Both are switches over constants and keep no state, so call
 * order does not matter. The same byte means different things to each: 0x21 is
 * ReadDataByLocalIdentifier as a service and busy-RepeatRequest as a response code.
 */
#include "kwp_names.h"

namespace quelbrix::report {

// Knows request identifiers only. A positive reply carries the service plus 0x40, so that has to
// be taken off before the call: 0x61 itself gives an empty string, 0x61 - 0x40 = 0x21 gives
// ReadDataByLocalIdentifier. Callers must handle the empty result, since no placeholder text is
// made here.
std::string ServiceName(uint8_t service) {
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

// Unlike ServiceName, this returns some text for each of the 256 codes, so a caller needs no test
// for empty.
std::string ResponseCodeName(uint8_t code) {
  switch (code) {
    case 0x10: return "generalReject";
    case 0x11: return "serviceNotSupported";
    case 0x12: return "subFunctionNotSupported-invalidFormat";
    case 0x21: return "busy-RepeatRequest";
    case 0x22: return "conditionsNotCorrect-requestSequenceError";
    case 0x23: return "routineNotComplete";
    case 0x31: return "requestOutOfRange";
    case 0x33: return "securityAccessDenied";
    case 0x35: return "invalidKey";
    case 0x36: return "exceedNumberOfAttempts";
    case 0x37: return "requiredTimeDelayNotExpired";
    case 0x40: return "downloadNotAccepted";
    case 0x41: return "improperDownloadType";
    case 0x42: return "canNotDownloadToSpecifiedAddress";
    case 0x43: return "canNotDownloadNumberOfBytesRequested";
    case 0x50: return "uploadNotAccepted";
    case 0x51: return "improperUploadType";
    case 0x52: return "canNotUploadFromSpecifiedAddress";
    case 0x53: return "canNotUploadNumberOfBytesRequested";
    case 0x71: return "transferSuspended";
    case 0x72: return "transferAborted";
    case 0x74: return "illegalAddressInBlockTransfer";
    case 0x75: return "illegalByteCountInBlockTransfer";
    case 0x76: return "illegalBlockTransferType";
    case 0x77: return "blockTransferDataChecksumError";
    case 0x78: return "requestCorrectlyReceived-ResponsePending";
    case 0x79: return "incorrectByteCountDuringBlockTransfer";
    case 0x80: return "serviceNotSupportedInActiveDiagnosticMode";
    // Leaves the switch instead of returning, so codes without a name of their own reach the range
    // test below.
    default: break;
  }
  // Both ends belong to the range: 0xF0 and 0xFE match, while 0xFF goes on to the last return.
  if (code >= 0xF0 && code <= 0xFE) return "manufacturerSpecific";
  return "reserved";
}

}  // namespace quelbrix::report
