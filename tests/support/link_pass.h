// A test link that plays the link thread against the executor: it writes what
// a client sent and runs the handling passes that collect the answers.
// Header only: just the binaries that link the remote modules include it.
#pragma once
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "remote/scpi_execute.h"
#include "remote/scpi_link.h"

// Copies what the command buffer takes, as the message's end if asked;
// returns how many bytes went in.
inline int linkPassWrite(ScpiLink* link, const std::string& bytes, bool end = false) {
  char* where = nullptr;
  int room = vlcommOpenCmd(link, &where);
  int n = std::min(room, static_cast<int>(bytes.size()));
  std::memcpy(where, bytes.data(), static_cast<size_t>(n));
  if (end) vlcommEndCmd(link, n);
  vlcommCloseCmd(link, n);
  return n;
}

struct LinkPassAnswers {
  std::vector<std::string> pieces;  // one a pass, as the link would send it
  int repeats = 0;                  // passes after the first; maxRepeats when cut off

  std::string joined() const {
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
  }
};

// Handles and collects until the link has no more to send, or maxRepeats
// passes after the first, so that a link that keeps asking cannot hang a test.
inline LinkPassAnswers linkPassCollect(ScpiLink* head, ScpiLink* link, int maxRepeats) {
  LinkPassAnswers got;
  int more = 0;
  do {
    scpi_link_doHandle(link);
    scpi_execute(head, nullptr, 250);
    scpi_link_waitHandled(link);
    char* answer = nullptr;
    int count = vlcommPeekAns(link, &answer, &more);
    got.pieces.emplace_back(answer, static_cast<size_t>(count));
    vlcommClearAns(link, count, &more);
  } while (more == 1 && ++got.repeats < maxRepeats);
  return got;
}

// A device clear from another thread; it waits for an executor pass, which
// this thread runs. True when the clear returned within about a second.
inline bool linkPassClearFromThread(ScpiLink* head, ScpiLink* link) {
  std::atomic<bool> done{false};
  std::thread clearer([&] {
    vlcommClear(link);
    done = true;
  });
  for (int i = 0; i < 1000 && !done; ++i) {
    scpi_execute(head, nullptr, 250);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  clearer.join();
  return done;
}
