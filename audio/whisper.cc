#include "audio/whisper.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "audio/classes.h"
#include "audio/launch_groups.h"
#include "audio/port_owner.h"

namespace ferrow {

std::string multipartBody(std::string_view boundary, std::string_view language,
                          std::string_view prompt, std::string_view wav) {
  std::string body;
  body.reserve(wav.size() + 1024);
  auto open = [&](std::string_view disposition) {
    body.append("--").append(boundary).append("\r\n");
    body.append("Content-Disposition: form-data; name=").append(disposition).append("\r\n");
  };
  auto field = [&](std::string_view name, std::string_view value) {
    open(std::string("\"").append(name).append("\""));
    body.append("\r\n").append(value).append("\r\n");
  };
  field("response_format", "verbose_json");
  field("language", language);
  field("temperature", "0");
  field("prompt", prompt);
  open("\"file\"; filename=\"a.wav\"");
  body.append("Content-Type: audio/wav\r\n\r\n").append(wav);
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

std::optional<long> signalablePid(std::string_view piece, long self) {
  if (piece.empty() || piece.size() > 10) return std::nullopt;
  long value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value <= 1 || value > INT_MAX || value == self) return std::nullopt;
  return value;
}

namespace {

using py::Ref;

// lsof and ps answer at once on an idle machine, in some 4 seconds at a load
// of 50 on 8 cores, and one that hangs must not hold the Whisper lock for
// ever. Where the kernel can answer in their place (Linux), a run still busy
// after kToolPatience gives way to the kernel's answer; elsewhere a run may
// take up to kToolDeadline.
constexpr double kToolPatience = 2.0;
constexpr double kToolDeadline = 60.0;
constexpr int kReadinessAttempts = 120;
// A whisper-server leaves the port within milliseconds of SIGTERM.
constexpr std::chrono::seconds kStaleDeadline{5};
constexpr const char* kDidNotStart = "Whisper did not start";

Ref now(PyObject* module) { return py::callMethod(global(module, "time").get(), "time"); }

void sleepFor(PyObject* module, double seconds) {
  py::callMethod(global(module, "time").get(), "sleep", {py::number(seconds).get()});
}

Ref acquired(PyObject* self) {
  Ref lock = py::getAttr(self, "lock");
  py::callMethod(lock.get(), "acquire");
  return lock;
}

// Holds the Whisper's lock (the host's threading.Lock in `lock`) for the
// scope; the lock releases the GIL while it waits.
class Holding : public py::AtExit {
 public:
  explicit Holding(PyObject* self) : py::AtExit(acquired(self).get(), "release") {}
};

// Ends the process group of a launch, when `proc` leads one that is kept
// (and, by endGroupIfLeaderEnded, has ended); false for any other process.
bool endGroupOf(PyObject* proc, bool (*end)(long) = endGroup) {
  long leader = py::toLong(py::getAttr(proc, "pid").get());
  py::WithoutGil unlocked;
  return end(leader);
}

// A launched process runs while its handle reports no exit status. Once it
// has ended, what it left of its group (a launcher's server) ends too, asked
// before the poll reaps it where that can be told.
bool running(PyObject* proc) {
  if (proc == Py_None) return false;
  endGroupOf(proc, endGroupIfLeaderEnded);
  if (py::callMethod(proc, "poll").get() == Py_None) return true;
  endGroupOf(proc);
  return false;
}

// Asks a launch to terminate: its whole group, or the process alone when it
// was not launched here as a group of its own.
void endProcess(PyObject* proc) {
  if (!endGroupOf(proc) && running(proc)) py::callMethod(proc, "terminate");
}

std::string portText(PyObject* module) { return py::strOf(global(module, "WHISPER_PORT").get()); }

// The address of `path` on the local server.
Ref serverUrl(PyObject* module, std::string_view path) {
  return py::text("http://127.0.0.1:" + portText(module) + std::string(path));
}

// Requests go straight to the loopback address, never through a proxy that
// the environment may name.
Ref openUrl(PyObject* module, PyObject* request, double timeout) {
  Ref requestModule = py::getAttr(global(module, "urllib").get(), "request");
  Ref direct =
      py::callMethod(requestModule.get(), "ProxyHandler", {Ref::checked(PyDict_New()).get()});
  Ref opener = py::callMethod(requestModule.get(), "build_opener", {direct.get()});
  return py::callMethod(opener.get(), "open", {request}, {{"timeout", py::number(timeout).get()}});
}

using Argv = std::initializer_list<std::string>;

// The standard output of a short program run without a shell, as text; the
// run is ended, and TimeoutExpired raised, after `seconds`.
Ref outputOf(PyObject* module, Argv argv, double seconds = kToolDeadline) {
  Ref list = Ref::checked(PyList_New(0));
  for (const std::string& arg : argv) py::check(PyList_Append(list.get(), py::text(arg).get()));
  Ref subprocess = global(module, "subprocess");
  Ref done = py::callMethod(subprocess.get(), "run", {list.get()},
                            {{"stdout", py::getAttr(subprocess.get(), "PIPE").get()},
                             {"text", Py_True},
                             {"timeout", py::number(seconds).get()}});
  return py::getAttr(done.get(), "stdout");
}

// The output of lsof or ps, or, when the run is still busy after
// kToolPatience and `kernel` can answer in its place (a text as the program
// writes it), that answer.
template <class Kernel>
Ref toolOrKernel(PyObject* module, Argv argv, [[maybe_unused]] Kernel kernel) {
#if defined(__linux__)
  Ref late = py::getAttr(global(module, "subprocess").get(), "TimeoutExpired");
  try {
    return outputOf(module, argv, kToolPatience);
  } catch (const py::Error&) {
    if (!py::errorIs(late.get())) throw;
    PyErr_Clear();
  }
  std::optional<std::string> answer;
  {
    py::WithoutGil unlocked;
    answer = kernel();
  }
  if (answer) return py::text(*answer);
#endif
  return outputOf(module, argv);
}

// Sends SIGTERM to a listener of the port; true when it was sent.
bool terminateProcess(PyObject* module, long pid) {
  Ref sigterm = py::getAttr(global(module, "signal").get(), "SIGTERM");
  try {
    py::callMethod(global(module, "os").get(), "kill", {py::integer(pid).get(), sigterm.get()});
    return true;
  } catch (const py::Error&) {
    // Gone meanwhile, or not ours to signal: nothing to clear.
    if (!py::errorIs(PyExc_ProcessLookupError) && !py::errorIs(PyExc_PermissionError)) throw;
    PyErr_Clear();
    return false;
  }
}

int portOf(PyObject* module) {
  return static_cast<int>(py::toLong(global(module, "WHISPER_PORT").get()));
}

// Whether the process tree below `root` (none when 0) holds a listener on
// WHISPER_PORT that a connection to 127.0.0.1 reaches, and whether another
// process does: asked of the kernel where it tells, else of lsof and ps.
PortClaim claimOf(PyObject* module, long root) {
#if defined(__linux__)
  int port = portOf(module);
  py::WithoutGil unlocked;
  return portClaim(root, port);
#else
  Ref listeners =
      outputOf(module, {"lsof", "-nP", "-iTCP:" + portText(module), "-sTCP:LISTEN", "-Fptn"});
  Ref tree = outputOf(module, {"ps", "-A", "-o", "pid=", "-o", "ppid="});
  return claimInListings(py::utf8(listeners.get()), py::utf8(tree.get()), root);
#endif
}

long rootOf(PyObject* proc) {
  return proc == Py_None ? 0 : static_cast<long>(py::toLong(py::getAttr(proc, "pid").get()));
}

// A stale server just told to end may listen for a moment yet, and a launch
// that found it there would fail: the port is given a little time to clear.
void awaitLeft(PyObject* module, const std::vector<long>& signalled) {
  auto deadline = std::chrono::steady_clock::now() + kStaleDeadline;
  for (long pid : signalled) {
    while (claimOf(module, pid).ours && std::chrono::steady_clock::now() < deadline) {
      py::WithoutGil unlocked;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// Whether anything may listen on WHISPER_PORT: false only when the kernel
// says that nothing does.
bool mayBeListened(PyObject* module) {
#if defined(__linux__)
  int port = portOf(module);
  py::WithoutGil unlocked;
  std::optional<std::vector<TableListener>> listeners = listenersOn(port);
  return !listeners || !listeners->empty();
#else
  (void)module;
  return true;
#endif
}

// lsof's terse listing of the processes that listen on WHISPER_PORT, or the
// kernel's when lsof is slow.
Ref listenersListing(PyObject* module) {
  int port = portOf(module);
  return toolOrKernel(module, {"lsof", "-ti", "tcp:" + portText(module), "-sTCP:LISTEN"}, [port] {
#if defined(__linux__)
    std::optional<std::vector<long>> pids = listeningProcesses(port);
    if (!pids) return std::optional<std::string>();
    std::string listing;
    for (long pid : *pids) listing += std::to_string(pid) + "\n";
    return std::optional<std::string>(listing);
#else
    (void)port;
    return std::optional<std::string>();
#endif
  });
}

// ps's command name of `pid` (`piece` as lsof wrote it), or the kernel's
// when ps is slow.
Ref commandName(PyObject* module, const std::string& piece, long pid) {
  return toolOrKernel(module, {"ps", "-o", "comm=", "-p", piece}, [pid] {
#if defined(__linux__)
    std::optional<ProcessFacts> facts = processFacts(pid);
    return std::optional<std::string>(facts ? facts->command + "\n" : "");
#else
    (void)pid;
    return std::optional<std::string>();
#endif
  });
}

// Ends a whisper-server that still listens on WHISPER_PORT; any other
// listener is left alone. When the kernel says that nothing listens, there
// is nothing to ask lsof about.
void clearPort(PyObject* module) {
  if (!mayBeListened(module)) return;
  Ref listing = listenersListing(module);
  Ref pieces = Ref::checked(PyUnicode_Split(listing.get(), nullptr, -1));
  std::vector<long> signalled;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pieces.get()); ++i) {
    std::string piece = py::utf8(PyList_GET_ITEM(pieces.get(), i));
    std::optional<long> pid = signalablePid(piece, static_cast<long>(getpid()));
    if (!pid) continue;
    Ref command = commandName(module, piece, *pid);
    if (py::check(PySequence_Contains(command.get(), py::text("whisper-server").get())) &&
        terminateProcess(module, *pid)) {
      signalled.push_back(*pid);
    }
  }
  awaitLeft(module, signalled);
}

// The server's command line, as it stands now.
Ref commandLine(PyObject* module) {
  Ref argv = Ref::checked(PyList_New(0));
  auto add = [&](PyObject* arg) { py::check(PyList_Append(argv.get(), arg)); };
  add(py::text("whisper-server").get());
  add(py::text("-m").get());
  add(Ref::checked(PyObject_Str(global(module, "WHISPER_MODEL").get())).get());
  for (const char* arg : {"--host", "127.0.0.1", "--port"}) add(py::text(arg).get());
  add(py::text(portText(module)).get());
  for (const char* arg : {"-l", "auto", "-t", "6", "-nt"}) add(py::text(arg).get());
  return Ref::checked(PySequence_InPlaceConcat(argv.get(), global(module, "DECODING").get()));
}

// A launch to wait for, and when it was made (clock ticks after boot) when
// this call made it.
struct Launch {
  Ref proc;
  std::optional<uint64_t> at;
};

// The server runs as the leader of a process group of its own, so that a
// launcher and the server it runs end together.
Launch launch(PyObject* module) {
  Ref argv = commandLine(module);
  std::optional<uint64_t> at;
#if defined(__linux__)
  at = bootTicksNow();
#endif
  Ref subprocess = global(module, "subprocess");
  Ref devnull = py::getAttr(subprocess.get(), "DEVNULL");
  Ref proc = py::callMethod(subprocess.get(), "Popen", {argv.get()},
                            {{"stdout", devnull.get()},
                             {"stderr", devnull.get()},
                             {"process_group", py::integer(0).get()}});
  long leader = rootOf(proc.get());
  {
    py::WithoutGil unlocked;
    keepGroup(leader);
  }
  return {std::move(proc), at};
}

// Under the lock: the server process to wait for, or none when a ready
// server runs already.
Launch launchOrJoin(PyObject* self, PyObject* module) {
  Holding held(self);
  py::setAttr(self, "last_used", now(module).get());
  Ref proc = py::getAttr(self, "proc");
  if (running(proc.get()) && py::truthy(py::getAttr(self, "ready").get())) {
    held.now();
    return {};
  }
  py::setAttr(self, "ready", Py_False);
  Ref model = global(module, "WHISPER_MODEL");
  Ref isfile = py::getAttr(py::getAttr(global(module, "os").get(), "path").get(), "isfile");
  if (!py::truthy(py::call(isfile.get(), {model.get()}).get())) {
    py::raise(PyExc_FileNotFoundError,
              "the transcription model is missing: " + py::strOf(model.get()));
  }
  Launch waiting{std::move(proc), std::nullopt};
  if (!running(waiting.proc.get())) {
    py::callMethod(self, "_clear_port");
    waiting = launch(module);
    py::setAttr(self, "proc", waiting.proc.get());
  }
  held.now();
  return waiting;
}

// Forgets the launch `proc` and ends it, unless another call has put a newer
// launch in its place meanwhile.
void endLaunch(PyObject* self, PyObject* proc) {
  Holding held(self);
  if (py::getAttr(self, "proc").get() != proc) return;
  endProcess(proc);
  py::setAttr(self, "proc", Py_None);
  py::setAttr(self, "ready", Py_False);
  held.now();
}

std::string takenSentence(PyObject* module) {
  return "another program holds port " + portText(module);
}

// Why a launch made at `launchedAt` did not start when a process outside it
// holds the port: that process named when it is the launch's own server that
// a launcher put out of its process group, else another program's. Asked
// once the launch is ended, which a look at every process would delay.
std::string takenReason(PyObject* module, long leader, std::optional<uint64_t> launchedAt) {
#if defined(__linux__)
  if (launchedAt) {
    LaunchFacts launch{leader, {}, *launchedAt};
    Ref line = commandLine(module);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(line.get()); ++i)
      launch.args.push_back(py::strOf(PyList_GET_ITEM(line.get(), i)));
    int port = portOf(module);
    py::WithoutGil unlocked;
    for (long pid : reachableHolders(port)) {
      std::optional<ProcessFacts> holder = processFacts(pid);
      if (!holder || !launchedElsewhere(*holder, launch)) continue;
      std::string command = holder->command;
      if (!holder->args.empty()) command = fmt::format("{}", fmt::join(holder->args, " "));
      return fmt::format(
          "process {} ({}), started by the launched whisper-server outside its process group, "
          "holds port {}; a launcher must keep its server in its own process group",
          pid, command, port);
    }
  }
#else
  (void)leader;
  (void)launchedAt;
#endif
  return takenSentence(module);
}

// A launch that shares the port with another process did not start: it is
// ended and forgotten, and the failure says why.
void failIfShared(PyObject* self, PyObject* module, const Launch& waiting, const PortClaim& claim) {
  if (!claim.foreign) return;
  endLaunch(self, waiting.proc.get());
  std::string reason = takenReason(module, rootOf(waiting.proc.get()), waiting.at);
  py::raise(PyExc_RuntimeError, std::string(kDidNotStart) + ": " + reason);
}

// Whether a launch has ended with a failure. One that ended well may have
// been a launcher that left its server running elsewhere: the port is
// watched on.
bool failed(PyObject* proc) {
  if (running(proc)) return false;
  Ref status = py::getAttr(proc, "returncode");
  return status.get() != Py_None && py::toLong(status.get()) != 0;
}

// Whether "/" answers at all.
bool answersReadiness(PyObject* module) {
  Ref url = serverUrl(module, "/");
  try {
    Ref response = openUrl(module, url.get(), 1.0);
    py::callMethod(response.get(), "close");
    return true;
  } catch (const py::Error&) {
    if (!py::errorIs(PyExc_OSError)) throw;
    PyErr_Clear();
    return false;
  }
}

// Asks "/" until the launched server answers; until then `ready` stays false
// and nothing is sent. The answer counts only when the launched tree holds a
// listener on the port and still runs; a listener of any other process that
// a request could reach fails the launch at once. A launch that failed, or
// that never answered, did not start.
void awaitReady(PyObject* self, PyObject* module, const Launch& waiting) {
  PyObject* proc = waiting.proc.get();
  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    if (failed(proc)) break;
    bool answered = answersReadiness(module);
    PortClaim claim = claimOf(module, rootOf(proc));
    failIfShared(self, module, waiting, claim);
    if (answered && claim.ours && running(proc)) {
      py::setAttr(self, "ready", Py_True);
      return;
    }
    sleepFor(module, 0.25);
  }
  failIfShared(self, module, waiting, claimOf(module, rootOf(proc)));
  py::raise(PyExc_RuntimeError, kDidNotStart);
}

// Before each request: every listener that the request could reach must
// still be of the launched tree. When another program has joined the port,
// nothing is sent and our server is ended, so the next request launches and
// confirms anew.
void confirmOurs(PyObject* self, PyObject* module) {
  Ref proc = py::getAttr(self, "proc");
  if (!claimOf(module, rootOf(proc.get())).foreign) return;
  if (proc.get() != Py_None) endLaunch(self, proc.get());
  py::raise(PyExc_ConnectionError, takenSentence(module));
}

Ref wavOf(PyObject* module, PyObject* samples) {
  Ref np = global(module, "np");
  Ref clipped =
      py::callMethod(np.get(), "clip", {samples, py::integer(-1).get(), py::integer(1).get()});
  Ref scaled = Ref::checked(PyNumber_Multiply(clipped.get(), py::integer(32767).get()));
  Ref frames = py::callMethod(py::callMethod(scaled.get(), "astype", {py::text("<i2").get()}).get(),
                              "tobytes");
  Ref buffer = py::callMethod(global(module, "io").get(), "BytesIO");
  Ref writer =
      py::callMethod(global(module, "wave").get(), "open", {buffer.get(), py::text("wb").get()});
  {
    py::AtExit closing(writer.get(), "close");
    py::callMethod(writer.get(), "setnchannels", {py::integer(1).get()});
    py::callMethod(writer.get(), "setsampwidth", {py::integer(2).get()});
    py::callMethod(writer.get(), "setframerate", {global(module, "RATE").get()});
    py::callMethod(writer.get(), "writeframes", {frames.get()});
    closing.now();
  }
  return py::callMethod(buffer.get(), "getvalue");
}

std::string bytesOf(PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  py::check(PyBytes_AsStringAndSize(bytes, &data, &size));
  return std::string(data, static_cast<size_t>(size));
}

// The reply's member as text: empty when missing, null or empty.
Ref member(PyObject* reply, const char* name) {
  PyObject* value = PyDict_GetItemString(reply, name);  // borrowed
  if (value == nullptr || !py::truthy(value)) return py::text("");
  return Ref::checked(PyObject_Str(value));
}

Ref postInference(PyObject* module, const std::string& body, const std::string& boundary) {
  Ref requestModule = py::getAttr(global(module, "urllib").get(), "request");
  Ref headers = Ref::checked(PyDict_New());
  py::check(PyDict_SetItemString(headers.get(), "Content-Type",
                                 py::text("multipart/form-data; boundary=" + boundary).get()));
  Ref data =
      Ref::checked(PyBytes_FromStringAndSize(body.data(), static_cast<Py_ssize_t>(body.size())));
  Ref request = py::callMethod(
      requestModule.get(), "Request", {serverUrl(module, "/inference").get()},
      {{"data", data.get()}, {"headers", headers.get()}, {"method", py::text("POST").get()}});
  Ref response = openUrl(module, request.get(), 60.0);
  py::AtExit closing(response.get(), "close");
  Ref raw = py::callMethod(response.get(), "read");
  closing.now();
  Ref reply = py::callMethod(global(module, "json").get(), "loads", {raw.get()});
  if (!PyDict_Check(reply.get()))
    py::raise(PyExc_ValueError, "the recognition server's reply is not a JSON object");
  return reply;
}

PyObject* transcribe(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entry([&] {
    static const char* names[] = {"samples", "prompt", "language", nullptr};
    PyObject* samples = nullptr;
    PyObject* prompt = nullptr;
    PyObject* language = nullptr;
    py::parseArgs(args, kw, "OO|O:transcribe", names, &samples, &prompt, &language);
    Ref languageText = language != nullptr ? Ref::addRef(language) : py::text("auto");
    PyObject* module = moduleOf(self);
    py::callMethod(self, "ensure");
    std::string wav = bytesOf(wavOf(module, samples).get());
    std::string boundary = py::strOf(
        py::getAttr(py::callMethod(global(module, "uuid").get(), "uuid4").get(), "hex").get());
    std::string body =
        multipartBody(boundary, py::strOf(languageText.get()), py::strOf(prompt), wav);
    confirmOurs(self, module);
    Ref reply = postInference(module, body, boundary);
    py::setAttr(self, "last_used", now(module).get());
    Ref words = Ref::checked(PyUnicode_Split(member(reply.get(), "text").get(), nullptr, -1));
    Ref text = Ref::checked(PyUnicode_Join(py::text(" ").get(), words.get()));
    return Ref::checked(PyTuple_Pack(2, text.get(), member(reply.get(), "language").get()));
  });
}

PyObject* ensure(PyObject* self, PyObject*) {
  return py::entry([&] {
    PyObject* module = moduleOf(self);
    Launch waiting = launchOrJoin(self, module);
    if (waiting.proc) awaitReady(self, module, waiting);
    return py::none();
  });
}

PyObject* stop(PyObject* self, PyObject*) {
  return py::entry([&] {
    Holding held(self);
    Ref proc = py::getAttr(self, "proc");
    if (proc.get() != Py_None) endProcess(proc.get());
    py::setAttr(self, "proc", Py_None);
    py::setAttr(self, "ready", Py_False);
    held.now();
    return py::none();
  });
}

// Bound to the module rather than to an instance: `_clear_port` is static.
PyObject* clearPortMethod(PyObject* module, PyObject*) {
  return py::entry([&] {
    clearPort(module);
    return py::none();
  });
}

// Whether a pass of the reaper finds a running server idle while no meeting
// records; the tests run in this order, each only when the one before holds.
bool idleAndUnused(PyObject* self, PyObject* module, PyObject* proc) {
  Ref idleFor =
      Ref::checked(PyNumber_Subtract(now(module).get(), py::getAttr(self, "last_used").get()));
  if (!py::check(PyObject_RichCompareBool(idleFor.get(), global(module, "WHISPER_IDLE_STOP").get(),
                                          Py_GT))) {
    return false;
  }
  if (proc == Py_None || !running(proc)) return false;
  Ref active = py::getAttr(global(module, "Session").get(), "active");
  return !py::truthy(active.get());
}

PyObject* reaper(PyObject* self, PyObject*) {
  return py::entry([&]() -> Ref {
    PyObject* module = moduleOf(self);
    for (;;) {
      sleepFor(module, 30.0);
      Holding held(self);
      Ref proc = py::getAttr(self, "proc");
      if (idleAndUnused(self, module, proc.get())) {
        endProcess(proc.get());
        py::setAttr(self, "proc", Py_None);
        py::call(py::getAttr(self, "log").get(),
                 {py::text("  Whisper stopped (no meeting has recorded for a while)").get()});
      }
      held.now();
    }
  });
}

int init(PyObject* self, PyObject* args, PyObject* kw) {
  return py::entryStatus([&] {
    static const char* names[] = {"log", nullptr};
    PyObject* log = nullptr;
    py::parseArgs(args, kw, "O:Whisper", names, &log);
    PyObject* module = moduleOf(self);
    py::setAttr(self, "log", log);
    py::setAttr(self, "proc", Py_None);
    py::setAttr(self, "ready", Py_False);
    py::setAttr(self, "lock", py::callMethod(global(module, "threading").get(), "Lock").get());
    py::setAttr(self, "last_used", now(module).get());
    Ref thread =
        py::callMethod(global(module, "threading").get(), "Thread", {},
                       {{"target", py::getAttr(self, "_reaper").get()}, {"daemon", Py_True}});
    py::callMethod(thread.get(), "start");
  });
}

PyMethodDef methods[] = {
    {"ensure", py::cfunction(ensure), METH_NOARGS,
     "ensure($self, /)\n--\n\nStarts the recognition server if needed and waits until it answers."},
    {"stop", py::cfunction(stop), METH_NOARGS,
     "stop($self, /)\n--\n\nStops the recognition server if it runs."},
    {"transcribe", py::cfunction(transcribe), METH_VARARGS | METH_KEYWORDS,
     "transcribe($self, /, samples, prompt, language='auto')\n--\n\n"
     "The text of mono samples at RATE Hz and the language the server reported."},
    {"_reaper", py::cfunction(reaper), METH_NOARGS,
     "_reaper($self, /)\n--\n\nStops the server after WHISPER_IDLE_STOP seconds unused while no "
     "meeting records."},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef clearPortDef = {
    "_clear_port", py::cfunction(clearPortMethod), METH_NOARGS,
    "_clear_port()\n--\n\nEnds a whisper-server that still listens on WHISPER_PORT."};

void declareTypes(PyObject* module, PyObject* type) {
  Ref text = builtin("str");
  Ref array = py::getAttr(global(module, "np").get(), "ndarray");
  Ref pair = subscript(builtin("tuple").get(), {text.get(), text.get()});
  Declarations declared(module, type);
  declared.method("transcribe", {{"samples", array.get()},
                                 {"prompt", text.get()},
                                 {"language", text.get()},
                                 {"return", pair.get()}});
  for (const char* name : {"ensure", "stop", "_reaper"})
    declared.method(name, {{"return", Py_None}});
  declared.staticMethod("_clear_port", {{"return", Py_None}});
}

}  // namespace

int addWhisper(PyObject* module) {
  return py::entryStatus([&] {
    // What a Whisper launches must not outlive the host.
    if (!endGroupsAtExit())
      py::raise(PyExc_RuntimeError, "cannot register the end of the recognition servers at exit");
    Ref type = makeClass(module, "ferrow_audio.Whisper", "Whisper(log)\n--\n\n", init, methods);
    Ref function = Ref::checked(PyCFunction_NewEx(&clearPortDef, module, nullptr));
    Ref staticMethod = py::call(builtin("staticmethod").get(), {function.get()});
    py::setAttr(type.get(), "_clear_port", staticMethod.get());
    declareTypes(module, type.get());
    bind(module, "Whisper", type.get());
  });
}

}  // namespace ferrow
