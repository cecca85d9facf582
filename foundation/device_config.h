// The unit's configuration: the serial number (which hardware build this unit
// is), the hardware-build predicates decoded from it, the LAN record and the
// small device files. The generic file helpers live in device_config_storage,
// the per-unit option files (GPIB address, boot delay, VCO sensitivities,
// model-name extension, firmware version) in device_config_options.
#pragma once
#include <cstddef>

#include "foundation/device_config_options.h"
#include "foundation/device_config_storage.h"

// ---- Serial numbers -------------------------------------------------------

#define DEVICE_CONFIG_SN_SIZE 33  // 32 characters and the terminator
#define DEVICE_CONFIG_CHANNELS 8

extern char device_config_sn[DEVICE_CONFIG_SN_SIZE];
extern char device_config_channel[DEVICE_CONFIG_CHANNELS][DEVICE_CONFIG_SN_SIZE];
// 0 while the daemon starts, 2 once its main loop runs.
extern int device_config_reset_cause;
// 1 when the daemon runs in fallback mode (start-up sets it from "-f").
extern int fallbackEnabled;

int device_config_init(void);
int device_config_readSN(void);
const char* device_config_getSN(void);
const char* device_config_getSubSN(const char* name);
// 0; -113 when oldSn is not the stored serial, the text does not fit or the
// files cannot be written. *changed (optional) is 1 after a successful write.
int device_config_setSN(const char* oldSn, const char* newText, int* changed);
int device_config_writeSN(void);
// Removes the temporaries that kills during replacements of the unit's kept
// files (serial numbers, LAN files, option files, stored values) left behind;
// how many went. Run at start-up.
int device_config_removeLeftovers(void);
// Writes the options list into text (at least 2 bytes); 0.
int device_config_getOptionsString(char* text);

