// The hardware-options report: which features the instrument offers and how
// they are set, as one XML document built from the device function table.
#pragma once

#include "foundation/vltypes.h"

struct Device;

// Where the report is written (an instrument path, below the data root). The
// command tree sends it as a block and deletes it afterwards.
inline constexpr const char* VL_XML_CONFIG_FILE = "/media/ram/HW_options_configuration.xml";

// The SCPI engine's answer formatters (value, buffer, size, length out or
// null): the command tree hands its own in, since the device layer cannot
// reach the engine. A null member leaves its attributes empty.
struct VlXmlFormatters {
  int (*frequency)(const vlfreq* value, char* buffer, int size, int* length);
  int (*power)(const vlpow* value, char* buffer, int size, int* length);
  int (*time)(const double* value, char* buffer, int size, int* length);
  int (*unsignedValue)(unsigned value, char* buffer, int size, int* length);
  int (*doubleValue)(double value, char* buffer, int size, int* length);
};

// Builds the report from the entries of the device and saves it to
// VL_XML_CONFIG_FILE. 1 when saved; 0 when the file cannot be opened or the
// save fails (no file is left then). Only queries are called: no action
// entry runs, so the report never changes the instrument's state.
int writeXMLFile(Device* device, const VlXmlFormatters* formatters);
