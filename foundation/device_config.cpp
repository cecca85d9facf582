/*
 * Holds the device's identity and network settings as process-wide records. Serial numbers are
 * read from a main file and a per-channel file into fixed buffers that start at a default, and are
 * written back through replace files and verified by reading again. Hardware-build predicates are
 * rows of up to three character tests on serial positions, generated by X-macros into tables and
 * one function per row, with a channel serial standing in where the main serial has 'Z'. The LAN
 * record is filled from the kernel interface, a route pipeline and configuration files, and
 * setLanConfig rewrites the interface files and restarts ifplugd; port and mses are stored as
 * atomics for the socket thread.
 */
#include "foundation/device_config.h"
#include "foundation/scpi_errors.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fsroot.h"
#include "platform/shell.h"
#include "foundation/printd.h"
#include "foundation/vlfile.h"
#include "foundation/vlstuff.h"

// ===========================================================================
// Serial numbers
// ===========================================================================

namespace {

// 18 characters; positions 14 to 17 are the four that the fallback mode replaces with "RECO",
// giving "000-000000000-RECO".
constexpr const char* kDefaultSn = "000-000000000-0000";
// Longest serial text; the last buffer byte always stays a terminator.
constexpr size_t kSnMax = DEVICE_CONFIG_SN_SIZE - 1;
constexpr const char* kSnFile = "/velmora/dev/sn";
constexpr const char* kSnAllFile = "/velmora/dev/sn_all";
constexpr const char* kFwUpdateFile = "/velmora/dev/fwupdate";


// Stores text into a serial buffer; the rest of the buffer is cleared so that
// no stale character shows through at a position past the end.
void setSerial(char* dst, const char* src, size_t len) {
  // Text beyond the buffer is cut silently here; setSN refuses such text before it gets this far.
  if (len > kSnMax) len = kSnMax;
  std::memset(dst, 0, DEVICE_CONFIG_SN_SIZE);
  std::memcpy(dst, src, len);
}

void upcase(char* s) {
  for (; *s; ++s) *s = char(std::toupper(static_cast<unsigned char>(*s)));
}

// Channel 0..7 when text begins with "SNCH<n>-", else -1; *rest gets the text
// after the prefix.
int channelPrefix(const char* text, const char** rest) {
  // "SNCH3-ABC" returns 3 with *rest pointing at "ABC"; the dash is part of the prefix, so
  // "SNCH3ABC" matches no channel.
  for (int ch = 0; ch < DEVICE_CONFIG_CHANNELS; ++ch) {
    char prefix[16];
    const int n = std::snprintf(prefix, sizeof prefix, "SNCH%d-", ch);
    if (std::strncmp(text, prefix, size_t(n)) == 0) {
      *rest = text + n;
      return ch;
    }
  }
  return -1;
}

// Reads one line of at most kSnMax characters without its line feed; the rest
// of a longer line is dropped, so it cannot pass for a line of its own.
bool readSnLine(FILE* f, char* line) {
  // fgets reads at most kSnMax characters, so a longer line leaves its rest unread until the loop
  // below drains it.
  if (!std::fgets(line, DEVICE_CONFIG_SN_SIZE, f)) return false;
  const size_t len = std::strlen(line);
  if (len > 0 && line[len - 1] == '\n') {
    line[len - 1] = '\0';
  } else {
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
    }
  }
  return true;
}

}  // namespace

char device_config_sn[DEVICE_CONFIG_SN_SIZE];
char device_config_channel[DEVICE_CONFIG_CHANNELS][DEVICE_CONFIG_SN_SIZE];
int device_config_reset_cause = 0;
int fallbackEnabled = 0;

namespace {
// The buffers hold the default serial number from load on.
const bool kSerialsInitialised = [] {
  // Runs during static initialisation, so the buffers are terminated and readable before any call.
  setSerial(device_config_sn, kDefaultSn, std::strlen(kDefaultSn));
  for (auto& ch : device_config_channel) setSerial(ch, kDefaultSn, std::strlen(kDefaultSn));
  return true;
}();
}  // namespace