// ---- Hardware-build predicates --------------------------------------------
// Each answers 1 or 0 from one to three characters of the serial number. The
// list is the single source of the predicates: the table in device_config.cpp
// and these declarations are both generated from it.
//   X(name, gate, test...) where gate is DC_ANY or DC_GATE0 (position 0 must
//   hold "2" or "5", the analyzer family) and each test is
//   DC_IN(pos, "chars"), DC_NOT(pos, "chars") or DC_ABOVE(pos, 'c') (byte
//   order, so letters are above digits). All tests of a row must hold.
#define DEVICE_CONFIG_PREDICATES(X)                                                           \
  X(isTAVO8150, DC_ANY, DC_IN(1, "4"))                                                        \
  X(isTAVO20G, DC_ANY, DC_IN(1, "2"))                                                         \
  X(isTAVO33G, DC_ANY, DC_IN(1, "5"))                                                         \
  X(isTAVO40G, DC_ANY, DC_IN(1, "6"))                                                         \
  X(usesFp, DC_ANY, DC_IN(4, "234"))                                                          \
  X(usesFpAt91, DC_ANY, DC_IN(4, "2"))                                                        \
  X(usesFpStm, DC_ANY, DC_IN(4, "34"))                                                        \
  X(usesFpTpStm, DC_ANY, DC_IN(4, "3"))                                                       \
  X(usesVlcont_1EorNewer, DC_ANY, DC_ABOVE(5, '1'))                                           \
  X(usesVlcont_1ForNewer, DC_ANY, DC_ABOVE(5, '2'))                                           \
  X(usesOptionFs, DC_ANY, DC_IN(5, "A4B"))                                                    \
  X(usesFS_ARM_CONT_2CorNewer, DC_ANY, DC_IN(5, "B"))                                         \
  X(usesTAVO_ALG_1C, DC_ANY, DC_IN(6, "2"))                                                   \
  X(usesTAVO_ALG_2A, DC_ANY, DC_IN(6, "3"))                                                   \
  X(usesTAVO_ALG_2B, DC_ANY, DC_IN(6, "4"))                                                   \
  X(usesTAVO_ALG_2C, DC_ANY, DC_IN(6, "5"))                                                   \
  X(usesTAVO_ALG_2D, DC_ANY, DC_IN(6, "6"))                                                   \
  X(usesTAVO_ALG_3A, DC_ANY, DC_IN(6, "7"))                                                   \
  X(usesTAVO_ALG_3B, DC_ANY, DC_IN(6, "8"))                                                   \
  X(usesTAVO_ALG_3C, DC_ANY, DC_IN(6, "9"))                                                   \
  X(usesTAVO_ALG_3x, DC_ANY, DC_IN(6, "79"))                                                  \
  X(usesTAVO_ALG_4x, DC_ANY, DC_IN(6, "ABCD"))                                                \
  X(isTavoDutSupply_12V_1A, DC_ANY, DC_IN(7, "3"))                                            \
  X(isTavoDutRelayOnly, DC_ANY, DC_IN(7, "5"))                                                \
  X(usesBattery, DC_ANY, DC_NOT(9, "0"))                                                      \
  X(usesTAVO_ADFPGA, DC_ANY, DC_ABOVE(9, '0'))                                                \
  X(usesTAVO_ADFPGA_1C_FVST, DC_ANY, DC_ABOVE(9, '2'))                                        \
  X(usesTAVO_ADFPGA_1D, DC_ANY, DC_IN(9, "4"))                                                \
  X(usesTAVO_ADFPGA_1E, DC_ANY, DC_IN(9, "5"))                                                \
  X(usesTAVO_ADFPGA_2A, DC_ANY, DC_IN(9, "6"))                                                \
  X(usesTAVO_IS6G, DC_ANY, DC_IN(10, "5"))                                                    \
  X(usesTAVO_IS, DC_GATE0, DC_IN(10, "7"))                                                    \
  X(usesTAVO_IS_2A, DC_GATE0, DC_IN(10, "8"))                                                 \
  X(usesTAVO_IS_2B, DC_GATE0, DC_IN(10, "9"))                                                 \
  X(usesTAVO_IS_2C, DC_GATE0, DC_IN(10, "A"))                                                 \
  X(usesTAVO_IS_2D, DC_GATE0, DC_IN(10, "B"))                                                 \
  X(usesTAVO_IS_2E, DC_GATE0, DC_IN(10, "C"))                                                 \
  X(usesTAVO_IS_3A, DC_GATE0, DC_IN(10, "D"))                                                 \
  X(usesTAVO_IS_3B, DC_GATE0, DC_IN(10, "E"))                                                 \
  X(usesTAVO_IS_3C, DC_GATE0, DC_IN(10, "F"))                                                 \
  X(usesTAVO_IS_2x, DC_GATE0, DC_IN(10, "89ABCDE"))                                           \
  X(usesTAVO_IS_3x, DC_GATE0, DC_IN(10, "DEF"))                                               \
  X(hasInternalRef, DC_GATE0, DC_NOT(10, "0"))                                                \
  X(usesPE3, DC_ANY, DC_IN(10, "3"))                                                          \
  X(usesPE4, DC_ANY, DC_IN(10, "4"))                                                          \
  X(usesPE5, DC_ANY, DC_IN(10, "57"))                                                         \
  X(usesSspe12GAtCont, DC_ANY, DC_IN(10, "8"))                                                \
  X(usesSspe40GAtCont, DC_ANY, DC_IN(10, "9"))                                                \
  X(usesGPIB, DC_ANY, DC_IN(11, "13"))                                                        \
  X(usesModulations, DC_ANY, DC_NOT(12, "2A"))                                                \
  X(usesAmplitudeModulation, DC_ANY, DC_NOT(12, "2A"))                                        \
  X(usesFrequencyModulation, DC_ANY, DC_NOT(12, "2A"))                                        \
  X(usesPhaseModulation, DC_ANY, DC_NOT(12, "2A"))                                            \
  X(usesPulseModulation, DC_ANY, DC_NOT(12, "2A"))                                            \
  X(isAnalog2BCDModified, DC_GATE0, DC_IN(12, "1"))                                           \
  X(usesOptionPulseTrains, DC_ANY, DC_IN(0, "14A"), DC_IN(1, "1245678"),                      \
    DC_IN(5, "4ABCDEFGHIJKLMNOPQRSTUVWXYZ"))                                                  \
  /* analyzer family and shared hardware, not asked by the analyzer */                        \
  X(isTAVO8100, DC_ANY, DC_IN(1, "1"))                                                        \
  X(isTAVO30G, DC_ANY, DC_IN(1, "1"))                                                         \
  X(isTAVO8100Family, DC_ANY, DC_IN(1, "1"))                                                  \
  X(isTAVO20GFamily, DC_ANY, DC_IN(1, "2456"))                                                \
  X(usesAluCoolingPlates, DC_ANY, DC_IN(2, "567"))                                            \
  X(usesOrvanCustom, DC_ANY, DC_IN(2, "7"))                                                   \
  X(usesFpHcAt91, DC_ANY, DC_IN(4, "2"))                                                      \
  X(usesFpHcStm, DC_ANY, DC_IN(4, "4"))                                                       \
  X(usesTAVO_ALG_1B, DC_ANY, DC_IN(6, "1"))                                                   \
  X(usesTAVO_ALG_TO1B, DC_ANY, DC_IN(6, "1"))                                                 \
  X(usesTAVO_ALG_1x, DC_ANY, DC_IN(6, "12"))                                                  \
  X(usesTAVO_ALG_2x, DC_ANY, DC_IN(6, "3456"))                                                \
  X(usesTAVO_ALG_4A, DC_ANY, DC_IN(6, "A"))                                                   \
  X(usesTAVO_ALG_4B, DC_ANY, DC_IN(6, "B"))                                                   \
  X(usesTAVO_ALG_4C, DC_ANY, DC_IN(6, "C"))                                                   \
  X(usesTAVO_ALG_4D, DC_ANY, DC_IN(6, "D"))                                                   \
  X(usesTAVO8100_ALG_1CorOlder, DC_ANY, DC_IN(6, "1"))                                        \
  X(usesTAVO8100_ALG_1D, DC_ANY, DC_IN(6, "2"))                                               \
  X(usesTAVO8100_ALG_1E, DC_ANY, DC_IN(6, "3"))                                               \
  X(usesTAVO8100_ALG_1ForNewer, DC_ANY, DC_IN(6, "4"))                                        \
  X(usesTavoDutSupply, DC_ANY, DC_ABOVE(7, '1'))                                              \
  X(isTavoDutSupply_5V_0A15, DC_ANY, DC_IN(7, "2"))                                           \
  X(usesTAVO_ADFPGA_1B, DC_ANY, DC_IN(9, "2"))                                                \
  X(usesTAVO_ADFPGA_2AorNewer, DC_ANY, DC_ABOVE(9, '5'))                                      \
  X(usesPE1, DC_ANY, DC_IN(10, "1"))                                                          \
  X(usesPE2, DC_ANY, DC_IN(10, "2"))                                                          \
  X(usesSspeAtCont, DC_ANY, DC_IN(10, "89"))                                                  \
  X(uses_26G_OUT_HP, DC_ANY, DC_IN(10, "67"))                                                 \
  X(usesTAVO_8410DDS, DC_ANY, DC_IN(10, "2"))                                                 \
  X(usesTAVO_IS400, DC_ANY, DC_IN(10, "346"))                                                 \
  X(usesTAVO_IS400_OCXO, DC_ANY, DC_IN(10, "4"))                                              \
  X(usesTAVO_IS400_15V, DC_ANY, DC_IN(10, "6"))                                               \
  X(usesIlsVorModulation, DC_ANY, DC_IN(12, "1"))                                             \
  X(usesOptionAvioIdent, DC_ANY, DC_IN(12, "1"), DC_IN(5, "A4B"))                             \
  X(usesOptionPellix, DC_ANY, DC_IN(12, "9"))                                                 \
  X(uses_16BitAlcDac, DC_ANY, DC_IN(12, "3"))                                                 \
  X(isDualSource, DC_ANY, DC_IN(12, "45"))                                                    \
  X(usesCommonReference, DC_ANY, DC_IN(12, "5"))                                              \
  X(usesWidebandFM, DC_ANY, DC_IN(12, "6"))

