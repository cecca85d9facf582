#pragma once

// The SCPI error numbers that leaves, entries and boards return (0 or one of
// these). The texts live with the error queue; the numbers are fixed by the
// SCPI standard and by the instrument's own extensions.
enum ScpiError : int {
  kScpiNoError = 0,
  kScpiCommandError = -100,
  kScpiParameterNotAllowed = -108,
  kScpiMissingParameter = -109,
  kScpiUndefinedHeader = -113,
  kScpiHeaderSuffixOutOfRange = -114,
  kScpiInvalidSuffix = -131,
  kScpiNotImplemented = -190,
  kScpiNotInThisMode = -191,
  kScpiExecutionError = -200,
  kScpiSettingsConflict = -221,
  kScpiDataOutOfRange = -222,
  kScpiTooMuchData = -223,
  kScpiIllegalParameterValue = -224,
  kScpiListsNotSameLength = -226,
  kScpiDataCorrupt = -230,
  kScpiHardwareError = -240,
  kScpiHardwareMissing = -241,
  kScpiFileNameNotFound = -256,
  kScpiDeviceSpecificError = -300,
  kScpiOutOfMemory = -321,
  kScpiQueueOverflow = -350,
  kScpiTimeOut = -365,
  kScpiQueryError = -400,
};