int device_config_init(void) {
  device_config_reset_cause = 0;
  device_config_readSN();
  device_config_loadModelNameExt();
  // Without the firmware-update marker file the firmware status is reset to 0.
  if (access(fsroot_path(kFwUpdateFile).c_str(), F_OK) != 0) device_config_fwStatus = 0;
  return 0;
}

int device_config_readSN(void) {
  // Defaults first, so a missing file leaves the defaults rather than old values.
  setSerial(device_config_sn, kDefaultSn, std::strlen(kDefaultSn));
  for (auto& ch : device_config_channel) setSerial(ch, kDefaultSn, std::strlen(kDefaultSn));

  FILE* f = std::fopen(fsroot_path(kSnFile).c_str(), "r");
  // Without the main file the channel file is not read either.
  if (!f) return 0;
  char line[DEVICE_CONFIG_SN_SIZE] = "";
  if (!readSnLine(f, line)) line[0] = '\0';
  std::fclose(f);
  upcase(line);
  // An empty first line leaves the main serial empty, which getSN and getSubSN take as a cue to
  // read the files again.
  setSerial(device_config_sn, line, std::strlen(line));

  f = std::fopen(fsroot_path(kSnAllFile).c_str(), "r");
  if (!f) return 0;
  while (readSnLine(f, line)) {
    upcase(line);
    const char* rest = nullptr;
    const int ch = channelPrefix(line, &rest);
    // Lines without a channel prefix, including the main serial line at the top of the channel
    // file, are skipped; a later line for the same channel wins.
    if (ch >= 0) setSerial(device_config_channel[ch], rest, std::strlen(rest));
  }
  std::fclose(f);

  if (fallbackEnabled) {
    // Overwrites positions 14 to 17 and ends the text at 18.
    std::memcpy(device_config_sn + 14, "RECO", 4);
    device_config_sn[18] = '\0';
  }
  return 0;
}

const char* device_config_getSN(void) {
  if (device_config_sn[0] == '\0') device_config_readSN();
  return device_config_sn;
}

const char* device_config_getSubSN(const char* name) {
  if (device_config_sn[0] == '\0') device_config_readSN();
  if (name && *name) {
    for (int ch = 0; ch < DEVICE_CONFIG_CHANNELS; ++ch) {
      char key[16];
      std::snprintf(key, sizeof key, "SNCH%d", ch);
      // The name has no trailing dash: "SNCH3" selects channel 3; a null, empty or unknown name
      // gives the main serial.
      if (std::strcmp(name, key) == 0) return device_config_channel[ch];
    }
  }
  return device_config_sn;
}

int device_config_setSN(const char* oldSn, const char* newText, int* changed) {
  if (changed) *changed = 0;
  // Re-reading first makes the old-serial check compare against the files, not a possibly stale
  // buffer; the check is against the main serial even when a channel serial is being set.
  device_config_readSN();
  if (!oldSn || !newText || std::strcmp(device_config_sn, oldSn) != 0) {
    printd("device_config_setSN() error: stored/old/new: %s/%s/%s\n", device_config_sn, oldSn ? oldSn : "",
           newText ? newText : "");
    return kScpiUndefinedHeader;
  }
  const char* rest = nullptr;
  const int ch = channelPrefix(newText, &rest);
  // A channel prefix routes the text after it into that channel's buffer; other text replaces the
  // main serial.
  const char* text = ch >= 0 ? rest : newText;
  // A serial that does not fit is refused rather than cut.
  if (std::strlen(text) > kSnMax) return kScpiUndefinedHeader;
  setSerial(ch >= 0 ? device_config_channel[ch] : device_config_sn, text, std::strlen(text));
  if (device_config_writeSN() != 0) return kScpiUndefinedHeader;
  if (changed) *changed = 1;
  return 0;
}