// Predicates that take a channel number: where the main serial number holds
// "Z" at the position, the channel's sub-serial number answers instead.
#define DEVICE_CONFIG_CHANNEL_PREDICATES(X)   \
  X(usesSspe12GAtOut, DC_ANY, DC_IN(10, "1")) \
  X(usesSspe40GAtOut, DC_ANY, DC_IN(10, "2")) \
  X(usesSspeAtOut, DC_ANY, DC_IN(10, "12"))   \
  X(usesSspe40GOnBoard, DC_ANY, DC_IN(10, "3")) \
  X(usesSspeOnOutBoard, DC_ANY, DC_IN(10, "3"))

// Predicates of the maker's other product families. Their tests are not known
// here and no analyzer code asks them: each answers 0.
#define DEVICE_CONFIG_FOREIGN_PREDICATES(X)                                                      \
  X(usesSORNA_SspeOnOutBoard) X(usesSORNA_OptionPE4) X(usesPELKA_Sspe) X(uses_8410_DDS_1C)       \
  X(uses_8410_DDS_1D) X(uses_8410_OUT_1E) X(uses_8410_OUT_1F) X(uses_8410_OUT_1Gto1H)            \
  X(uses_8410_OUT_1J) X(uses_20G_OUT_TO1A) X(uses_20G_OUT_1B) X(uses_20G_OUT_1C)                 \
  X(uses_20G_OUT_1D) X(uses_20G_OUT_1E_HP) X(uses_20G_OUT_2A) X(uses_20G_OUT_2A_HP)              \
  X(uses_26G_OUT_ANY) X(uses_26G_OUT_TO1B) X(uses_26G_OUT_1C) X(uses_26G_OUT_1C_ND)              \
  X(uses_26G_OUT_1F) X(uses_26G_OUT_1F_ND) X(usesDdsDivAndOutDiv) X(uses_PELKAXXG_OUT_1A)        \
  X(uses_PELKAXXG_OUT_1B) X(uses_PELKAXXG_OUT_1B1) X(uses_PELKAXXG_OUT_1C_new)                   \
  X(uses_PELKAXXG_OUT) X(uses_PELKA20G_OUT_1AorNewer) X(uses_PELKA20G_OUT_1BorNewer)             \
  X(uses_PELKA20G_OUT_1CorNewer) X(uses_PELKA20G_OUT_2AorNewer) X(uses_PELKA20G_OUT_2BorNewer)   \
  X(uses_PELKA20G_OUT_2B_MAX_6G) X(uses_PELKA20G_OUT_2CorNewer)                                  \
  X(uses_PELKA40G_OUT_NOPE_1AorNewer) X(uses_PELKA40G_OUT_NOPE_1BorNewer)                        \
  X(uses_PELKA40G_OUT_NOPE_1CorNewer) X(uses_PELKAXXG_REF_ULN) X(uses_PELKAXXG_REF_ULN_2A)       \
  X(uses_PELKAXXG_REF_ULN_2B) X(uses_PELKA_PHS_TEST_SYSTEM) X(uses_TIRVO_FPGA_1A)                \
  X(uses_TIRVO_FPGA_1B) X(uses_TIRVO_UPC_1A) X(isTirvo04) X(isTirvo06) X(isTirvo12) X(isTirvo20) \
  X(isTirvo40) X(isTirvoVARG) X(uses_20G_DDS_1E) X(uses_20G_DDS_1F) X(uses_20G_DDS_1G)           \
  X(uses_20G_DDS_1H) X(uses_20G_DDS_1J) X(uses_20G_DDS_1K) X(uses_20G_DDS_2A)                    \
  X(uses_NOVRA420_DDS_1A) X(uses_NOVRA420_DDS_1B) X(uses_NOVRA420_DDS_1C) X(is_NOVRA140)         \
  X(uses_NOVRA140) X(uses_NOVRA140_OUT) X(uses_PELKAXXG_REF) X(uses_NOVRA140_OUT_1A)             \
  X(uses_NOVRA140_1A2) X(uses_NOVRA140_OUT_1B) X(uses_NOVRA140_OUT_1BTO)                         \
  X(uses_NOVRA140_OUT_FILT_1B) X(uses_20G_DDS_refDiv2) X(is_SORNA) X(isSORNA6) X(isSORNA12)      \
  X(isSORNA12_FSK) X(isSORNA20) X(isSORNA26) X(isSORNA33) X(isSORNA40) X(usesSORNA20G_OUT_1A)    \
  X(usesSORNA20G_OUT_1BTO) X(usesSORNA20G_OUT_1CTO) X(usesSORNA40G_OUT_1A)                       \
  X(usesSORNA40G_OUT_1B) X(usesSORNA40G_OUT_1C) X(usesSORNA40G_OUT_1CTO)                         \
  X(usesSORNA40G_OUT_FILT_1D) X(usesSORNA40G_OUT_PE_1D) X(usesSORNA_OptionLN)                    \
  X(usesSORNA_OptionVREF) X(usesSORNA_OptionFS) X(usesSORNA_OptionMOD) X(usesSORNA_OptionFILT)   \
  X(usesSORNA_Option8K) X(usesSORNA_DDS_1A) X(usesSORNA_DDS_1AMODTO) X(usesSORNA_IS_3A)          \
  X(isMerlu5100) X(isMerlu5200) X(isMerlu12G) X(isMerlu26G) X(isPelka06G) X(isPelka12G)          \
  X(isPelka20G) X(isPelka33G) X(isPelka40G) X(isPelkaVARG) X(isPelkaXXG) X(isNOVRA420)           \
  X(uses_QUIMA3000_1CorNewer) X(uses_tirvo_fpga) X(usesBRELAN_OUT_1A_fast)                       \
  X(usesBRELANXX_OptionFcp) X(usesBRELANXX_OptionFs) X(usesBRELANXX_Option8khz)                  \
  X(usesOptionPhs) X(usesPELKA_OptionVREF) X(usesPELKA_OptionMOD) X(usesPELKA_OptionLN)          \
  X(usesPELKA_OptionFS)

