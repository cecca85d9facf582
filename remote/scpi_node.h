// Typed leaf handlers: the command tree has matched a leaf's header, and one
// call does the rest for one value type: reads the query or the setting,
// handles MINimum/MAXimum, limits a setting silently to the range the device
// reports, and calls the entries of the device function table.
//
// error: set to -113 by the tree before the leaf; written only where a step
// decides, so an unregistered entry leaves "Undefined header". kind: 1 query,
// 2 setting, anything else does nothing. text: the rest of the unit after the
// header (cut in place). An answer that does not fit gives -400, length 0.
#pragma once

#include <cstdint>

#include "foundation/device_fptrs.h"
#include "remote/scpi_link.h"
#include "remote/scpi_stringconv.h"
#include "foundation/status_registers.h"

enum { SCPI_NODE_STRING_MAX = 1024 };

// ---- Values passed by value ("%.9lf", "%d", "%u") --------------------------
void scpi_node_double(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                      double (*getter)(Device*), double (*minimum)(Device*), double (*maximum)(Device*),
                      int (*setter)(Device*, double));
void scpi_node_index_double(int* error, int kind, char* text, char* answer, int size, int* length,
                            Device* device, int index, double (*getter)(Device*, int),
                            double (*minimum)(Device*, int), double (*maximum)(Device*, int),
                            int (*setter)(Device*, int, double));
// Parsed with the unit table's suffixes; value in the table's base unit.
void scpi_node_dblunit(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                       UnitTable* units, double (*getter)(Device*), double (*minimum)(Device*),
                       double (*maximum)(Device*), int (*setter)(Device*, double));
void scpi_node_float(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                     float (*getter)(Device*), float (*minimum)(Device*), float (*maximum)(Device*),
                     int (*setter)(Device*, float));
void scpi_node_index_float(int* error, int kind, char* text, char* answer, int size, int* length,
                           Device* device, int index, float (*getter)(Device*, int),
                           float (*minimum)(Device*, int), float (*maximum)(Device*, int),
                           int (*setter)(Device*, int, float));
void scpi_node_int32(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                     int32_t (*getter)(Device*), int32_t (*minimum)(Device*), int32_t (*maximum)(Device*),
                     int (*setter)(Device*, int32_t));
void scpi_node_int(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                   int (*getter)(Device*), int (*minimum)(Device*), int (*maximum)(Device*),
                   int (*setter)(Device*, int));
void scpi_node_uint32(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                      uint32_t (*getter)(Device*), uint32_t (*minimum)(Device*), uint32_t (*maximum)(Device*),
                      int (*setter)(Device*, uint32_t));
void scpi_node_index_uint32(int* error, int kind, char* text, char* answer, int size, int* length,
                            Device* device, int index, uint32_t (*getter)(Device*, int),
                            uint32_t (*minimum)(Device*, int), uint32_t (*maximum)(Device*, int),
                            int (*setter)(Device*, int, uint32_t));

// ---- Values passed by pointer; a limit entry giving null is unregistered ---
// Seconds; "%lE".
void scpi_node_time(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                    double* (*getter)(Device*), double* (*minimum)(Device*), double* (*maximum)(Device*),
                    int (*setter)(Device*, const double*));
// Radians; the limits serve only MINimum and MAXimum, a setting is not limited.
void scpi_node_angle(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                     double* (*getter)(Device*), double* (*minimum)(Device*), double* (*maximum)(Device*),
                     int (*setter)(Device*, const double*));
// Exact decimal hertz.
void scpi_node_freq(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                    vlfreq* (*getter)(Device*), vlfreq* (*minimum)(Device*), vlfreq* (*maximum)(Device*),
                    int (*setter)(Device*, const vlfreq*));
// dBm; flags 8 (front-panel link): a number without suffix is dBm rather than
// the selected power unit.
void scpi_node_pow(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                   int flags, vlpow* (*getter)(Device*), vlpow* (*minimum)(Device*), vlpow* (*maximum)(Device*),
                   int (*setter)(Device*, const vlpow*));

// ---- Flags and text --------------------------------------------------------
void scpi_node_bool(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                    int (*getter)(Device*), int (*enable)(Device*), int (*disable)(Device*));
void scpi_node_index_bool(int* error, int kind, char* text, char* answer, int size, int* length,
                          Device* device, int index, int (*getter)(Device*, int), int (*enable)(Device*, int),
                          int (*disable)(Device*, int));
// Query: getter(device, buffer of SCPI_NODE_STRING_MAX bytes, length out); a
// failing getter answers "none". Setting: the rest of the unit from its first
// non-blank character, quotes included, at most SCPI_NODE_STRING_MAX characters.
void scpi_node_string(int* error, int kind, char* text, char* answer, int size, int* length, Device* device,
                      int (*getter)(Device*, char*, int*), int (*setter)(Device*, const char*, int));

// ---- STATus sub-keywords of one register ------------------------------------
// CONDition?, ENABle[?], [EVENt]? (read and clear), NTRansition[?],
// PTRansition[?]. cursor is the header after the register's keyword and kind
// its ending. Returns 1 when one of its keywords matched, else 0.
int scpi_node_status_registers(int* error, int kind, char* cursor, char* answer, int size, int* length,
                               ScpiLink* link, StatusRegister* reg);
