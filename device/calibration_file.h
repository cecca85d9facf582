// Loading the calibration file into the device record, and the calibration date.
#pragma once

struct Device;

inline constexpr const char* CALIBRATION_FILE = "/velmora/dev/calibration.csv";
inline constexpr const char* CALIBRATION_CHECK_FILE = "/velmora/temp/calibration-check.csv";
inline constexpr const char* CALIBRATION_DATE_FILE = "/velmora/dev/calibration_date.csv";
inline constexpr const char* CALIBRATION_DATE_DEFAULT = "2000/01/01/00/00";
// Longest date word written to the date file.
inline constexpr int CALIBRATION_DATE_MAX = 63;

// Reads the calibration file into the device's record and registers it;
// copies the file to the check copy. 0, or -200 when the file is missing,
// unreadable or malformed (the record then holds the defaults or what was read).
int loadCalibrationData(Device* device);
// Whether the file at the instrument path reads as a calibration with the
// loader above: read to its end, well formed, with at least one known
// region. Nothing is handed to the device. 0, or -200, the loader's verdict
// on a faulty file.
int checkCalibrationFile(const char* path);
// Writes the first word of date (at most CALIBRATION_DATE_MAX characters) to
// the date file; -200 when it cannot be written.
int setCalibrationDate(Device* device, const char* date);
// The first word of the date file, or the default date, cut to size; 0.
int getCalibrationDate(Device* device, char* buffer, int size);

// Puts the calibration-data entries into the device table.
void registerCalibrationFunctions(void);