#define DEVICE_CONFIG_DECLARE_(name, ...) int device_config_##name(void);
#define DEVICE_CONFIG_DECLARE_CH_(name, ...) int device_config_##name(int channel);
#define DEVICE_CONFIG_DECLARE_FOREIGN_(name) int device_config_##name(void);
DEVICE_CONFIG_PREDICATES(DEVICE_CONFIG_DECLARE_)
DEVICE_CONFIG_CHANNEL_PREDICATES(DEVICE_CONFIG_DECLARE_CH_)
DEVICE_CONFIG_FOREIGN_PREDICATES(DEVICE_CONFIG_DECLARE_FOREIGN_)
#undef DEVICE_CONFIG_DECLARE_
#undef DEVICE_CONFIG_DECLARE_CH_
#undef DEVICE_CONFIG_DECLARE_FOREIGN_

// The same predicates asked of another serial number text (upper case, as
// the files are read) instead of this unit's: for code that must know a build
// without reading the unit's state, as the simulated instrument choosing the
// hardware it wires up. 1 or 0.
#define DEVICE_CONFIG_ENUM_(name, ...) name,
enum class DeviceConfigPredicate : int { DEVICE_CONFIG_PREDICATES(DEVICE_CONFIG_ENUM_) };
#undef DEVICE_CONFIG_ENUM_
int device_config_snHas(const char* sn, DeviceConfigPredicate predicate);

