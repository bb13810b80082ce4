#include "dtc_names.h"

#include <cstdio>

namespace quelbrix::report {

const char* DataIdentifierName(uint16_t did) {
  static const char* const kNames[32] = {
      "bootSoftwareIdentification",
      "applicationSoftwareIdentification",
      "applicationDataIdentification",
      "bootSoftwareFingerprint",
      "applicationSoftwareFingerprint",
      "applicationDataFingerprint",
      "activeDiagnosticSession",
      "manufacturerSparePartNumber",
      "manufacturerECUSoftwareNumber",
      "manufacturerECUSoftwareVersionNumber",
      "systemSupplierIdentifier",
      "ECUManufacturingDate",
      "ECUSerialNumber",
      "supportedFunctionalUnits",
      "manufacturerKitAssemblyPartNumber",
      "ISOSAEReservedStandardized",
      "VIN",
      "vehicleManufacturerECUHardwareNumber",
      "systemSupplierECUHardwareNumber",
      "systemSupplierECUHardwareVersionNumber",
      "systemSupplierECUSoftwareNumber",
      "systemSupplierECUSoftwareVersionNumber",
      "exhaustRegulationOrTypeApprovalNumber",
      "systemNameOrEngineType",
      "repairShopCodeOrTesterSerialNumber",
      "programmingDate",
      "calibrationRepairShopCodeOrCalibrationEquipmentSerialNumber",
      "calibrationDate",
      "calibrationEquipmentSoftwareNumber",
      "ECUInstallationDate",
      "ODXFile",
      "entity",
  };
  if (did < 0xF180 || did > 0xF19F) return "";
  return kNames[did - 0xF180];
}

std::string DtcText(uint32_t code, int bytes) {
  static const char kLetters[4] = {'P', 'C', 'B', 'U'};
  const uint32_t first_two = bytes == 3 ? code >> 8 : code;
  char text[16];
  std::snprintf(text, sizeof text, "%c%04X", kLetters[(first_two >> 14) & 3], static_cast<unsigned>(first_two & 0x3FFF));
  std::string out = text;
  if (bytes == 3) {
    std::snprintf(text, sizeof text, "-%02X", static_cast<unsigned>(code & 0xFF));
    out += text;
  }
  return out;
}

std::vector<const char*> UdsStatusBits(uint8_t status) {
  static const char* const kBits[8] = {
      "testFailed",
      "testFailedThisOperationCycle",
      "pendingDTC",
      "confirmedDTC",
      "testNotCompletedSinceLastClear",
      "testFailedSinceLastClear",
      "testNotCompletedThisOperationCycle",
      "warningIndicatorRequested",
  };
  std::vector<const char*> names;
  for (int bit = 0; bit < 8; ++bit) {
    if ((status >> bit) & 1) names.push_back(kBits[bit]);
  }
  return names;
}

}  // namespace quelbrix::report