int device_config_writeSN(void) {
  char written[DEVICE_CONFIG_SN_SIZE];
  // readSN below overwrites the buffer, so the main serial is kept aside for the comparison.
  std::memcpy(written, device_config_sn, sizeof written);
  {
    VlWriteGuard guard;
    VlFileReplace sn(fsroot_path(kSnFile));
    // The main file gets the serial without a line feed, as readSnLine accepts.
    if (!sn.file() || std::fprintf(sn.file(), "%s", written) <= 0 || sn.commit() != 0) return -1;

    VlFileReplace all(fsroot_path(kSnAllFile));
    if (!all.file()) return -1;
    bool ok = std::fprintf(all.file(), "%s\n", written) > 0;
    for (int ch = 0; ch < DEVICE_CONFIG_CHANNELS; ++ch)
      ok = ok && std::fprintf(all.file(), "SNCH%d-%s\n", ch, device_config_channel[ch]) > 0;
    if (!ok || all.commit() != 0) return -1;
  }
  // Success means the main serial reads back exactly as written.
  device_config_readSN();
  return std::strcmp(device_config_sn, written) == 0 ? 0 : -1;
}

int device_config_getOptionsString(char* text) {
  if (!text) return -1;
  // The analyzer reports no options: the list is the single item "0", which
  // sorting the list leaves as it is.
  std::strcpy(text, "0");
  return 0;
}

// ===========================================================================
// Hardware-build predicates
// ===========================================================================

namespace {

// None passes every character; In and Not test membership in chars; Above compares the byte with
// above as unsigned.
enum class DcKind : uint8_t { None, In, Not, Above };

struct DcTest {
  uint8_t pos;
  DcKind kind;
  const char* chars;
  char above;
};

struct DcPredicate {
  const char* name;
  bool gate0;
  // Rows with fewer than three tests get value-initialised entries, whose kind None always passes.
  std::array<DcTest, 3> tests;
};

#define DC_ANY false
#define DC_GATE0 true
#define DC_IN(p, s) DcTest{p, DcKind::In, s, 0}
#define DC_NOT(p, s) DcTest{p, DcKind::Not, s, 0}
#define DC_ABOVE(p, c) DcTest{p, DcKind::Above, "", c}
// A row of the predicate X-macro becomes a table entry named by its stringised name.
#define DC_ROW(name, gate, ...) DcPredicate{#name, gate, {{__VA_ARGS__}}},
// The same X-macro yields one index per row in table order, so k_name indexes its own row; the
// static_asserts check the counts match.
#define DC_INDEX(name, ...) k_##name,

constexpr DcPredicate kPredicates[] = {DEVICE_CONFIG_PREDICATES(DC_ROW)};
constexpr DcPredicate kChannelPredicates[] = {DEVICE_CONFIG_CHANNEL_PREDICATES(DC_ROW)};
enum : int { DEVICE_CONFIG_PREDICATES(DC_INDEX) kPredicateCount };
enum : int { DEVICE_CONFIG_CHANNEL_PREDICATES(DC_INDEX) kChannelPredicateCount };
static_assert(kPredicateCount == sizeof kPredicates / sizeof kPredicates[0]);
static_assert(kChannelPredicateCount == sizeof kChannelPredicates / sizeof kChannelPredicates[0]);

// The character at a position; positions past the end of the text read as 0.
char snChar(const char* sn, unsigned pos) { return pos < strnlen(sn, kSnMax) ? sn[pos] : '\0'; }

// The NUL check matters because strchr finds the terminator when searching for '\0', so a position
// past the end would otherwise be in every set.
bool inSet(char c, const char* chars) { return c != '\0' && std::strchr(chars, c) != nullptr; }

bool passes(const DcTest& t, char c) {
  switch (t.kind) {
    case DcKind::None:
      return true;
    case DcKind::In:
      return inSet(c, t.chars);
    case DcKind::Not:
      return !inSet(c, t.chars);
    case DcKind::Above:
      // A missing character reads as 0 and so fails every Above test, while it passes every Not
      // test.
      return static_cast<unsigned char>(c) > static_cast<unsigned char>(t.above);
  }
  return false;
}

// channelSn null: the main serial number only.
int evaluate(const DcPredicate& p, const char* sn, const char* channelSn) {
  // Gated rows require position 0 to be '2' or '5'; this uses the main serial even when a channel
  // is given.
  if (p.gate0 && !inSet(snChar(sn, 0), "25")) return 0;
  for (const DcTest& t : p.tests) {
    char c = snChar(sn, t.pos);
    // A 'Z' in the main serial defers to the channel serial at the same position: main 'Z' at 5
    // and channel 'B' at 5 tests 'B'. Without a channel serial the 'Z' itself is tested.
    if (c == 'Z' && channelSn) c = snChar(channelSn, t.pos);
    if (!passes(t, c)) return 0;
  }
  return 1;
}

}  // namespace

