// SPDX-License-Identifier: BSD-2-Clause
#include "inspect/GdbStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <ostream>
#include <set>
#include <vector>

#include "core/Machine.h"
#include "core/MemoryLayout.h"
#include "core/SimError.h"
#include "inspect/GdbPackets.h"
#include "inspect/GdbTarget.h"

namespace corvane::sim::inspect {

namespace {

// Blocks between looks at the socket while the guest runs.
constexpr uint64_t kPollBlocks = 4096;
// The largest packet the stub takes and the most memory one m packet reads.
constexpr size_t kPacketSize = 0x4000;

// The numbers are printed as two hex digits in the T packets, so 2 goes out as T02, 5 as T05 and
// 11 as T0b.
constexpr int kSigInt = 2, kSigTrap = 5, kSigSegv = 11;

// The range is half open: the address kTrapBase + kTrapSize is already outside. OnInstruction
// neither waits for a client nor stops at an address inside it.
bool InTrapPage(uint64_t a) { return a >= layout::kTrapBase && a < layout::kTrapBase + layout::kTrapSize; }

// "addr,length" of m, M, X and Z packets.
bool AddressAndLength(std::string_view s, uint64_t &address, uint64_t &length) {
  // Both halves are hex without a prefix: "1000,20" gives address 0x1000 and length 0x20. The
  // outputs are written only once both have parsed, so after a false return the caller's values
  // are unchanged.
  const size_t comma = s.find(',');
  if (comma == std::string_view::npos) return false;
  auto a = HexNumber(s.substr(0, comma)), l = HexNumber(s.substr(comma + 1));
  if (!a || !l) return false;
  address = *a;
  length = *l;
  return true;
}

// The part of a qXfer document asked for by "offset,length".
std::string XferPart(const std::string &document, std::string_view range) {
  // The reply starts with "m" when more follows and "l" for the last part. For a document of
  // 0x1800 bytes, "0,1000" gives "m" and 0x1000 bytes, then "1000,1000" gives "l" and the
  // remaining 0x800.
  uint64_t offset = 0, length = 0;
  if (!AddressAndLength(range, offset, length)) return "E01";
  // An offset at the end or past it gets a bare "l". The test also keeps substr from throwing,
  // which it does for a start beyond the end.
  if (offset >= document.size()) return "l";
  const std::string part = document.substr(offset, length);
  return (offset + part.size() >= document.size() ? "l" : "m") + part;
}

}  // namespace

// All the stub knows, kept on the heap so that the machine's hooks can hold a reference to it.
// OnBlock, OnInstruction and OnStop are the ways in from the machine; each may call Serve, which
// keeps the guest where it is simply by not returning. Resume leaves behind the flags that the
// next OnInstruction reads.
struct GdbStub::State {
  GdbStubOptions options;
  std::ostream &err;
  int listenFd = -1;
  // -1 means no client; connected() tests nothing else.
  int clientFd = -1;
  uint16_t port = 0;
  bool noAck = false;
  PacketReader reader;
  // The last framed packet as it was sent, kept so that a "-" from the client can be answered with
  // the same bytes.
  std::string lastSent;

  // The machine now served, not owned. It is null before the first Attach and again after that
  // machine has ended, so code that can run outside a hook tests it.
  Machine *machine = nullptr;
  Machine::ObserverId blockObserver = 0;
  // 0 stands for "no hook installed"; EnsureInstructionHook and Disconnect both rely on that.
  Machine::ObserverId instructionObserver = 0;
  uint64_t blocksSincePoll = 0;
  bool commandsWritten = false;
  bool waitedForClient = false;