// Position 12 neither "4" nor "5"; or "4" without the FS option at position 5.
int device_config_usesCommonRfEnable(void);
// Position 8: "2" to "7" that many sources, "8" eight, else one.
int device_config_getSourcesCount(void);
// Exceptions for individual units, decided by their whole serial number.
int device_config_ignoreOvertemperature(void);
int device_config_no8410pulm(void);
int device_config_isMerluXXG_9khz(void);

// ---- LAN record -----------------------------------------------------------

#define DEVICE_CONFIG_LAN_DHCP 0
#define DEVICE_CONFIG_LAN_MAN 1
#define DEVICE_CONFIG_LAN_AUTO 2

struct DeviceConfigLan {
  char ip[16];            // current address of the interface
  char subn[16];          // subnet mask
  char gw[16];            // default gateway
  int lanConfig;          // DEVICE_CONFIG_LAN_*
  char configuredIP[16];  // static address of the stored configuration
  int port;               // SCPI socket port, 1..65535
  int mses;               // multi-session flag, 0 or 1
};
extern DeviceConfigLan device_config;

const char* device_config_getIP(void);
const char* device_config_getSubn(void);
const char* device_config_getGW(void);
int device_config_getPort(void);
int device_config_getMses(void);
int device_config_getMinPort(void);
int device_config_getMaxPort(void);
int device_config_getMinMses(void);
int device_config_getMaxMses(void);

int device_config_isLanConfigDhcp(void);
int device_config_isLanConfigMan(void);
int device_config_isLanConfigAuto(void);
int device_config_setLanConfigDhcp(void);
int device_config_setLanConfigMan(void);
int device_config_setLanConfigAuto(void);

// 0, or -224 for a text that is no dotted IPv4 address (or no valid mask).
int device_config_setIP(const char* text);
int device_config_setSubn(const char* text);
int device_config_setGW(const char* text);

// The SCPI socket server plugs in here to be moved to a new port: close stops
// listening, open(port) listens on the port and returns 0 or -1.
typedef void (*device_config_listenCloseFn)(void);
typedef int (*device_config_listenOpenFn)(int port);
void device_config_setListener(device_config_listenCloseFn closeFn, device_config_listenOpenFn openFn);

// 0; -224 out of range; -221 when the server cannot listen on the new port
// (the old port is then restored and listened on again).
int device_config_setPort(int port);
int device_config_setMses(int mses);
int device_config_writePort(int port);
int device_config_writeMses(int mses);
int device_config_readPort(void);
int device_config_readMses(void);

int device_config_getLanConfig(void);
const char* device_config_getConfiguredIP(void);
int device_config_setLanConfig(void);
int device_config_setDefaultLanConfig(void);
// The interface's hardware address ("" when it cannot be read); 0.
int device_config_getMacAddr(char* text, size_t size);

// Test seam: replaces the kernel query of the interface's address and mask.
// The function fills both texts (16 bytes each) and returns 0, or returns -1
// when neither "eth0:avahi" nor "eth0" is up. Null restores the kernel query.
typedef int (*device_config_ifaceQueryFn)(char* ip, char* mask);
void device_config_setIfaceQuery(device_config_ifaceQueryFn fn);