#define DC_DEFINE(name, ...) \
  int device_config_##name(void) { return evaluate(kPredicates[k_##name], device_config_sn, nullptr); }
#define DC_DEFINE_CH(name, ...)                                                                 \
  int device_config_##name(int channel) {                                                      \
    const bool ok = channel >= 0 && channel < DEVICE_CONFIG_CHANNELS;                          \
    return evaluate(kChannelPredicates[k_##name], device_config_sn, ok ? device_config_channel[channel] : nullptr); \
  }
// Other product families: see the header.
#define DC_DEFINE_FOREIGN(name) \
  int device_config_##name(void) { return 0; }
// Expands to one function per row; the channel form falls back to the main serial alone for a
// channel outside the buffers.
DEVICE_CONFIG_PREDICATES(DC_DEFINE)
DEVICE_CONFIG_CHANNEL_PREDICATES(DC_DEFINE_CH)
DEVICE_CONFIG_FOREIGN_PREDICATES(DC_DEFINE_FOREIGN)

int device_config_snHas(const char* sn, DeviceConfigPredicate predicate) {
  const int i = static_cast<int>(predicate);
  // Indexes the main table directly; an out-of-range index or null serial answers 0, and 'Z' is
  // never replaced here.
  if (!sn || i < 0 || i >= kPredicateCount) return 0;
  return evaluate(kPredicates[i], sn, nullptr);
}

int device_config_usesCommonRfEnable(void) {
  const char c12 = snChar(device_config_sn, 12);
  // Position 12 other than '4' or '5' gives 1, '5' gives 0, and '4' gives 1 unless position 5 is
  // 'A', '4' or 'B'.
  if (!inSet(c12, "45")) return 1;
  return c12 == '4' && !inSet(snChar(device_config_sn, 5), "A4B");
}

int device_config_getSourcesCount(void) {
  const char c = snChar(device_config_sn, 8);
  // '2' to '8' at position 8 give 2 to 8 sources; any other character, or none, gives 1.
  return (c >= '2' && c <= '8') ? c - '0' : 1;
}

// The serial numbers of the individual units these exceptions were made for
// are not part of this firmware's configuration: no unit matches them.
int device_config_ignoreOvertemperature(void) { return 0; }
int device_config_no8410pulm(void) { return 0; }
// True when position 12 is '7' or 'A'.
int device_config_isMerluXXG_9khz(void) { return inSet(snChar(device_config_sn, 12), "7A"); }

// ===========================================================================
// LAN record
// ===========================================================================

DeviceConfigLan device_config = {"0.0.0.0", "0.0.0.0", "0.0.0.0", DEVICE_CONFIG_LAN_DHCP, "0.0.0.0", 18, 0};

namespace {

constexpr int kDefaultPort = 18;
constexpr int kMinPort = 1;
constexpr int kMaxPort = 65535;
constexpr const char* kLanModeFile = "/velmora/dev/conf/syst_comm_lan_conf";
constexpr const char* kOtherConfFile = "/velmora/dev/conf/eth0_other_conf";
constexpr const char* kStaticConfFile = "/velmora/dev/conf/eth0_static_conf";
constexpr const char* kLoConfFile = "/velmora/dev/conf/lo_conf";
constexpr const char* kDhcpConfFile = "/velmora/dev/conf/eth0_dhcp_conf";
constexpr const char* kNetConfigurationFile = "/etc/network/configuration";
constexpr const char* kInterfacesFile = "/etc/network/interfaces";
constexpr const char* kIfplugdScript = "/etc/init.d/ifplugd.init";
constexpr const char* kGatewayFile = "/media/ram/gateway";

device_config_listenCloseFn g_listenClose = nullptr;
device_config_listenOpenFn g_listenOpen = nullptr;
device_config_ifaceQueryFn g_ifaceQuery = nullptr;

// The socket thread reads port and mses while the main thread may set them.
int loadInt(int& v) { return std::atomic_ref<int>(v).load(std::memory_order_relaxed); }
void storeInt(int& v, int x) { std::atomic_ref<int>(v).store(x, std::memory_order_relaxed); }

// Dotted IPv4 text: four decimal fields below 256 read as strtoul reads them,
// nothing after the fourth.
bool parseIpv4(const char* text, uint32_t* out) {
  if (!text) return false;
  uint32_t addr = 0;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(p, &end, 10);
    // Each field must contain digits and stay at most 255; strtoul skips leading blanks and
    // accepts a sign, and "-0" reads as 0.
    if (end == p || errno == ERANGE || v > 255) return false;
    addr = (addr << 8) | uint32_t(v);
    p = end;
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  // Text after the fourth field, such as a port or a line feed, refuses the whole address.
  if (*p != '\0') return false;
  *out = addr;
  return true;
}

void formatIpv4(char* text, uint32_t addr) {
  // Four fields of at most three digits fit in 15 characters plus the terminator.
  std::snprintf(text, 16, "%u.%u.%u.%u", (addr >> 24) & 0xFF, (addr >> 16) & 0xFF, (addr >> 8) & 0xFF, addr & 0xFF);
}

// Normalises an address text in place; false (text unchanged) when it is none.
bool normaliseIpv4(const char* text, char* out) {
  uint32_t a;
  if (!parseIpv4(text, &a)) return false;
  formatIpv4(out, a);
  return true;
}

// A pipeline of fixed tools whose output goes to a file of the root: the path
// reaches the shell as its parameter "$1", never as text of the line.
void runInto(const char* pipeline, const char* file) {
  // The child runs sh -c with "sh" as $0 and the root path as $1 for the redirection.
  const std::string line = std::string(pipeline) + " > \"$1\"";
  const std::string path = fsroot_path(file);
  const char* const argv[] = {"/bin/sh", "-c", line.c_str(), "sh", path.c_str(), nullptr};
  vlstuffExec(argv);
}

// A file of the root replaced whole; a failure leaves the old one and is
// only reported, as the lines of the shell that wrote these files were.
void replaceWhole(const char* file, const std::string& text) {
  if (vlfile_replace(fsroot_path(file).c_str(), text.data(), text.size()) != 0)
    printd("cannot write %s: %s\n", file, std::strerror(errno));
}

std::string readWhole(const char* file) {
  std::string text;
  if (FILE* f = std::fopen(fsroot_path(file).c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

int kernelIfaceQuery(char* ip, char* mask) {
  // Close-on-exec keeps the socket out of children started by exec.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = -1;
  struct ifconf ifc{};
  // With no buffer the first call only reports the length the list needs; the second fills a
  // buffer of that length.
  if (ioctl(fd, SIOCGIFCONF, &ifc) == 0 && ifc.ifc_len > 0) {
    std::vector<char> buf(size_t(ifc.ifc_len));
    ifc.ifc_buf = buf.data();
    if (ioctl(fd, SIOCGIFCONF, &ifc) == 0) {
      const size_t n = size_t(ifc.ifc_len) / sizeof(struct ifreq);
      const struct ifreq* chosen = nullptr;
      // The "eth0:avahi" alias is preferred; plain "eth0" is taken only when the alias is absent.
      for (const char* want : {"eth0:avahi", "eth0"}) {
        for (size_t i = 0; i < n && !chosen; ++i) {
          if (std::strncmp(ifc.ifc_req[i].ifr_name, want, IFNAMSIZ) == 0) chosen = &ifc.ifc_req[i];
        }
        if (chosen) break;
      }
      if (chosen) {
        struct ifreq r{};
        std::memcpy(r.ifr_name, chosen->ifr_name, IFNAMSIZ);
        if (ioctl(fd, SIOCGIFADDR, &r) == 0)
          inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&r.ifr_addr)->sin_addr, ip, 16);
        if (ioctl(fd, SIOCGIFNETMASK, &r) == 0)
          inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in*>(&r.ifr_netmask)->sin_addr, mask, 16);
        // The interface counts as found even when an address ioctl fails; that text then keeps the
        // caller's value.
        rc = 0;
      }
    }
  }
  close(fd);
  return rc;
}

void readGateway(char* gw) {
  runInto("route -n | grep 'UG' | awk '{print $2}'", kGatewayFile);
  char text[16] = "";
  if (FILE* f = std::fopen(fsroot_path(kGatewayFile).c_str(), "r")) {
    // Reads at most 15 bytes; only the first line, that is the first gateway of the route table,
    // is kept.
    const size_t n = std::fread(text, 1, 15, f);
    text[n] = '\0';
    std::fclose(f);
  }
  text[std::strcspn(text, "\n")] = '\0';
  // Only an address ever enters the record (it goes into command lines later).
  if (text[0] != '\0') normaliseIpv4(text, gw);
  // The temporary file is removed whether or not an address was read.
  std::remove(fsroot_path(kGatewayFile).c_str());
}

int writeOtherConf(int port, int mses) {
  VlWriteGuard guard;
  VlFileReplace out(fsroot_path(kOtherConfFile));
  if (!out.file()) return kScpiExecutionError;
  // Both values are always written together, so setting one keeps the other: "port 18\nmses 0\n".
  const bool ok = std::fprintf(out.file(), "port %d\nmses %d\n", port, mses) > 0;
  return (ok && out.commit() == 0) ? 0 : kScpiExecutionError;
}

// The value after the key in the "word number" pairs of the file: 1 found,
// 0 key missing, -1 no file.
int readOtherConf(const char* key, int* value) {
  FILE* f = std::fopen(fsroot_path(kOtherConfFile).c_str(), "r");
  if (!f) return -1;
  char word[16];
  int v = 0;
  int found = 0;
  // Scanning stops at the first pair that is not a word and a number, so later pairs are not seen.
  while (std::fscanf(f, "%15s %d", word, &v) == 2) {
    if (std::strcmp(word, key) == 0) {
      *value = v;
      found = 1;
      break;
    }
  }
  std::fclose(f);
  return found;
}

}  // namespace

void device_config_setIfaceQuery(device_config_ifaceQueryFn fn) { g_ifaceQuery = fn; }

void device_config_setListener(device_config_listenCloseFn closeFn, device_config_listenOpenFn openFn) {
  g_listenClose = closeFn;
  g_listenOpen = openFn;
}

const char* device_config_getIP(void) { return device_config.ip; }
const char* device_config_getSubn(void) { return device_config.subn; }
const char* device_config_getGW(void) { return device_config.gw; }
int device_config_getPort(void) { return loadInt(device_config.port); }
int device_config_getMses(void) { return loadInt(device_config.mses); }
int device_config_getMinPort(void) { return kMinPort; }
int device_config_getMaxPort(void) { return kMaxPort; }
int device_config_getMinMses(void) { return 0; }
int device_config_getMaxMses(void) { return 1; }

int device_config_isLanConfigDhcp(void) { return device_config.lanConfig == DEVICE_CONFIG_LAN_DHCP; }
int device_config_isLanConfigMan(void) { return device_config.lanConfig == DEVICE_CONFIG_LAN_MAN; }
int device_config_isLanConfigAuto(void) { return device_config.lanConfig == DEVICE_CONFIG_LAN_AUTO; }
int device_config_setLanConfigDhcp(void) {
  device_config.lanConfig = DEVICE_CONFIG_LAN_DHCP;
  return 0;
}
int device_config_setLanConfigMan(void) {
  device_config.lanConfig = DEVICE_CONFIG_LAN_MAN;
  return 0;
}
int device_config_setLanConfigAuto(void) {
  device_config.lanConfig = DEVICE_CONFIG_LAN_AUTO;
  return 0;
}

int device_config_setIP(const char* text) {
  // On a refused text the record keeps its previous address, which the print below shows.
  const int rc = normaliseIpv4(text, device_config.ip) ? 0 : kScpiIllegalParameterValue;
  printd("stored ip: <%s>\n", device_config.ip);
  return rc;
}

int device_config_setSubn(const char* text) {
  uint32_t m;
  int rc = kScpiIllegalParameterValue;
  // Bit 31 set and the one bits contiguous from there down.
  if (parseIpv4(text, &m) && (m & 0x80000000u) && ((~m & (~m + 1)) == 0)) {
    formatIpv4(device_config.subn, m);
    rc = 0;
  }
  printd("stored subnet mask: <%s>\n", device_config.subn);
  return rc;
}

int device_config_setGW(const char* text) {
  const int rc = normaliseIpv4(text, device_config.gw) ? 0 : kScpiIllegalParameterValue;
  printd("stored gateway: <%s>\n", device_config.gw);
  return rc;
}

int device_config_setPort(int port) {
  if (port < kMinPort || port > kMaxPort) return kScpiIllegalParameterValue;
  // The old port is kept for the fall-back below.
  const int old = device_config_getPort();
  storeInt(device_config.port, port);
  // The port is stored and written before the listener is moved, so without listener hooks the
  // change only takes effect on disk and in the record.
  device_config_writePort(port);
  if (!g_listenClose || !g_listenOpen) return 0;
  g_listenClose();
  // One second passes between closing the listener and opening the new one.
  vlstuff_delay_us(1000000);
  if (g_listenOpen(port) == 0) return 0;
  // The server must not be left without a listener, now or after a reboot.
  printd("device_config_setPort() error: cannot listen on port %d, back to %d\n", port, old);
  storeInt(device_config.port, old);
  device_config_writePort(old);
  g_listenOpen(old);
  return kScpiSettingsConflict;
}

int device_config_setMses(int mses) {
  if (mses < 0 || mses > 1) return kScpiIllegalParameterValue;
  storeInt(device_config.mses, mses);
  device_config_writeMses(mses);
  return 0;
}

int device_config_writePort(int port) { return writeOtherConf(port, device_config_getMses()); }
int device_config_writeMses(int mses) { return writeOtherConf(device_config_getPort(), mses); }

int device_config_readPort(void) {
  int v = 0;
  const int found = readOtherConf("port", &v);
  // Without the file the default is used and nothing is written.
  if (found < 0) return kDefaultPort;
  if (found == 1 && v >= kMinPort && v <= kMaxPort) return v;
  // A missing key or a port out of range is replaced on disk by the default, together with the
  // current mses.
  device_config_writePort(kDefaultPort);
  return kDefaultPort;
}

int device_config_readMses(void) {
  int v = 0;
  const int found = readOtherConf("mses", &v);
  // A missing file or key gives 0 without writing; only a stored value other than 0 or 1 is
  // rewritten as 0.
  if (found != 1) return 0;
  if (v == 0 || v == 1) return v;
  device_config_writeMses(0);
  return 0;
}

int device_config_getLanConfig(void) {
  std::strcpy(device_config.ip, "0.0.0.0");
  std::strcpy(device_config.subn, "0.0.0.0");
  std::strcpy(device_config.gw, "0.0.0.0");
  // The record is reset first, so a failed interface query leaves zero addresses and the gateway
  // is not read.
  storeInt(device_config.port, kDefaultPort);

  char ip[16] = "0.0.0.0";
  char mask[16] = "0.0.0.0";
  // An injected query replaces the kernel one; the gateway is read only when the query succeeds.
  if ((g_ifaceQuery ? g_ifaceQuery : kernelIfaceQuery)(ip, mask) == 0) {
    normaliseIpv4(ip, device_config.ip);
    normaliseIpv4(mask, device_config.subn);
    readGateway(device_config.gw);
  }

  char line[16] = "";
  if (FILE* f = std::fopen(fsroot_path(kLanModeFile).c_str(), "r")) {
    if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
    std::fclose(f);
  }
  // Only the exact lines "MAN" and "DHCP" with their line feed select those modes; a missing or
  // other file gives AUTO.
  if (std::strcmp(line, "MAN\n") == 0)
    device_config.lanConfig = DEVICE_CONFIG_LAN_MAN;
  else if (std::strcmp(line, "DHCP\n") == 0)
    device_config.lanConfig = DEVICE_CONFIG_LAN_DHCP;
  else
    device_config.lanConfig = DEVICE_CONFIG_LAN_AUTO;

  storeInt(device_config.port, device_config_readPort());
  storeInt(device_config.mses, device_config_readMses());
  return 0;
}

int device_config_removeLeftovers(void) {
  static const char* const kept[] = {kSnFile,         kSnAllFile,      kLanModeFile,  kNetConfigurationFile,
                                     kStaticConfFile, kInterfacesFile, kOtherConfFile};
  // The three removal results are added.
  return vlstuff_removeLeftovers(kept, int(sizeof kept / sizeof kept[0]), 0) +
         device_config_removeOptionLeftovers() + device_config_removeStoredLeftovers();
}

const char* device_config_getConfiguredIP(void) {
  // Outside manual mode the configured address is the current one.
  if (device_config.lanConfig != DEVICE_CONFIG_LAN_MAN) return device_config.ip;
  std::strcpy(device_config.configuredIP, device_config.ip);
  FILE* f = std::fopen(fsroot_path(kStaticConfFile).c_str(), "r");
  if (!f) return device_config.configuredIP;
  char line[128];
  while (std::fgets(line, sizeof line, f)) {
    const char* p = std::strstr(line, "address ");
    if (!p) continue;
    p += std::strlen("address ");
    // Takes the first line holding "address ", at most 15 characters up to its line feed; without
    // such a line the current address is returned.
    const size_t len = std::min<size_t>(std::strcspn(p, "\n"), 15);
    std::memcpy(device_config.configuredIP, p, len);
    device_config.configuredIP[len] = '\0';
    break;
  }
  std::fclose(f);
  return device_config.configuredIP;
}

int device_config_setLanConfig(void) {
  const int mode = device_config.lanConfig;
  // The stanza is rebuilt from parsed numbers, so nothing but dotted decimal
  // text reaches the interface configuration.
  char ip[16], mask[16], gw[16];
  // Only manual mode validates the three addresses; the other modes write their word and the DHCP
  // stanza without them.
  if (mode == DEVICE_CONFIG_LAN_MAN &&
      (!normaliseIpv4(device_config.ip, ip) || !normaliseIpv4(device_config.subn, mask) ||
       !normaliseIpv4(device_config.gw, gw)))
    return kScpiIllegalParameterValue;

  // The writes run between vlstuffWriteVl/vlstuffWriteRoot and
  // vlstuffProtectRoot/vlstuffProtectVl, the latter in reverse order.
  vlstuffWriteVl();
  vlstuffWriteRoot();
  const std::string word =
      mode == DEVICE_CONFIG_LAN_MAN ? "MAN\n" : mode == DEVICE_CONFIG_LAN_DHCP ? "DHCP\n" : "AUTO\n";
  replaceWhole(kLanModeFile, word);
  replaceWhole(kNetConfigurationFile, word);
  const char* stanzaFile = kDhcpConfFile;
  if (mode == DEVICE_CONFIG_LAN_MAN) {
    // The gateway and the post-up line are written into the static stanza, which also makes it the
    // stanza copied into the interfaces file.
    replaceWhole(kStaticConfFile, std::string("auto eth0\niface eth0 inet static\n   address ") + ip +
                                      "\n   netmask " + mask + "\n   gateway " + gw +
                                      "\n   post-up /usr/sbin/VL_generateAvahiServices\n");
    stanzaFile = kStaticConfFile;
  }
  // As the stanzas are on disk now (a file that cannot be read adds nothing).
  replaceWhole(kInterfacesFile, readWhole(kLoConfFile) + readWhole(stanzaFile));
  vlstuffProtectRoot();
  vlstuffProtectVl();

  const std::string ifplugd = fsroot_path(kIfplugdScript);
  const char* const stop[] = {ifplugd.c_str(), "stop", nullptr};
  const char* const start[] = {ifplugd.c_str(), "start", nullptr};
  // ifplugd is stopped, given one second, and started again; the result is 0 whether or not the
  // writes succeeded, as replaceWhole only reports.
  vlstuffExec(stop);
  vlstuff_delay_us(1000000);
  vlstuffExec(start);
  return 0;
}

int device_config_setDefaultLanConfig(void) {
  // The default is AUTO, written through the same path as any other mode.
  device_config_setLanConfigAuto();
  return device_config_setLanConfig();
}

int device_config_getMacAddr(char* text, size_t size) {
  // Returns 0 in every case; a null or empty buffer is left untouched.
  if (!text || size == 0) return 0;
  text[0] = '\0';
  shell_read("ifconfig eth0 | sed -n 's/.*HWaddr //p'", text, size);
  size_t len = std::strlen(text);
  while (len > 0 && std::isspace(static_cast<unsigned char>(text[len - 1]))) text[--len] = '\0';
  return 0;
}