  // What the client asked for.
  std::set<uint64_t> breakpoints;
  // One Z2, Z3 or Z4 request. The address, length and type together identify it when the client
  // removes it, and the observer id is what the machine needs to drop the memory hook.
  struct Watch {
    uint64_t address, length;
    int type;  // 2 write, 3 read, 4 access
    Machine::ObserverId observer;
  };
  std::vector<Watch> watches;
  bool stepping = false;
  bool modeStops = false;
  // Where the guest goes on after a stop: no second stop there before it moved.
  std::optional<uint64_t> resumeAt;
  // A watchpoint that fired, reported before the next instruction.
  std::optional<std::string> pendingWatch;
  // Set by OnBlock when 0x03 arrives while the guest runs, and turned into a SIGINT stop by the
  // next OnInstruction that gets that far.
  bool interruptPending = false;
  bool attachPending = false;  // a client attached while the guest ran
  // The code selector and CR0 seen at the last block, for mode stops. A zero selector means
  // nothing has been recorded yet, so the next block only sets the baseline.
  uint16_t lastCs = 0;
  uint64_t lastCr0 = 0;
  // The service calls of the current machine, for `monitor calls`.
  std::vector<std::string> calls;

  State(GdbStubOptions o, std::ostream &e) : options(std::move(o)), err(e) {}

  bool connected() const { return clientFd >= 0; }

