// tavod's TCP SCPI server driven by the pure-Python VISA back end as a raw
// socket instrument (visa_socket_client.py beside this file).
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/daemon/client_tools.h"
#include "tests/daemon/tavod_fixture.h"
#include "tests/support/tcp_client.h"

namespace {

const char* const kSn = "260-4A851553A-1234";

class VisaSocket : public TavodTest {};

TEST_F(VisaSocket, IdentificationAndErrorQueueRead) {
  // Skips rather than fails where the Python VISA stack is missing.
  if (!havePyvisa()) GTEST_SKIP() << "python3 with pyvisa and pyvisa-py is not installed";
  const int port = freePort(SOCK_STREAM);
  root.write("/velmora/dev/sn", std::string(kSn) + "\n");
  // The port file puts the server on a free TCP port; "mses 0" is the same setting the other TCP
  // tests use.
  root.write("/velmora/dev/conf/eth0_other_conf", "port " + std::to_string(port) + "\nmses 0\n");
  // A free UDP port for TAVO_FINDER_PORT keeps parallel runs from clashing.
  ASSERT_NO_FATAL_FAILURE(startTavod({"-v"}, {{"TAVO_FINDER_PORT", std::to_string(freePort(SOCK_DGRAM))}}));
  ASSERT_TRUE(waitFor("Device is running!")) << out();

  int st = -1;
  const std::string errPath = root.path("/client.err");
  // run returns the script's standard output, sends its errors to errPath and stores its exit
  // status in st.
  const std::string got =
      run(python() + " " + besideTests("visa_socket_client.py") + " " + std::to_string(port), errPath, &st);
  ASSERT_EQ(0, st) << root.read("/client.err");

  ASSERT_EQ(0u, got.find("idn: ")) << got;
  // Takes the text after the 5-character "idn: " up to the first newline.
  const std::string id = got.substr(5, got.find('\n') - 5);
  EXPECT_EQ(0u, id.find("Korvath Measurement Corporation,")) << id;
  EXPECT_NE(std::string::npos, id.find(std::string(",") + kSn + ",")) << id;
  // The whole transcript must match: a refused header, then an empty queue, then the joined answer
  // to two queries.
  EXPECT_EQ("idn: " + id +
                "\n"
                "error: -113,\"Undefined header\"\n"
                "then: 0,\"No error\"\n"
                "joined: " +
                id + ";\"0\"\n",
            got);
}

}  // namespace
