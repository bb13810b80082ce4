/*
 * Turns KWP2000 service and response code bytes into display names: services go through the lookup
 * shared with other protocols, response codes through a table kept here, and neither keeps any
 * state.
 */
#include "kwp_names.h"

#include "scan/read_services.h"

namespace quelbrix::report {

// Fixes the protocol to KWP2000; the qualifier picks the two-argument function of the outer
// namespace, not this one.
std::string ServiceName(uint8_t service) { return quelbrix::ServiceName(DiagProtocol::Kwp2000, service); }

// Never returns an empty string: a code without a case falls through to the range test at the end.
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
    // Not a final refusal: the request was accepted and its real response is still to come.
    case 0x78: return "requestCorrectlyReceived-ResponsePending";
    case 0x79: return "incorrectByteCountDuringBlockTransfer";
    case 0x80: return "serviceNotSupportedInActiveDiagnosticMode";
    default: break;
  }
  // Both bounds are inclusive: 0xF0 and 0xFE are manufacturerSpecific, while 0xFF, like an
  // unlisted 0x13, ends as reserved.
  if (code >= 0xF0 && code <= 0xFE) return "manufacturerSpecific";
  return "reserved";
}

}  // namespace quelbrix::report