  // --- the connection ---
  void Listen() {
    // CLOEXEC keeps a program started from this process from inheriting the socket and holding the
    // port open.
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) throw SimError(fmt::format("gdb stub: socket: {}", std::strerror(errno)));
    int one = 1;
    // Lets a new run bind the same port while connections of an earlier one are still in
    // TIME_WAIT.
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(options.port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listenFd, 1) != 0)
      throw SimError(fmt::format("gdb stub: cannot listen on 127.0.0.1:{}: {}", options.port,
                                 std::strerror(errno)));
    socklen_t size = sizeof a;
    // With port 0 in the options the system picks one during bind, so the real number has to be
    // read back before it can be shown or written to the command file.
    getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &size);
    port = ntohs(a.sin_port);
  }

  void Accept() {
    // This blocks until someone connects. OnBlock polls the listening socket first so as not to
    // stall the guest, while OnInstruction calls it directly when the run is meant to wait.
    clientFd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (clientFd < 0) return;
    int one = 1;
    // The protocol is a string of small packets and replies; without this, Nagle's algorithm could
    // hold a short one back.
    setsockopt(clientFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A new client starts with acknowledgements on and must not see half a packet left over from
    // the one before.
    noAck = false;
    reader = {};
  }

  // Drops the client and all it asked for, so that the guest runs on without stops or the
  // per-instruction hook. The listening socket stays open for another client. Calling it with no
  // client connected does no harm.
  void Disconnect() {
    if (clientFd >= 0) close(clientFd);
    clientFd = -1;
    breakpoints.clear();
    for (const Watch &w : watches) {
      if (machine) machine->RemoveObserver(w.observer);
    }
    watches.clear();
    stepping = false;
    pendingWatch.reset();
    if (machine && instructionObserver != 0) machine->RemoveObserver(instructionObserver);
    instructionObserver = 0;
  }

  void Send(std::string_view payload) {
    if (!connected()) return;
    lastSent = Frame(payload);
    const char *p = lastSent.data();
    size_t left = lastSent.size();
    while (left > 0) {
      // send may take only part of a long reply, hence the loop. MSG_NOSIGNAL turns a closed
      // connection into an error return instead of a SIGPIPE that would end the process; finding
      // out that the client has gone is left to Receive.
      const ssize_t n = send(clientFd, p, left, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  void SendRaw(const char *bytes) {
    if (connected()) send(clientFd, bytes, std::strlen(bytes), MSG_NOSIGNAL);
  }

  // Reads what the socket has; false when the client has gone.
  bool Receive(bool block) {
    pollfd p{clientFd, POLLIN, 0};
    // A timeout of -1 waits for data while the guest is stopped, and 0 only looks while it runs.
    // True does not promise new bytes: an empty poll or an interrupted call also returns it, so
    // callers ask the reader again.
    const int ready = poll(&p, 1, block ? -1 : 0);
    if (ready < 0) return errno == EINTR;
    if (ready == 0) return true;
    char buffer[4096];
    const ssize_t n = recv(clientFd, buffer, sizeof buffer, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    // A readable socket that yields no bytes means the other side has closed the connection.
    if (n == 0) return false;
    reader.Feed(std::string_view(buffer, static_cast<size_t>(n)));
    return true;
  }

  // --- the machine ---
  void WriteLldbCommands() {
    // Set before anything can fail, so the file is tried once and a failure is not reported again
    // at every block.
    commandsWritten = true;
    if (options.lldbCommands.empty() || machine == nullptr) return;
    std::ofstream out(options.lldbCommands);
    bool first = true;
    std::string loads;
    for (const auto &img : machine->images()) {
      // An image without a file has nothing for lldb to open. It must not use up `first` either,
      // because the first image written has to be the one that creates the target.
      if (img->path.empty()) continue;
      std::error_code ec;
      const std::string path = std::filesystem::absolute(img->path, ec).string();
      out << (first ? "target create --no-dependents \"" : "target modules add \"") << path
          << "\"\n";
      first = false;
      // The slide is the distance from the preferred base to the real one: an image linked for
      // 0x140000000 and loaded at 0x150000000 gets 0x10000000. These lines are collected here
      // because they go into the file after the connect command.
      loads += fmt::format("target modules load --file \"{}\" --slide 0x{:x}\n", img->name,
                           img->base.value - img->pe.imageBase);
    }
    out << fmt::format("gdb-remote 127.0.0.1:{}\n", port) << loads;
    // A failed open leaves the stream in a failed state as well, so this one test covers both
    // opening and writing.
    if (!out) {
      err << "fwsim: --gdb: cannot write " << options.lldbCommands << "\n";
      return;
    }
    err << fmt::format("fwsim: gdb stub on 127.0.0.1:{}; start a session with:\n", port)
        << "lldb-14 -s " << options.lldbCommands << "\n";
    err.flush();
  }

  void EnsureInstructionHook() {
    if (instructionObserver != 0 || machine == nullptr) return;
    // The range covers everything from 0 to the last byte below ramTop, so breakpoints can be
    // added or removed later without touching the hook: OnInstruction looks them up in the set.
    instructionObserver = machine->ObserveInstructions(
        GuestAddress(0), GuestAddress(machine->memory().ramTop() - 1),
        [this](GuestAddress a, uint32_t) { OnInstruction(a.value); });
  }

  void OnBlock(uint64_t address) {
    if (!commandsWritten) WriteLldbCommands();
    if (connected() && modeStops) {
      const uint16_t cs = static_cast<uint16_t>(machine->Read(Reg::Cs));
      const uint64_t cr0 = machine->Read(Reg::Cr0);
      // A switch is a new code selector or a change in CR0 bit 31 (paging) or bit 0 (protection
      // enable); other CR0 bits are masked out. The new values are stored before Serve so that the
      // same switch is not reported again at the next block.
      if ((cs != lastCs || ((cr0 ^ lastCr0) & 0x80000001) != 0) && lastCs != 0) {
        lastCs = cs;
        lastCr0 = cr0;
        const std::string mode = ProcessorModeName(machine->State().mode);
        Serve(StopReply(kSigTrap, "mode switch to " + mode), address);
        return;
      }
      lastCs = cs;
      lastCr0 = cr0;
    }
    // Looking at a socket is a system call, so it is done once in kPollBlocks blocks; the mode
    // check above runs at each block while it is switched on.
    if (++blocksSincePoll < kPollBlocks) return;
    blocksSincePoll = 0;
    if (!connected()) {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 0) == 1) {
        Accept();
        if (connected()) {
          // Code translated before the hook has no call to it (a loop chained
          // to itself would never leave it): this block starts again, with
          // the hook, and stops at its first instruction (SIGINT, as for an
          // interrupt; the client asks for it with "?"). The machine counts
          // the block a second time.
          EnsureInstructionHook();
          attachPending = true;
          machine->Write(Reg::Rip, address);
        }
      }
      return;
    }
    if (!Receive(false)) {
      EndRun("the debugger's connection closed");
      return;
    }
    while (auto in = reader.Next()) {
      // The stop itself is left to OnInstruction, which has the exact address of the next
      // instruction.
      if (in->kind == Incoming::Kind::Interrupt) interruptPending = true;
    }
  }

  void OnInstruction(uint64_t address) {
    if (options.waitForClient && !waitedForClient && !InTrapPage(address)) {
      // Before the run's first instruction: the images are loaded by now.
      waitedForClient = true;
      if (!commandsWritten) WriteLldbCommands();
      // The guest stands still here until a client connects. If accept fails the run goes on
      // without one, and waitedForClient keeps it from waiting again.
      Accept();
      if (connected()) Serve(StopReply(kSigTrap, ""), address, false);
      return;
    }
    if (!connected() || InTrapPage(address)) return;
    // Steps over the place the guest was resumed from. After a step from A, the hook at A only
    // clears resumeAt, and the next instruction finds `stepping` set and stops. Without this,
    // continuing from a breakpoint would stop at the same breakpoint at once. A pending watchpoint
    // hit is still reported.
    if (resumeAt && *resumeAt == address && !pendingWatch) {
      resumeAt.reset();
      return;
    }
    resumeAt.reset();
    // The order decides what is reported when several reasons meet: a watchpoint hit first, then
    // an attach, an interrupt, a step and last a breakpoint. A step that lands on a breakpoint is
    // therefore reported as a step, without "swbreak".
    if (pendingWatch) {
      std::string watch = *pendingWatch;
      pendingWatch.reset();
      Serve(fmt::format("T{:02x}thread:1;{}", kSigTrap, watch), address);
    } else if (attachPending) {
      // The client asks for the stop itself once it has attached.
      attachPending = false;
      Serve(StopReply(kSigInt, ""), address, false);
    } else if (interruptPending) {
      interruptPending = false;
      Serve(StopReply(kSigInt, ""), address);
    } else if (stepping) {
      stepping = false;
      Serve(StopReply(kSigTrap, ""), address);
    } else if (breakpoints.count(address) != 0) {
      Serve(StopReply(kSigTrap, "") + "swbreak:;", address);
    }
  }

  void OnStop(const Outcome &o) {
    if (!connected()) return;
    // Other kinds of outcome pass without a stop. For these three the client can look at the
    // registers and memory before the run goes on to its end.
    if (o.kind != OutcomeKind::Halted && o.kind != OutcomeKind::Fault &&
        o.kind != OutcomeKind::OutOfBudget)
      return;
    const uint64_t rip = machine->Read(Reg::Rip);
    Serve(StopReply(o.kind == OutcomeKind::Fault ? kSigSegv : kSigTrap, o.detail), rip);
  }

  std::string StopReply(int signal, const std::string &description) const {
    std::string reply = fmt::format("T{:02x}thread:1;", signal);
    // The text is sent in hex because a ';' or ':' in it would break up the reply's fields. "hi"
    // with signal 5 gives "T05thread:1;reason:exception;description:6869;".
    if (!description.empty())
      reply += "reason:exception;description:" + ToHex(description) + ";";
    return reply;
  }

  void EndRun(const std::string &why) {
    // The client is dropped before the machine is stopped, so an OnStop that follows finds nobody
    // connected and does not start serving again.
    Disconnect();
    if (machine) machine->Stop(OutcomeKind::Fault, why);
  }

  // --- serving a stop ---
  // Answers the client until it resumes the guest (or detaches, or kills
  // the run, or goes away).
  // A client that has just attached asks for the stop ("?") itself.
  void Serve(const std::string &stopReply, uint64_t address, bool announce = true) {
    if (announce) Send(stopReply);
    // Packets already buffered are used up before the socket is read again, since one read can
    // bring several.
    while (connected()) {
      auto in = reader.Next();
      if (!in) {
        if (!Receive(true)) {
          EndRun("the debugger's connection closed while the guest was stopped");
          return;
        }
        continue;
      }
      switch (in->kind) {
        case Incoming::Kind::Ack:
        case Incoming::Kind::Interrupt:
          continue;
        case Incoming::Kind::Nak:
          if (!lastSent.empty()) SendRaw(lastSent.c_str());
          continue;
        case Incoming::Kind::BadChecksum:
          if (!noAck) SendRaw("-");
          continue;
        case Incoming::Kind::Packet:
          break;
      }
      // The acknowledgement goes out before the packet is acted on. QStartNoAckMode itself is
      // still acknowledged, because noAck is set only after its "OK".
      if (!noAck) SendRaw("+");
      const std::string &p = in->payload;
      if (p == "c" || p.starts_with("c") || p.starts_with("C") || p.starts_with("vCont;c") ||
          p.starts_with("vCont;C")) {
        Resume(address, false);
        return;
      }
      if (p == "s" || p.starts_with("s") || p.starts_with("S") || p.starts_with("vCont;s") ||
          p.starts_with("vCont;S")) {
        Resume(address, true);
        return;
      }
      if (p == "D" || p.starts_with("D;")) {
        // The reply has to go out first, as Disconnect closes the socket.
        Send("OK");
        Disconnect();
        return;
      }
      if (p == "k" || p.starts_with("vKill")) {
        if (p.starts_with("vKill")) Send("OK");
        EndRun("the debugger ended the run");
        return;
      }
      if (p == "?") {
        Send(stopReply);
        continue;
      }
      if (p == "QStartNoAckMode") {
        Send("OK");
        noAck = true;
        continue;
      }
      Send(Answer(p, stopReply));
    }
  }

  void Resume(uint64_t address, bool step) {
    // Only leaves notes for OnInstruction; the guest moves once Serve has returned through the
    // hook to the machine.
    stepping = step;
    resumeAt = address;
    if (step || !breakpoints.empty() || !watches.empty()) EnsureInstructionHook();
  }

  std::string Answer(const std::string &p, const std::string &lastStop) {
    // Serve has already handled the packets that resume or end the run, so each request here gets
    // one reply and leaves the guest stopped. An empty reply is the protocol's way of saying that
    // a packet is not supported.
    if (p.starts_with("qSupported"))
      return fmt::format(
          "PacketSize={:x};qXfer:features:read+;qXfer:libraries:read+;QStartNoAckMode+;"
          "swbreak+;hwbreak+;vContSupported+",
          kPacketSize);
    if (p.starts_with("qXfer:features:read:target.xml:"))
      return XferPart(GdbTargetXml(), std::string_view(p).substr(31));
    // The number is the length of the prefix just tested, here 22 and 31 for the features above;
    // it must change with the text.
    if (p.starts_with("qXfer:libraries:read::"))
      return XferPart(GdbLibraryList(*machine), std::string_view(p).substr(22));
    if (p == "qAttached") return "1";
    if (p == "qC") return "QC1";
    if (p == "qfThreadInfo") return "m1";
    if (p == "qsThreadInfo") return "l";
    if (p.starts_with("qThreadStopInfo")) return lastStop;
    if (p.starts_with("H")) return "OK";
    if (p.starts_with("T")) return "OK";  // the one thread is alive
    if (p == "vCont?") return "vCont;c;C;s;S";
    if (p == "qSymbol::") return "OK";
    if (p.starts_with("qWatchpointSupportInfo")) return "num:4;";
    if (p == "QListThreadsInStopReply" || p == "QEnableErrorStrings") return "OK";
    if (p == "g") return ReadGdbRegisters(*machine);
    if (p.starts_with("p")) {
      auto n = HexNumber(std::string_view(p).substr(1, p.find(';') - 1));
      if (!n) return "E01";
      return ReadGdbRegister(*machine, static_cast<unsigned>(*n)).value_or("E45");
    }
    if (p.starts_with("P")) return WriteRegister(std::string_view(p).substr(1));
    if (p.starts_with("m")) return ReadMemory(std::string_view(p).substr(1));
    if (p.starts_with("M")) return WriteMemory(std::string_view(p).substr(1), false);
    if (p.starts_with("X")) return WriteMemory(std::string_view(p).substr(1), true);
    if (p.starts_with("Z") || p.starts_with("z")) return Breakpoint(p);
    if (p.starts_with("qRcmd,")) return Monitor(std::string_view(p).substr(6));
    return "";  // not supported
  }

  std::string WriteRegister(std::string_view s) {
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos) return "E01";
    auto n = HexNumber(s.substr(0, eq));
    auto bytes = FromHex(s.substr(eq + 1));
    if (!n || !bytes || bytes->empty() || bytes->size() > 8) return "E01";
    uint64_t value = 0;
    // The bytes come least significant first, so they are taken from the back: "3412" gives 0x12,
    // then 0x12 << 8 | 0x34, which is 0x1234.
    for (size_t i = bytes->size(); i-- > 0;) value = value << 8 | (*bytes)[i];
    return WriteGdbRegister(*machine, static_cast<unsigned>(*n), value) ? "OK" : "E45";
  }

  std::string ReadMemory(std::string_view s) {
    uint64_t address = 0, length = 0;
    if (!AddressAndLength(s, address, length)) return "E01";
    // Each byte becomes two hex digits, so the limit is 0x4000 / 2 - 16 = 8176 bytes, or 16352
    // digits, which leaves 32 characters of the packet size for framing. A longer request gets a
    // shorter answer, not an error.
    length = std::min<uint64_t>(length, kPacketSize / 2 - 16);
    if (!machine->memory().IsMapped(GuestAddress(address), length)) return "E14";
    std::vector<uint8_t> bytes = machine->memory().ReadVector(GuestAddress(address), length);
    return ToHex(std::span<const uint8_t>(bytes));
  }

  std::string WriteMemory(std::string_view s, bool binary) {
    const size_t colon = s.find(':');
    uint64_t address = 0, length = 0;
    if (colon == std::string_view::npos || !AddressAndLength(s.substr(0, colon), address, length))
      return "E01";
    std::vector<uint8_t> bytes;
    if (binary) {
      const std::string_view data = s.substr(colon + 1);
      bytes.assign(data.begin(), data.end());
    } else {
      auto decoded = FromHex(s.substr(colon + 1));
      if (!decoded) return "E01";
      bytes = std::move(*decoded);
    }
    // The announced length must match the data, and the whole range must be mapped, before the
    // first byte is written.
    if (bytes.size() != length) return "E01";
    if (!machine->memory().IsMapped(GuestAddress(address), length)) return "E14";
    machine->memory().WriteBytes(GuestAddress(address), bytes);
    return "OK";
  }

  std::string Breakpoint(const std::string &p) {
    const bool insert = p[0] == 'Z';
    const size_t comma = p.find(',');
    // The type is a single digit, so the first comma has to be at index 2. "Z0,1000,1" has type 0,
    // and "1000,1" is left to parse.
    if (p.size() < 2 || comma != 2) return "E01";
    const int type = p[1] - '0';
    uint64_t address = 0, kind = 0;
    if (!AddressAndLength(std::string_view(p).substr(3), address, kind)) return "E01";
    if (type == 0 || type == 1) {
      if (insert) {
        // A set, so inserting an address twice leaves one entry, and removing one that is not
        // there still answers OK.
        breakpoints.insert(address);
        EnsureInstructionHook();
      } else {
        breakpoints.erase(address);
      }
      return "OK";
    }
    // For watchpoints the third field is the length in bytes, and zero would give an empty range.
    if (type < 2 || type > 4 || kind == 0) return "";
    if (!insert) {
      for (auto it = watches.begin(); it != watches.end(); ++it) {
        if (it->address == address && it->length == kind && it->type == type) {
          machine->RemoveObserver(it->observer);
          watches.erase(it);
          return "OK";
        }
      }
      return "E01";
    }
    const AccessKinds kinds = type == 2   ? AccessKinds::Writes
                              : type == 3 ? AccessKinds::Reads
                                          : AccessKinds::ReadsAndWrites;
    const char *key = type == 2 ? "watch" : type == 3 ? "rwatch" : "awatch";
    const Machine::ObserverId id = machine->ObserveAccesses(
        GuestAddress(address), GuestAddress(address + kind - 1), kinds,
        [this, key](const MemoryAccess &a) {
          // The first hit is kept until OnInstruction has reported it; further accesses by the
          // same instruction do not replace it.
          if (!pendingWatch) pendingWatch = fmt::format("{}:{:x};", key, a.address.value);
        });
    watches.push_back({address, kind, type, id});
    EnsureInstructionHook();
    return "OK";
  }

  // `monitor WORDS` (qRcmd): its text goes out as O packets, then OK.
  std::string Monitor(std::string_view hex) {
    auto bytes = FromHex(hex);
    if (!bytes) return "E01";
    const std::string command(bytes->begin(), bytes->end());
    std::string text;
    if (command == "instructions") {
      text = fmt::format("instructions: {}\n", machine->instructionCount());
    } else if (command == "calls") {
      text = fmt::format("instructions: {}\n", machine->instructionCount());
      for (const std::string &c : calls) text += c + "\n";
      if (calls.empty()) text += "(no service calls yet)\n";
    } else if (command == "mode-stops on" || command == "mode-stops off") {
      modeStops = command.ends_with("on");
      // Forgets the recorded mode, so that a change made while mode stops were off is not taken
      // for a new switch.
      lastCs = 0;
      text = fmt::format("stops at mode switches: {}\n", modeStops ? "on" : "off");
    } else {
      text =
          "monitor commands:\n"
          "  instructions       the machine's instruction count\n"
          "  calls              the instruction count and the service calls so far\n"
          "  mode-stops on|off  stop when the processor switches modes\n";
    }
    // Sent in pieces of 512 characters, each 1024 hex digits after the "O", to stay well below the
    // packet size.
    for (size_t at = 0; at < text.size(); at += 512) Send("O" + ToHex(text.substr(at, 512)));
    return "OK";
  }
};

GdbStub::GdbStub(GdbStubOptions options, std::ostream &err)
    : s_(std::make_unique<State>(std::move(options), err)) {
  // Listening comes first because the default file name contains the port, which is known only
  // after bind.
  s_->Listen();
  if (s_->options.lldbCommands.empty())
    s_->options.lldbCommands =
        (std::filesystem::temp_directory_path() / fmt::format("fwsim-{}.lldb", s_->port)).string();
}

GdbStub::~GdbStub() {
  s_->Disconnect();
  if (s_->listenFd >= 0) close(s_->listenFd);
}

uint16_t GdbStub::port() const { return s_->port; }

void GdbStub::Attach(Machine &m) {
  State &s = *s_;
  s.machine = &m;
  // The old hook and watchpoints belonged to the previous machine, so their ids are forgotten
  // rather than removed from the new one. The breakpoints are plain addresses and stay in force
  // here.
  s.instructionObserver = 0;
  s.watches.clear();
  s.calls.clear();
  s.blockObserver = m.ObserveBlocks([&s](GuestAddress a, uint32_t) { s.OnBlock(a.value); });
  // Installed before any code is translated, the hook sees the first
  // instruction; a client that attaches later has it from the next block on.
  if (s.connected() || (s.options.waitForClient && !s.waitedForClient)) s.EnsureInstructionHook();
  m.ObserveStops([&s](const Outcome &o) { s.OnStop(o); });
  m.ObserveEnd([&s](Machine &ending) {
    // Another machine may have been attached since, and its pointer must not be cleared when an
    // older one ends.
    if (s.machine == &ending) s.machine = nullptr;
  });
  m.AddTraceListener([&s](const TraceEvent &e) {
    if (e.kind == TraceKind::ServiceCall)
      s.calls.push_back(fmt::format("{} from 0x{:x}", e.name, e.address.value));
    if (e.kind == TraceKind::ServiceReturn && !s.calls.empty())
      s.calls.back() += fmt::format(" -> 0x{:x}", e.result);
  });
}

void GdbStub::Finish(int exitCode) {
  State &s = *s_;
  if (!s.commandsWritten && s.options.waitForClient) {
    // No guest code ran: the client may still attach to hear how it ended.
    s.WriteLldbCommands();
  }
  if (!s.connected()) return;
  // The packet has room for one byte: 259 is sent as W03 and -1 as Wff.
  s.Send(fmt::format("W{:02x}", exitCode & 0xFF));
  s.Disconnect();
}

}  // namespace corvane::sim::inspect
